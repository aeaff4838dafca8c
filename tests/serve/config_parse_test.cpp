/*
 * Checks what the readers of the engine's replies make of literal JSON, and how the progress of a
 * model migration is taken from its log. A reply is passed as optional text, with nullopt for no
 * reply at all, and a reader answers with a value, with nothing or, for the parameter list, with
 * an error. A member of the wrong JSON type is not converted. The migration log is read in two
 * ways, as a whole text and by a follower that is asked again while the file grows, and the two
 * have to agree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "serve/config_calls.h"
#include "texts/i18n.h"

using namespace serve;

// The first member of the result says whether the reply could be read, the second holds the key if
// it is usable. "  sk-abc  " is trimmed to "sk-abc"; a space inside, letters outside ASCII, an
// empty string or a number give {true, nothing}, which a caller can tell apart from an unreadable
// reply.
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
  for (const auto& c : cases)
    EXPECT_EQ(parse_api_key(c.reply), c.want) << c.reply.value_or("<none>");
}

// An absent source becomes "default", but an empty string that is present is kept as it is.
// Without a string for the folder there is no result at all.
TEST(ModelsDir, source_defaults_only_when_missing) {
  EXPECT_EQ(parse_models_dir(R"({"models_dir_effective": "/m"})"),
            (ModelsDirLocation{"/m", "default"}));
  EXPECT_EQ(parse_models_dir(R"({"models_dir_effective": "/m", "models_dir_source": ""})"),
            (ModelsDirLocation{"/m", ""}));
  EXPECT_FALSE(parse_models_dir(R"({"models_dir_effective": 1})"));
  EXPECT_FALSE(parse_models_dir(std::nullopt));
}

// A bad row is skipped and the rest keep their order: temperature has the number 0.7 as its value
// and drops out, top_p and ctx stay. A missing src reads as an empty string.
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
  // The stored level comes first, the one in effect second.
  EXPECT_EQ(show->effort.fallback, (std::pair<std::string, std::string>{"max", "high"}));
  EXPECT_FALSE(show->effort.thinking_always_on);
}

// Unlike the rows above, a list of levels is taken whole or not at all, since a shortened list
// would pass for the full choice. An empty list also reads as no levels.
TEST(ParamsShow, levels_with_a_non_string_are_dropped_whole) {
  const auto show = parse_params_show(R"({"params": [], "effort_levels": ["low", 2]})");
  ASSERT_TRUE(show);
  EXPECT_FALSE(show->effort.levels);
  EXPECT_FALSE(parse_params_show(R"({"params": [], "effort_levels": []})")->effort.levels);
}

// No reply and an unusable reply are different errors: the first says the engine can't be reached,
// the second, given for "{}" as well as for text that is not JSON, that its answer was bad.
TEST(ParamsShow, errors_name_what_went_wrong) {
  i18n::EN = false;
  EXPECT_EQ(parse_params_show(std::nullopt).error(),
            i18n::Message::tr("serve.err.unreachable_plain"));
  EXPECT_EQ(parse_params_show("{}").error(), i18n::Message::tr("serve.err.bad_response"));
  EXPECT_EQ(parse_params_show("nope").error().to_text(), i18n::tr("serve.err.bad_response"));
}

// Members are models, bytes, needed and avail. With needed absent the 100 bytes stand in for it,
// giving {2, 100, 100, nothing}; avail has no such default. Negative or fractional counts refuse
// the whole estimate.
TEST(MigrateEstimate, needed_defaults_to_bytes) {
  EXPECT_EQ(parse_migrate_estimate(R"({"models": 2, "bytes": 100})"),
            (MigrateEstimate{2, 100, 100, std::nullopt}));
  EXPECT_EQ(parse_migrate_estimate(R"({"models": 2, "bytes": 100, "needed": 120, "avail": 5})"),
            (MigrateEstimate{2, 100, 120, 5}));
  EXPECT_FALSE(parse_migrate_estimate(R"({"models": -1, "bytes": 100})"));
  EXPECT_FALSE(parse_migrate_estimate(R"({"models": 1, "bytes": 1.5})"));
}

// Blank lines at the end are passed over, then one line decides. In the fourth case that is the
// copy line, which doesn't match, so the earlier 10% is not brought back. 12.5% is cut to "12",
// not rounded, and a line without a name still gives its percentage.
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
  const auto dir =
      std::filesystem::temp_directory_path() / ("migrate-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(MigrateFollow(dir / "missing.log").read());
  // One byte that is not UTF-8 makes the whole log unreadable, although the percentage before it
  // is intact.
  std::ofstream(dir / "bad.log") << "迁移模型 5% \xff\n";
  EXPECT_FALSE(MigrateFollow(dir / "bad.log").read());
  std::ofstream(dir / "ok.log") << "迁移模型 5% · x\n";
  EXPECT_EQ(MigrateFollow(dir / "ok.log").read(), (MigrateProgress{"5", "x"}));
  std::filesystem::remove_all(dir);
}

// Followed tick by tick while the progress bar rewrites its line, the log reads at each tick as
// the whole of it would: the line being rewritten counts once it has words.
TEST(MigrateProgress, a_followed_log_reads_at_each_tick_as_the_whole_log) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("migrate-follow-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "job.log";
  std::ofstream{log}.close();
  // One follower for all the ticks, since the point is what it carries from one read to the next.
  MigrateFollow follow(log);
  std::string whole;
  // The pieces are cut at awkward places: within a word, between the 4 and the 0 of 40%, and right
  // after a carriage return with the line feeds to follow. A follower that judged each piece by
  // itself would miss or misread these.
  for (const std::string piece :
       {"迁移模型 1% · a", "\r迁移模型 2% · a", "\r迁移模", "型 3% · b\r", "\n\n", "复制 9%\r\n",
        "迁移模型 4", "0% · c\n", "\xff", "迁移模型 50% · d\n"}) {
    std::ofstream(log, std::ios::binary | std::ios::app) << piece;
    whole += piece;
    // Looks at everything written so far, so once the bad byte is in, the valid 50% line after it
    // must still read as nothing.
    const bool valid = whole.find('\xff') == std::string::npos;
    EXPECT_EQ(follow.read(), valid ? parse_migrate_progress(whole) : std::nullopt) << piece;
  }
  std::filesystem::remove_all(dir);
}

// Space around the object is allowed and an empty code is returned as an empty string. A code that
// is not a string, an error that is not an object, an array at the top and plain text give
// nothing.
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

// One member of `config show --json` per reader: a value only when the reply is a JSON object and
// the member has the type the engine writes.
TEST(ConfigValues, idle_minutes_are_a_plain_non_negative_integer) {
  // 20.0 and 2e1 equal 20 but are not written as integers, so they are refused. Zero is a valid
  // value and must stay distinct from a missing member.
  const std::pair<std::optional<std::string_view>, std::optional<uint64_t>> cases[] = {
      {R"({"idle_unload_minutes": 20})", 20},
      {R"({"idle_unload_minutes": 0})", 0},
      // kept whole: a 32-bit narrowing would read 2^32 minutes as off
      {R"({"idle_unload_minutes": 4294967296})", 4294967296ull},
      {R"({"idle_unload_minutes": -1})", std::nullopt},
      {R"({"idle_unload_minutes": 20.0})", std::nullopt},
      {R"({"idle_unload_minutes": 2e1})", std::nullopt},
      {R"({"idle_unload_minutes": "20"})", std::nullopt},
      {R"({"idle_unload_minutes": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([20])", std::nullopt},
      {"not json", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [reply, want] : cases)
    EXPECT_EQ(parse_idle_unload_minutes(reply), want) << reply.value_or("<none>");
}

// The text "true" is not a switch and 2 is not a name. An empty default_device comes back as an
// empty string, while an absent one gives nothing, so callers can tell the two apart.
TEST(ConfigValues, switches_and_names_keep_their_json_type) {
  EXPECT_EQ(parse_copy_input(R"({"artifacts_copy_input": true})"), true);
  EXPECT_EQ(parse_copy_input(R"({"artifacts_copy_input": false})"), false);
  EXPECT_EQ(parse_copy_input(R"({"artifacts_copy_input": "true"})"), std::nullopt);
  EXPECT_EQ(parse_copy_input(R"({})"), std::nullopt);
  EXPECT_EQ(parse_memory_guard(R"({"memory_guard": "strict"})"), "strict");
  EXPECT_EQ(parse_memory_guard(R"({"memory_guard": 2})"), std::nullopt);
  EXPECT_EQ(parse_default_device(R"({"default_device": ""})"), "");
  EXPECT_EQ(parse_default_device(R"({"memory_guard": "strict"})"), std::nullopt);
  EXPECT_EQ(parse_config_path(R"({"path": "/h/.orvalis/profiles/default/config.toml"})"),
            "/h/.orvalis/profiles/default/config.toml");
  EXPECT_EQ(parse_config_path(R"({"path": null})"), std::nullopt);
  EXPECT_EQ(parse_memory_guard(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_default_device("not json"), std::nullopt);
}

// Accepted values lose their spaces and capitals, so "ModelScope, huggingface" becomes
// "modelscope,huggingface", and a blank one reads as "auto". A value that is no string, or is
// missing, gives nothing.
TEST(ConfigValues, download_source_is_normalised_unless_the_rules_reject_it) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {R"({"download_source": "auto"})", "auto"},
      {R"({"download_source": "  "})", "auto"},
      {R"({"download_source": "ModelScope, huggingface"})", "modelscope,huggingface"},
      {R"({"download_source": "huggingface"})", "huggingface"},
      // Rejected by the source rules: shown as the engine printed it.
      {R"({"download_source": "auto,modelscope"})", "auto,modelscope"},
      {R"({"download_source": "modelscope,,huggingface"})", "modelscope,,huggingface"},
      {R"({"download_source": ["modelscope"]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(parse_download_source(reply), want) << reply;
}

// There is no partial result: one member missing or of the wrong type, such as "yes" for the
// boolean, drops the two good ones as well.
TEST(ConfigValues, locations_need_all_three_members) {
  EXPECT_EQ(parse_locations(R"({"data_dir": "/d", "export_dir_effective": "/e",
                                "export_dir_is_default": false})"),
            (LocationsInfo{"/d", "/e", false}));
  EXPECT_EQ(parse_locations(R"({"data_dir": "/d", "export_dir_effective": "/e"})"), std::nullopt);
  EXPECT_EQ(parse_locations(R"({"data_dir": "/d", "export_dir_effective": "/e",
                                "export_dir_is_default": "yes"})"),
            std::nullopt);
  EXPECT_EQ(parse_locations(R"({"export_dir_effective": "/e", "export_dir_is_default": true})"),
            std::nullopt);
  EXPECT_EQ(parse_locations(std::nullopt), std::nullopt);
}
