/*
 * Checks how the engine's JSON replies become typed results, and which command lines are run to
 * get them. The first tests feed literal text to the parsers and start no process. The
 * DownloadQueriesTest cases call the query functions on top of those parsers, with a double in the
 * engine's place, then read its log to compare arguments in call order. Wanted values are written
 * as plain field lists, so reordering the fields of a result type changes what the tables mean.
 */
#include "serve/download_jobs.h"

#include "jobs_fixture.h"

using namespace serve::jobs;
using nlohmann::json;
using Args = std::vector<std::string>;

namespace {

// Stands in for the terms-notice reader: a notice is readable when it has a title.
bool has_titled_notice(const json& reply) {
  // A reply that is not an object makes find return end(), so it counts as having no notice. Only
  // the presence of a title is checked, not its type.
  const auto it = reply.find("notice");
  return it != reply.end() && it->is_object() && it->contains("title");
}

}  // namespace

// Several replies meet two conditions at once, and these fix the order. The titled notice also has
// frontier true and must still give Notice; a later row has frontier true together with fits false
// and a message, and must give Frontier, not Warn.
TEST(PreflightReply, decides_in_order_notice_frontier_warn_ok) {
  using namespace serve::jobs::preflight;
  // Serves both as input and, parsed, as the wanted value, so Notice has to carry the whole reply
  // and not just its inner notice object. It is a named string because the table keeps only a view
  // of it.
  const std::string notice_reply =
      R"({"notice_required": true, "notice": {"title": "Terms"}, "frontier": true})";
  struct Case {
    std::optional<std::string_view> reply;
    Preflight want;
  };
  // In a wanted Frontier the first flag is true just where risk_ack has ok false; a failed space
  // check or an accepted risk_ack leaves it false. The last flag needs a host object whose kind is
  // discrete, so a bare string "discrete" gives false. Checks without a text id are dropped: five
  // go in and three come out in the longest row. Free bytes of 1000 are kept, while -1 and 2.5
  // become nullopt. A volume target without a volume name, or an unknown target, leaves the place
  // unset.
  const std::vector<Case> cases = {
      {std::nullopt, Ok{}},
      {"not json", Ok{}},
      {notice_reply, Notice{json::parse(notice_reply)}},
      // An unreadable notice falls through to the storage check.
      {R"({"notice_required": true, "notice": {}, "frontier": true, "checks": []})",
       Frontier{{}, false, std::nullopt, std::nullopt, false}},
      {R"({"notice_required": "yes", "notice": {"title": "T"}, "fits": false, "message": "too big"})",
       Warn{"too big"}},
      {R"({"fits": false, "message": ""})", Ok{}},
      {R"({"fits": false})", Ok{}},
      {R"({"fits": true, "message": "fine"})", Ok{}},
      {R"({"frontier": true, "fits": false, "message": "m",
           "checks": [{"id": "disk", "ok": true}, {"id": "risk_ack", "ok": false},
                      {"id": "speed", "ok": false, "advisory": true, "message": "slow"},
                      {"message": "no id"}, {"id": 5}],
           "placement": {"target": "internal", "builtinFreeBytes": 1000},
           "host": {"kind": "discrete"}})",
       Frontier{{{"disk", "", true, false, false},
                 {"risk_ack", "", false, false, false},
                 {"speed", "slow", false, false, true}},
                true,
                "internal",
                1000,
                true}},
      {R"({"frontier": true, "checks": [{"id": "disk", "ok": true, "pending": true}, {"id": "space", "ok": false}],
           "placement": {"target": "volume", "volume": "vol-a", "builtinFreeBytes": -1},
           "host": {"kind": "integrated"}})",
       Frontier{{{"disk", "", true, true, false}, {"space", "", false, false, false}},
                false,
                "vol-a",
                std::nullopt,
                false}},
      {R"({"frontier": true, "checks": [{"id": "risk_ack", "ok": true}],
           "placement": {"target": "volume", "builtinFreeBytes": 2.5}})",
       Frontier{{{"risk_ack", "", true, false, false}}, false, std::nullopt, std::nullopt, false}},
      {R"({"frontier": true, "placement": {"target": "cloud"}, "host": "discrete"})",
       Frontier{{}, false, std::nullopt, std::nullopt, false}},
  };
  // The row without a reply has no text to print, hence the substitute in the failure message.
  for (const auto& c : cases)
    EXPECT_EQ(parse_preflight(c.reply, has_titled_notice), c.want) << c.reply.value_or("(none)");
}

