/*
 * Checks how the engine's TOML settings become a Config: defaults, the choice of the active
 * profile's file, version handling, and the rejection of bad values. Config::load finds its file
 * through the home directory, so tests that call it first set up a TempHome and put files there,
 * while Config::parse and Config::parse_partial take the text directly and use the path for
 * messages. parse rejects a whole file for one bad value; parse_partial keeps the readable fields
 * and lists the problems. The last two tests cover rules applied to single values: the effective
 * API key and the order of download sources.
 */
#include "common/config.h"

#include <gtest/gtest.h>

#include "temp_home.h"

namespace fs = std::filesystem;
using kelvarn_common::config::Config;
using kelvarn_common::config::parse_download_source;

namespace {

// Parses text that is expected to be valid. It uses EXPECT because ASSERT cannot be used in a
// function that returns a value; on failure it returns a default Config so that the caller's
// checks can still run.
Config parsed(const std::string& text) {
  auto c = Config::parse(text, "/p/config.toml");
  EXPECT_TRUE(c) << text << " -> " << c.error().display();
  return c ? *c : Config{};
}

}  // namespace

TEST(EngineConfig, missing_file_gives_defaults_and_creates_nothing) {
  // Must exist before load is called, since load takes no path and would otherwise look in the
  // real home directory.
  TempHome home;
  const auto c = Config::load();
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->serve_port, 11520);
  EXPECT_EQ(c->config_version, 2u);
  EXPECT_EQ(c->download_source, "auto");
  EXPECT_EQ(c->memory_guard, "balanced");
  EXPECT_EQ(c->accel_mode, "stable");
  EXPECT_EQ(c->default_device, "auto");
  EXPECT_EQ(c->load_mmap, "auto");
  EXPECT_EQ(c->safe_mode, "auto");
  EXPECT_EQ(c->residency, "auto");
  EXPECT_EQ(c->image_max_px, 2048u);
  EXPECT_EQ(c->idle_unload_minutes, 20u);
  EXPECT_TRUE(c->allow_local_access);
  EXPECT_TRUE(c->telemetry);
  EXPECT_FALSE(c->expose_lan || c->experimental || c->artifacts_copy_input);
  // These settings are optional and must stay unset, which callers can tell apart from a value
  // that was given.
  EXPECT_FALSE(c->api_key || c->models_dir || c->export_dir || c->parallel || c->asr_lanes ||
               c->memory_guard_max_gb);
  EXPECT_TRUE(c->cloud_url.starts_with("https://"));
  EXPECT_EQ(c->swap_guard, kelvarn_common::config::swap_guard::SwapGuard{});
  EXPECT_EQ(c->swap_guard.busy_linger_ms, 20000u);
  // Loading may create the profile's directory, as the next check expects, but it must not write a
  // config file there.
  EXPECT_FALSE(fs::exists(home.data_root() / "profiles/default/config.toml"));
  EXPECT_TRUE(fs::is_directory(home.data_root() / "profiles/default"));
}

TEST(EngineConfig, reads_the_active_profiles_file) {
  TempHome home;
  // The marker names the profile directory; its trailing newline must not become part of the name.
  home.write(".orvalis/active_profile", "work\n");
  home.write(
      ".orvalis/profiles/work/config.toml",
      "serve_port = 12001\napi_key = \"k\"\nexport_dir = \"/x\"\nartifacts_copy_input = true\n"
      "[default_models]\nchat = \"m1\"\nasr = \"m2\"\n");
  const auto c = Config::load();
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->serve_port, 12001);
  EXPECT_EQ(c->api_key, "k");
  EXPECT_EQ(c->export_dir, "/x");
  EXPECT_TRUE(c->artifacts_copy_input);
  EXPECT_EQ(c->default_models, (std::map<std::string, std::string>{{"asr", "m2"}, {"chat", "m1"}}));
}

// A file without config_version is treated as older than version 2. In such a file "parallel = 1"
// is dropped, while "parallel = 4" is kept; with config_version = 2 the 1 counts as a real choice
// and stays. After parsing, versions below 2 read as 2, and a higher one such as 7 is left alone.
TEST(EngineConfig, version_step_and_value_table) {
  EXPECT_EQ(parsed("").config_version, 2u);
  EXPECT_EQ(parsed("parallel = 1").parallel, std::nullopt);
  EXPECT_EQ(parsed("parallel = 1\nconfig_version = 1").parallel, std::nullopt);
  EXPECT_EQ(parsed("parallel = 1\nconfig_version = 2").parallel, 1u);
  EXPECT_EQ(parsed("parallel = 4").parallel, 4u);
  EXPECT_EQ(parsed("config_version = 7").config_version, 7u);
  EXPECT_EQ(parsed("config_version = 1").config_version, 2u);
  // A whole number is accepted for this floating-point setting; both forms must work.
  EXPECT_EQ(parsed("memory_guard_max_gb = 8").memory_guard_max_gb, 8.0);
  EXPECT_EQ(parsed("memory_guard_max_gb = 2.5").memory_guard_max_gb, 2.5);
  EXPECT_EQ(parsed("serve_port = 65535").serve_port, 65535);
  // Unknown keys and tables are ignored, so they do not disturb the known settings.
  EXPECT_EQ(parsed("unknown_key = [1, \"x\"]\nsome.table = 1").serve_port, 11520);
}

