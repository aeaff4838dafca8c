/*
 * Checks how calls to the engine become command lines, and how its output or failure becomes
 * values and messages. Each fixture test prepares a run through ORVALIS_DOUBLE_* variables or a
 * config.toml in the fixture's home, makes the call, then compares the result, and often the
 * arguments that argvs() or invocations() recorded. A variable stays set until it is changed, so
 * within a test the steps that want success come before those that want a failure. The language
 * flag i18n::EN is global, so tests that compare translated text set it themselves.
 */
#include "engine_double_fixture.h"
#include "serve/config_calls.h"
#include "serve/experimental.h"
#include "serve/residents.h"
#include "serve/status.h"
#include "texts/engine_errors.h"
#include "texts/i18n.h"

using namespace serve;

using CallsTest = EngineDoubleTest;

TEST(DefaultModelError, a_known_code_on_stdout_wins) {
  i18n::EN = false;
  // Find any code the client knows, so the test follows the table.
  const std::string known = "metal_compiler_unavailable";
  const auto key = vestral_desktop::cli_errors::error_key(known);
  ASSERT_TRUE(key);
  const std::string out =
      "progress\n{\"error\": {\"code\": \"" + known + "\", \"message\": \"m\"}}\r\n";
  // The known code stays a key, so the message follows a later language switch.
  const i18n::Message mapped = default_model_error(out, "Error: raw");
  EXPECT_EQ(mapped, i18n::Message::tr(std::string(*key)));
  EXPECT_EQ(mapped.to_text(), i18n::tr(*key));
  // The message was built while EN was false, so English text here shows that to_text() looks the
  // key up at each call. The zh check makes sure the two languages differ for this key.
  i18n::EN = true;
  EXPECT_EQ(mapped.to_text(), i18n::tr(*key));
  EXPECT_NE(mapped.to_text(), i18n::entry(*key).zh);
  i18n::EN = false;
  // An unknown code, or none at all, falls back to the cleaned standard error, kept as it is.
  EXPECT_EQ(default_model_error(R"({"error": {"code": "zzz_unknown"}})", "Error: raw"),
            i18n::Message::verbatim("raw"));
  EXPECT_EQ(default_model_error("no envelope\n", "").to_text(), "命令失败");
  // Only the last line with a code decides.
  const std::string two =
      "{\"error\": {\"code\": \"" + known + "\"}}\n{\"error\": {\"code\": \"zzz\"}}\n";
  // The last code is unknown, so the known one in the line before it does not count, and standard
  // error shows without its "Error: " prefix.
  EXPECT_EQ(default_model_error(two, "Error: raw").to_text(), "raw");
}

TEST_F(CallsTest, status_snapshot_and_failures) {
  ::setenv("ORVALIS_DOUBLE_STATUS_JSON",
           R"({"loaded": "qwen", "running": true, "residents": [{"id": "q", "state": "ready"}]})",
           1);
  const auto snap = status::engine_status();
  EXPECT_EQ(snap.loaded, "qwen");
  EXPECT_EQ(snap.on_cpu, false);
  ASSERT_TRUE(snap.residents);
  EXPECT_EQ(snap.residents->size(), 1u);

  ::setenv("ORVALIS_DOUBLE_FAIL", "status", 1);
  // The status JSON is still set, so the empty snapshot comes from the failed command alone:
  // callers get no error, just the default values.
  EXPECT_EQ(status::engine_status(), EngineStatusSnapshot{});
  EXPECT_EQ(argvs().back(), (std::vector<std::string>{"serve", "status", "--json"}));
}

TEST_F(CallsTest, configuration_reads_and_the_port_setter_go_through_the_tool) {
  home_.write(".orvalis/profiles/default/config.toml",
              "api_key = \" sk-9 \"\nserve_port = 11600\n");
  EXPECT_EQ(engine::api_key(), (ApiKeyRead{true, "sk-9"}));
  ASSERT_TRUE(set_serve_port(11777));
  EXPECT_NE(TempHome::read(home_.data_root() / "profiles/default/config.toml").find("11777"),
            std::string::npos);
  EXPECT_EQ(argvs().back(), (std::vector<std::string>{"config", "set", "serve-port", "11777"}));

  ::setenv("ORVALIS_DOUBLE_FAIL", "config", 1);
  // The file still holds the key here, so a default ApiKeyRead shows that the value comes through
  // the tool and not from the file itself.
  EXPECT_EQ(engine::api_key(), ApiKeyRead{});
  ::setenv("ORVALIS_DOUBLE_STDERR", "Error: config is locked", 1);
  EXPECT_EQ(set_serve_port(1).error().to_text(), "config is locked");
}