TEST(VolumeReply, lists_only_frontier_roots_with_an_id) {
  // Five roots go in and two come out: the others have a different role, no role or no id. v1 has
  // no status and must read as unavailable, and the numeric label of v2 is ignored without losing
  // the volume. The default mark comes from comparing each id with defaultFrontier.
  const auto volumes = parse_volumes(R"({"defaultFrontier": "v2", "roots": [
      {"id": "int", "role": "internal", "status": "online"},
      {"id": "norole"},
      {"id": "v1", "role": "frontier", "label": "USB", "mountPoint": "/media/usb"},
      {"role": "frontier", "label": "no id"},
      {"id": "v2", "role": "frontier", "status": "online", "mountPoint": "/mnt/fast", "label": 3}]})");
  const std::vector<VolumeChoice> want = {{"v1", "USB", "unavailable", "/media/usb", false},
                                          {"v2", "", "online", "/mnt/fast", true}};
  EXPECT_EQ(volumes, want);
  // No reply, broken JSON and roots of the wrong type all end in an empty list, so a caller cannot
  // tell them from an engine that has no volumes.
  for (const auto& bad : {std::optional<std::string_view>{}, std::optional<std::string_view>{"["},
                          std::optional<std::string_view>{R"({"roots": {}})"}})
    EXPECT_TRUE(parse_volumes(bad).empty());
  EXPECT_EQ(VolumeChoice::internal(), (VolumeChoice{"internal", "", "online", "internal", false}));
}

TEST(VolumeReply, registration_needs_json_with_a_nonce) {
  // The nonce of the reply becomes the id of the choice. The reply has no status, yet the result
  // is online, and a new volume is not marked as default.
  EXPECT_EQ(
      parse_registered_volume(R"({"nonce": "n1", "label": "Disk", "mountPoint": "/m"})").value(),
      (VolumeChoice{"n1", "Disk", "online", "/m", false}));
  // The nonce alone is enough; label and mount point may be absent.
  EXPECT_EQ(parse_registered_volume(R"({"nonce": "n2"})").value(),
            (VolumeChoice{"n2", "", "online", "", false}));
  // The two error texts separate a reply that is not JSON from JSON without a usable nonce. A
  // numeric nonce counts as missing and is not converted to text.
  EXPECT_EQ(parse_registered_volume("registered").error(), "注册结果解析失败");
  EXPECT_EQ(parse_registered_volume(R"({"nonce": 7})").error(), "注册结果缺少盘编号");
}

TEST(BackendReply, devices_need_a_name_and_the_recommendation_any_text) {
  // Names are trimmed before they are judged, so the one made of spaces is dropped like the
  // missing and the numeric one: five devices go in, two come out. The last device shows that a
  // name suffices and the other fields have defaults.
  const std::string reply = R"({"devices": [
      {"name": "  RTX 4090  ", "description": "big", "backend": "cuda", "integrated": false},
      {"name": "   "}, {"description": "no name"}, {"name": 5},
      {"name": "iGPU", "integrated": true}], "recommended_download": ""})";
  const std::vector<GpuDevice> want = {{"RTX 4090", "big", "cuda", false}, {"iGPU", "", "", true}};
  EXPECT_EQ(parse_gpu_devices(reply), want);
  EXPECT_EQ(parse_backend_recommendation(reply), "");
  // A null recommendation and a missing reply both give nullopt.
  EXPECT_EQ(parse_backend_recommendation(R"({"recommended_download": null})"), std::nullopt);
  EXPECT_EQ(parse_backend_recommendation(std::nullopt), std::nullopt);
  EXPECT_TRUE(parse_gpu_devices("{").empty());
}