TEST(EngineConfig, swap_guard_as_table_or_array) {
  // The unknown key in the table is skipped, and fields not named keep their defaults.
  const auto t = parsed("[swap_guard]\nlinger_ms = 500\nmystery = 1\n").swap_guard;
  kelvarn_common::config::swap_guard::SwapGuard want;
  want.linger_ms = 500;
  EXPECT_EQ(t, want);
  EXPECT_EQ(parsed("swap_guard = { storm_swaps = 3 }").swap_guard.storm_swaps, 3u);
  // In array form the position decides the field: 1, 2 and 3 go to the first three, and
  // storm_cooldown_secs, for which there is no value, keeps its default of 600.
  const auto a = parsed("swap_guard = [1, 2, 3]").swap_guard;
  EXPECT_EQ(a.min_interval_secs, 1u);
  EXPECT_EQ(a.storm_swaps, 2u);
  EXPECT_EQ(a.storm_window_secs, 3u);
  EXPECT_EQ(a.storm_cooldown_secs, 600u);
  // The ninth value lands in max_defer_secs, and a list of eleven is still accepted.
  EXPECT_EQ(parsed("swap_guard = [1,2,3,4,5,6,7,8,9,10,11]").swap_guard.max_defer_secs, 9u);
}

TEST(EngineConfig, bad_values_fail_the_whole_load_with_the_parse_message) {
  // Each text holds one fault: a number out of range (70000 is above 65535, 4294967296 is one more
  // than 32 bits hold), a wrong type, a repeated key or broken syntax. All must give the same
  // outer message, with the position in the second chain entry.
  const char* const bad[] = {
      "serve_port = 70000",
      "serve_port = \"11520\"",
      "serve_port = -1",
      "serve_port = 1\nserve_port = 2",
      "config_version = 4294967296",
      "telemetry = \"yes\"",
      "memory_guard_max_gb = \"8\"",
      "default_models = { chat = 5 }",
      "swap_guard = [1, -2]",
      "swap_guard = \"x\"",
      "api_key = 5",
      "serve_port = ",
  };
  for (const char* text : bad) {
    const auto c = Config::parse(text, "/p/config.toml");
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error().message(), "配置解析失败: /p/config.toml（请修复或删除该文件）") << text;
    // Stops the test on a shorter chain, because the next check reads entry 1.
    ASSERT_EQ(c.error().chain.size(), 2u);
    EXPECT_NE(c.error().chain[1].find("line "), std::string::npos) << c.error().chain[1];
  }
}

TEST(EngineConfig, partial_read_keeps_every_value_that_can_be_read) {
  struct Case {
    std::string text;
    std::vector<std::string> bad_keys;  // named in the problems, in the order the keys are read
  } cases[] = {
      {"serve_port = 12345\napi_key = \"sk-1\"\ntelemetry = \"yes\"\n", {"telemetry"}},
      {"default_models = { chat = 5, asr = \"a\" }\nserve_port = 12345\napi_key = \"sk-1\"\n",
       {"default_models.chat"}},
      {"swap_guard = [1, -2]\nconfig_version = -1\nserve_port = 12345\napi_key = \"sk-1\"\n",
       {"config_version", "swap_guard"}},
      {"serve_port = 12345\napi_key = \"sk-1\"\n", {}},
  };
  for (const Case& c : cases) {
    const auto strict = Config::parse(c.text, "/p/config.toml");
    // The strict parser must accept exactly those texts for which no bad key is listed.
    EXPECT_EQ(strict.has_value(), c.bad_keys.empty()) << c.text;
    const auto read = Config::parse_partial(c.text, "/p/config.toml");
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->config.serve_port, 12345) << c.text;
    EXPECT_EQ(read->config.effective_api_key(), "sk-1") << c.text;
    // A bad value leaves its whole field at the default, the other fields as read.
    EXPECT_TRUE(read->config.default_models.empty()) << c.text;
    // The first array element, 1, would be readable by itself, but the bad -2 discards the whole
    // field, so the default 300 remains. In the same way asr = "a" is lost along with the bad chat
    // entry.
    EXPECT_EQ(read->config.swap_guard.min_interval_secs, 300u) << c.text;
    EXPECT_TRUE(read->config.telemetry) << c.text;
    EXPECT_EQ(read->config.config_version, 2u) << c.text;
    ASSERT_EQ(read->problems.size(), c.bad_keys.size()) << c.text;
    // Problems follow the order in which fields are read, not their order in the text: the third
    // case has swap_guard first but reports config_version first.
    for (size_t i = 0; i < c.bad_keys.size(); ++i)
      EXPECT_NE(read->problems[i].find("`" + c.bad_keys[i] + "`"), std::string::npos)
          << read->problems[i];
  }
  // No TOML at all: nothing can be read.
  const auto broken = Config::parse_partial("serve_port = [broken", "/p/config.toml");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "配置解析失败: /p/config.toml（请修复或删除该文件）");
}