// Each value read runs a `config show` of its own and reads what config.toml holds; a tool that
// fails gives nothing, so the caller keeps what it shows.
TEST_F(CallsTest, each_configuration_value_is_its_own_read) {
  home_.write(".orvalis/profiles/default/config.toml",
              "idle_unload_minutes = 20\nartifacts_copy_input = true\nmemory_guard = \"strict\"\n"
              "default_device = \"cuda:0\"\ndownload_source = \"HuggingFace, modelscope\"\n"
              "export_dir = \"/srv/out\"\n");
  EXPECT_EQ(engine::config_idle_unload_minutes(), 20u);
  EXPECT_EQ(engine::config_copy_input(), true);
  EXPECT_EQ(engine::config_memory_guard(), "strict");
  EXPECT_EQ(engine::config_default_device(), "cuda:0");
  // The list is normalised: "HuggingFace, modelscope" loses its capitals and the blank after the
  // comma.
  EXPECT_EQ(engine::config_download_source(), "huggingface,modelscope");
  EXPECT_EQ(engine::config_locations(),
            (LocationsInfo{home_.data_root().string(), "/srv/out", false}));
  EXPECT_EQ(engine::config_file_path(engine::QUICK_LIMIT),
            (home_.data_root() / "profiles/default/config.toml").string());
  const auto runs = argvs();
  // Seven getters ran above, so a cached or shared read would give fewer runs.
  ASSERT_EQ(runs.size(), 7u);
  for (const auto& run : runs)
    EXPECT_EQ(run, (std::vector<std::string>{"config", "show", "--json"}));

  home_.write(".orvalis/profiles/default/config.toml", "");
  EXPECT_EQ(engine::config_idle_unload_minutes(), std::nullopt) << "nothing set, nothing read";
  // With no export_dir the folder falls back to Desktop in the home directory, and the last member
  // turns from false to true.
  EXPECT_EQ(engine::config_locations(),
            (LocationsInfo{home_.data_root().string(), (home_.path() / "Desktop").string(), true}));

  ::setenv("ORVALIS_DOUBLE_FAIL", "config show", 1);
  EXPECT_EQ(engine::config_copy_input(), std::nullopt);
  EXPECT_EQ(engine::config_download_source(), std::nullopt);
  // A failed tool gives no locations at all, not the Desktop fallback, so unset and unread stay
  // apart.
  EXPECT_EQ(engine::config_locations(), std::nullopt);
}

TEST_F(CallsTest, host_probe_passes_engine_errors_through) {
  ::setenv("ORVALIS_DOUBLE_HOST_JSON", R"({"chip": "X", "read_mbps": 850})", 1);
  const auto v = experimental::host_probe();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->read_mbps, 850.0);
  ::setenv("ORVALIS_DOUBLE_HOST_JSON", R"({"mem_bytes": "lots"})", 1);
  EXPECT_FALSE(experimental::host_probe());
  ::setenv("ORVALIS_DOUBLE_FAIL", "host", 1);
  ::setenv("ORVALIS_DOUBLE_STDERR", "Error: probe failed", 1);
  EXPECT_EQ(experimental::host_probe().error().to_text(), "probe failed");
}

TEST_F(CallsTest, unloading_two_models_where_the_second_fails) {
  ::setenv("ORVALIS_DOUBLE_UNLOAD_FAIL", "b", 1);
  const auto reply = residents::unload_models({"a", "b"});
  // One model out of two was unloaded, which is enough for a reply; the failure travels inside it
  // and becomes a line of its own.
  ASSERT_TRUE(reply);
  i18n::EN = false;
  const auto lines =
      residents::unload_note_lines(*reply, [](const std::string& id) { return "<" + id + ">"; });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].to_text(), i18n::trf("engine.res.done", {{"m", "<a>"}}));
  EXPECT_EQ(lines[1].to_text(), i18n::trf("engine.res.failed", {{"e", "cannot unload b"}}));
  const auto runs = argvs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"serve", "unload", "a", "--json"}));

  // Every model failing is an error; a reply that is not JSON counts as one, with its text.
  ::setenv("ORVALIS_DOUBLE_UNLOAD_FAIL", "", 1);
  ::setenv("ORVALIS_DOUBLE_UNLOAD_JSON", "busy, try later", 1);
  EXPECT_EQ(residents::unload_models({"c"}).error().to_text(), "busy, try later");
}

TEST_F(CallsTest, migration_runs_tied_with_its_errors_in_a_private_log) {
  ::setenv("ORVALIS_DOUBLE_NOISE", "迁移模型 42% · qwen-7b\n", 1);
  auto job = migrate_spawn("/data/models dir");
  ASSERT_TRUE(job) << job.error().message();
  // The log is read only after the child has ended, since it is written while the child runs.
  const auto status = job->child.wait();
  ASSERT_TRUE(status && status->success());

  // The name carries the pid of this process, so a second spawn from the same process uses the
  // same path.
  EXPECT_EQ(job->log.filename(), "orvalis-migrate-" + std::to_string(::getpid()) + ".log");
  EXPECT_EQ(std::filesystem::status(job->log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(MigrateFollow(job->log).read(), (MigrateProgress{"42", "qwen-7b"}));
  const auto last = invocations().back();
  EXPECT_EQ(last["argv"], (std::vector<std::string>{"config", "set", "models-dir",
                                                    "/data/models dir", "--migrate", "-y"}));
  EXPECT_EQ(last["env"]["KELVARN_PARENT_PID"], std::to_string(::getpid()));
  // The failed spawn below would use this same path, so the file has to go first for the last
  // check to show that nothing new is left behind.
  std::filesystem::remove(job->log);

  ::setenv("PATH", "/nonexistent", 1);
  const auto failed = migrate_spawn("/x");
  EXPECT_FALSE(failed);
  EXPECT_FALSE(std::filesystem::exists(job->log));
}