TEST(SpeedReply, the_first_entry_of_the_model_decides) {
  struct Case {
    std::string_view reply;
    std::optional<double> want;
  };
  // The search stops at the first entry labelled m even if that entry is useless: with a second m
  // entry of mean 9 behind one without a mean, the result is nullopt, not 9. Means must be numbers
  // above zero, so 0, -2.5 and the text "12" are refused. White space after the array is accepted,
  // other trailing text spoils the whole reply.
  const std::vector<Case> cases = {
      {R"([{"label": "other", "mean": 3}, {"label": "m", "mean": 12}])", 12.0},
      {R"([{"label": "m", "mean": 7.25}])", 7.25},
      {R"([{"label": "m"}, {"label": "m", "mean": 9}])", std::nullopt},
      {R"([{"label": "m", "mean": 0}])", std::nullopt},
      {R"([{"label": "m", "mean": -2.5}])", std::nullopt},
      {R"([{"label": "m", "mean": "12"}])", std::nullopt},
      {R"([{"label": "other", "mean": 3}])", std::nullopt},
      {"[{\"label\": \"m\", \"mean\": 4}]  \n", 4.0},
      {R"([{"label": "m", "mean": 4}] trailing)", std::nullopt},
      {R"({"label": "m", "mean": 4})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_avg_speed(c.reply, "m"), c.want) << c.reply;
}

using DownloadQueriesTest = JobsTest;

TEST_F(DownloadQueriesTest, preflight_passes_its_three_forms_and_the_consent) {
  // The double answers the check with this file once the variable below names its folder, so the
  // Warn expected next proves the reply went through the parser.
  home_.write("fixtures/download-check.json", R"({"fits": false, "message": "needs 40 GB"})");
  ::setenv("ORVALIS_DOUBLE_FIXTURES", (home_.path() / "fixtures").c_str(), 1);
  EXPECT_EQ(preflight_download("org/m", std::nullopt, false, {}, has_titled_notice),
            Preflight{preflight::Warn{"needs 40 GB"}});
  // The results of these two calls are ignored; they are made for the command lines they leave in
  // the log.
  preflight_download("org/m", "/mnt/fast", false, {"--accept-notice=a@1"}, has_titled_notice);
  preflight_download("org/m", "/mnt/fast", true, {}, has_titled_notice);

  const auto lines = invocations();
  // Has to be an ASSERT, since the lines are indexed right after it.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["argv"], (Args{"--json", "download", "org/m", "--check"}));
  // Consent arguments go directly behind --check and before the probe options.
  EXPECT_EQ(lines[1]["argv"], (Args{"--json", "download", "org/m", "--check", "--accept-notice=a@1",
                                    "--probe-path", "/mnt/fast"}));
  EXPECT_EQ(lines[2]["argv"], (Args{"--json", "download", "org/m", "--check", "--probe-path",
                                    "/mnt/fast", "--speed-probe"}));
  for (const auto& l : lines) EXPECT_TRUE(l["env"]["KELVARN_PARENT_PID"].is_null());
}

TEST_F(DownloadQueriesTest, queries_degrade_to_neutral_results_when_the_engine_fails) {
  ::setenv("ORVALIS_DOUBLE_FAIL", "*", 1);
  ::setenv("ORVALIS_DOUBLE_STDERR", "Error: volume folder is not writable", 1);
  // With every command failing, the queries hide the failure behind the same values an empty reply
  // would give. Registration is the exception, because it must report why it failed.
  EXPECT_EQ(preflight_download("m", std::nullopt, false, {}, has_titled_notice),
            Preflight{preflight::Ok{}});
  EXPECT_TRUE(frontier_volumes().empty());
  EXPECT_TRUE(gpu_devices().empty());
  EXPECT_EQ(cuda_backend_recommendation(), std::nullopt);
  EXPECT_EQ(model_avg_speed("m"), std::nullopt);
  // The message is the tool's standard error with the leading "Error: " removed.
  EXPECT_EQ(register_frontier_volume("/mnt/x").error().to_text(), "volume folder is not writable");
}

TEST_F(DownloadQueriesTest, volumes_backends_and_speed_through_the_double) {
  EXPECT_EQ(frontier_volumes(),
            (std::vector<VolumeChoice>{{"vol-a", "Fast disk", "online", "/mnt/fast", true}}));
  // The space in the path must survive as part of one argument, which the log comparison below
  // confirms.
  EXPECT_EQ(register_frontier_volume("/mnt/new disk").value(),
            (VolumeChoice{"vol-new", "new disk", "online", "/mnt/new disk", false}));
  EXPECT_EQ(gpu_devices(), (std::vector<GpuDevice>{{"Double GPU", "test device", "cuda", false}}));
  EXPECT_EQ(cuda_backend_recommendation(), "cuda-12");
  EXPECT_EQ(model_avg_speed("org/m"), 12.5);

  const auto lines = argvs();
  // The backends command appears twice because the device list and the recommendation each run it;
  // neither reuses the other's reply.
  const std::vector<Args> want = {{"--json", "volume", "list"},
                                  {"--json", "volume", "register", "/mnt/new disk", "--frontier"},
                                  {"--json", "backends", "list"},
                                  {"--json", "backends", "list"},
                                  {"--json", "log", "stats", "speed", "--model", "org/m"}};
  EXPECT_EQ(lines, want);
}