TEST(EngineConfig, unreadable_file_is_a_read_error) {
  TempHome home;
  // A directory in the file's place exists but cannot be read as a file. Unlike removed
  // permissions, this also fails for the root user.
  fs::create_directories(home.data_root() / "profiles/default/config.toml");
  const auto c = Config::load();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(),
            "读取配置失败: " + (home.data_root() / "profiles/default/config.toml").string());
}

TEST(EngineConfig, profile_errors_pass_through_unchanged) {
  TempHome home;
  // The space makes the profile name invalid, so load fails before it reaches any config file.
  home.write(".orvalis/active_profile", "a b");
  const auto c = Config::load();
  ASSERT_FALSE(c);
  // rfind with position 0 tests for a prefix; what follows the colon is left open.
  EXPECT_EQ(c.error().message().rfind("active_profile 标记内容非法: ", 0), 0u);
}

// The key is trimmed first, including the wide space U+3000, and then used only if it is non-empty
// printable ASCII without inner whitespace. Anything else gives the fallback key, as does a
// missing one. The "!~" case holds the first and last characters allowed, 0x21 and 0x7E.
TEST(EngineConfig, effective_api_key_table) {
  const std::string fallback = kelvarn_common::config::fallback_api_key();
  EXPECT_EQ(fallback.size(), 7u);
  struct Case {
    std::optional<std::string> key;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, fallback},
      {"   ", fallback},
      {"", fallback},
      {"ab cd", fallback},
      {"ab\tcd", fallback},
      {"clé", fallback},
      {"  sk-123  ", "sk-123"},
      {"\u3000sk-123\n", "sk-123"},
      {"!~", "!~"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.api_key = c.key;
    EXPECT_EQ(cfg.effective_api_key(), c.want) << c.key.value_or("<absent>");
  }
}

TEST(EngineConfig, download_source_table) {
  const std::string auto_mix =
      "download-source: `auto` 是整体语义（按 catalog "
      "源序），不能与具体来源混写；要回退链就直接写出顺序，如 "
      "`modelscope,huggingface`";
  // Builds the message for an empty piece. It repeats the value as the user wrote it, stray comma
  // included.
  auto empty_piece = [](const std::string& v) {
    return "download-source: `" + v +
           "` 里有空的一段（多打了逗号？）；正确写法如 `auto` / `modelscope` / "
           "`modelscope,huggingface`";
  };
  struct Case {
    std::string value;
    std::vector<std::string> list;
    std::string error;
  };
  // An empty list with no error stands for automatic choice, given by a blank value or by "auto"
  // in any case. Names are trimmed and lowercased, and a repeated one keeps its first place, so
  // "huggingface,modelscope,huggingface" gives two entries. The unknown "HF" appears in its
  // message as `hf`, after lowercasing.
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"  ", {}, ""},
      {"AUTO", {}, ""},
      {" auto ", {}, ""},
      {"ModelScope, HuggingFace", {"modelscope", "huggingface"}, ""},
      {"huggingface,modelscope,huggingface", {"huggingface", "modelscope"}, ""},
      {"auto,modelscope", {}, auto_mix},
      {"modelscope,", {}, empty_piece("modelscope,")},
      {",modelscope", {}, empty_piece(",modelscope")},
      {"modelscope,HF", {}, "download-source: 不认识的来源 `hf`（可用 modelscope / huggingface）"},
  };
  for (const auto& c : cases) {
    const auto r = parse_download_source(c.value);
    // An empty error string marks the cases that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.value << ": " << r.error();
      EXPECT_EQ(*r, c.list) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}
