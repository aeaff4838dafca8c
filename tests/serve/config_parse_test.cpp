#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "serve/config_calls.h"
#include "texts/i18n.h"

using namespace serve;

TEST(ApiKey, table) {
  struct Case {
    std::optional<std::string_view> reply;
    ApiKeyRead want;
  };
  const Case cases[] = {
      {std::nullopt, {false, std::nullopt}},
      {"not json", {false, std::nullopt}},
      {R"({"api_key": "  sk-abc  "})", {true, "sk-abc"}},
      {R"({"api_key": "sk abc"})", {true, std::nullopt}},
      {R"({"api_key": "sk-ключ"})", {true, std::nullopt}},
      {R"({"api_key": ""})", {true, std::nullopt}},
      {R"({"api_key": 5})", {true, std::nullopt}},
      {R"({})", {true, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_api_key(c.reply), c.want) << c.reply.value_or("<none>");
}

TEST(ModelsDir, source_defaults_only_when_missing) {
  EXPECT_EQ(parse_models_dir(R"({"models_dir_effective": "/m"})"),
            (ModelsDirLocation{"/m", "default"}));
  EXPECT_EQ(parse_models_dir(R"({"models_dir_effective": "/m", "models_dir_source": ""})"),
            (ModelsDirLocation{"/m", ""}));
  EXPECT_FALSE(parse_models_dir(R"({"models_dir_effective": 1})"));
  EXPECT_FALSE(parse_models_dir(std::nullopt));
}

TEST(ParamsShow, rows_need_string_key_and_value) {
  const auto show = parse_params_show(R"({
    "params": [{"key": "temperature", "value": 0.7}, {"key": "top_p", "value": "0.9", "src": "user"},
               {"key": "ctx", "value": "4096"}],
    "effort_supported": true, "effort_levels": ["low", "high"],
    "effort_fallback": {"stored": "max", "effective": "high"}, "no_params": false})");
  ASSERT_TRUE(show);
  const std::vector<ParamRow> rows = {{"top_p", "0.9", "user"}, {"ctx", "4096", ""}};
  EXPECT_EQ(show->rows, rows);
  EXPECT_EQ(show->effort.supported, true);
  EXPECT_EQ(show->effort.levels, (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ(show->effort.fallback, (std::pair<std::string, std::string>{"max", "high"}));
  EXPECT_FALSE(show->effort.thinking_always_on);
}

TEST(ParamsShow, levels_with_a_non_string_are_dropped_whole) {
  const auto show = parse_params_show(R"({"params": [], "effort_levels": ["low", 2]})");
  ASSERT_TRUE(show);
  EXPECT_FALSE(show->effort.levels);
  EXPECT_FALSE(parse_params_show(R"({"params": [], "effort_levels": []})")->effort.levels);
}

TEST(ParamsShow, errors_name_what_went_wrong) {
  i18n::EN = false;
  EXPECT_EQ(parse_params_show(std::nullopt).error(), i18n::Message::tr("serve.err.unreachable_plain"));
  EXPECT_EQ(parse_params_show("{}").error(), i18n::Message::tr("serve.err.bad_response"));
  EXPECT_EQ(parse_params_show("nope").error().to_text(), i18n::tr("serve.err.bad_response"));
}

TEST(MigrateEstimate, needed_defaults_to_bytes) {
  EXPECT_EQ(parse_migrate_estimate(R"({"models": 2, "bytes": 100})"),
            (MigrateEstimate{2, 100, 100, std::nullopt}));
  EXPECT_EQ(parse_migrate_estimate(R"({"models": 2, "bytes": 100, "needed": 120, "avail": 5})"),
            (MigrateEstimate{2, 100, 120, 5}));
  EXPECT_FALSE(parse_migrate_estimate(R"({"models": -1, "bytes": 100})"));
  EXPECT_FALSE(parse_migrate_estimate(R"({"models": 1, "bytes": 1.5})"));
}

TEST(MigrateProgress, reads_only_the_last_meaningful_line) {
  struct Case {
    const char* log;
    std::optional<MigrateProgress> want;
  };
  const Case cases[] = {
      {"迁移模型 42% · qwen-7b\n\n", MigrateProgress{"42", "qwen-7b"}},
      {"迁移模型 12.5% · a\n", MigrateProgress{"12", "a"}},
      {"迁移模型 7%\r\n", MigrateProgress{"7", ""}},
      {"迁移模型 10% · a\n复制 50%\n", std::nullopt},
      {"模型 %\n", std::nullopt},
      {"no percent 模型\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_migrate_progress(c.log), c.want) << c.log;
}

TEST(MigrateProgress, unreadable_or_invalid_log_gives_nothing) {
  const auto dir = std::filesystem::temp_directory_path() / ("migrate-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(read_migrate_progress(dir / "missing.log"));
  std::ofstream(dir / "bad.log") << "迁移模型 5% \xff\n";
  EXPECT_FALSE(read_migrate_progress(dir / "bad.log"));
  std::ofstream(dir / "ok.log") << "迁移模型 5% · x\n";
  EXPECT_EQ(read_migrate_progress(dir / "ok.log"), (MigrateProgress{"5", "x"}));
  std::filesystem::remove_all(dir);
}

TEST(EnvelopeCode, table) {
  struct Case {
    const char* line;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"(  {"error": {"code": "model_not_found", "message": "x"}} )", "model_not_found"},
      {R"({"error": {"code": ""}})", ""},
      {R"({"error": {"code": 3}})", std::nullopt},
      {R"({"error": "x"})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {"{broken", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(download_events::envelope_code(c.line), c.want) << c.line;
}
