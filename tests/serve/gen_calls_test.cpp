// The engine job client's readers: a job record to a snapshot (progress, result, failure ends),
// the message shown for an engine error, and job ids that must never change which path is asked.
#include "serve/gen_calls.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "texts/i18n.h"

namespace {

using nlohmann::json;
using serve_gen::JobSnap;
namespace outcome = gen_outcome::outcome;

// Holds a key and not a text: the words are chosen when to_text is called, so the language may be
// switched after this was built.
const i18n::Message GENERIC = i18n::Message::tr("cap.gen.err_failed");

// A refused record is reported here and then read as an empty snapshot, so the caller goes on
// without touching an empty optional.
JobSnap snap(const char* record) {
  json doc = json::parse(record);
  auto s = serve_gen::snap_of(doc);
  EXPECT_TRUE(s) << record;
  return s.value_or(JobSnap{});
}

// The end of a job is either a Done or an Outcome. No end at all gives a default Outcome after the
// reported failure; a Done makes std::get throw, which fails the test as well.
gen_outcome::Outcome ended_as(const char* record) {
  const JobSnap s = snap(record);
  EXPECT_TRUE(s.terminal && std::holds_alternative<gen_outcome::Outcome>(*s.terminal)) << record;
  return s.terminal ? std::get<gen_outcome::Outcome>(*s.terminal) : gen_outcome::Outcome{};
}

}  // namespace

TEST(GenCalls, completed_record_gives_the_saved_files_as_result) {
  const JobSnap s = snap(
      R"({"id":"j1","status":"completed","kind":"video","created_at":1700000000,
          "saved":["/o/a.mp4",7,"/o/b.mp4"],"result":{"label":"Clip","seconds":12,"path":"/x"}})");
  EXPECT_EQ(s.id, "j1");
  EXPECT_EQ(s.kind, "video");
  EXPECT_EQ(s.created_at, 1700000000u);
  // Tells whether the record had a list of saved files, whatever its length; the progress test
  // below shows it true for an empty list.
  EXPECT_TRUE(s.has_saved);
  ASSERT_TRUE(s.terminal && std::holds_alternative<image_events::Done>(*s.terminal));
  const auto& done = std::get<image_events::Done>(*s.terminal);
  EXPECT_EQ(done.path, "/o/a.mp4") << "the result's own path is never read";
  // The number 7 in the saved list is skipped without spoiling the paths around it.
  EXPECT_EQ(done.paths, (image_events::PathList{"/o/a.mp4", "/o/b.mp4"}));
  EXPECT_EQ(done.label, "Clip");
  EXPECT_EQ(done.seconds, 12.0);
  // The record names neither of these, so they stay empty.
  EXPECT_FALSE(done.attribution);
  EXPECT_FALSE(done.png);
}

TEST(GenCalls, record_ends_by_status) {
  struct Case {
    const char* record;
    std::optional<gen_outcome::Outcome> want;  // none: still running
  };
  // A status is matched by its exact spelling: "cancelled" ends the job, while "canceled",
  // "queued" and "Completed" count as still running, even with saved files. For failures the whole
  // code is compared: "music_failed" hides its message, but "video_failed_gpu" shows "oom". A
  // cooldown needs a usable wait: 30 gives Cooldown, while a missing wait or -1 falls back to the
  // message. For blocked content a missing stage becomes "output", but an empty one stays empty.
  const std::vector<Case> cases = {
      // Completed without files is a failure whatever the result says.
      {R"({"id":"j","status":"completed","result":{"label":"x"}})", outcome::Failed{GENERIC}},
      {R"({"id":"j","status":"completed","saved":null})", outcome::Failed{GENERIC}},
      {R"({"id":"j","status":"completed","saved":[]})", outcome::Failed{GENERIC}},
      {R"({"id":"j","status":"cancelled"})", outcome::Stopped{}},
      {R"({"id":"j","status":"canceled"})", std::nullopt},
      {R"({"id":"j","status":"queued"})", std::nullopt},
      {R"({"id":"j","status":"Completed","saved":["/a"]})", std::nullopt},
      {R"({"id":"j","status":"failed"})", outcome::Failed{GENERIC}},
      {R"({"id":"j","status":"failed","error":{"code":"music_failed","message":"oom"}})",
       outcome::Failed{GENERIC}},
      {R"({"id":"j","status":"failed","error":{"code":"video_failed_gpu","message":"oom"}})",
       outcome::Failed{i18n::Message::verbatim("oom")}},
      {R"({"id":"j","status":"failed","error":{"code":"x","message":"m"}})",
       outcome::Failed{i18n::Message::verbatim("m")}},
      {R"({"id":"j","status":"failed","error":{"code":"x"}})", outcome::Failed{GENERIC}},
      {R"({"id":"j","status":"failed","error":{"code":"gen_cooldown","message":"wait",
           "detail":{"retry_after_s":30}}})",
       outcome::Cooldown{30}},
      {R"({"id":"j","status":"failed","error":{"code":"gen_cooldown","message":"wait"}})",
       outcome::Failed{i18n::Message::verbatim("wait")}},
      {R"({"id":"j","status":"failed","error":{"code":"_cooldown","message":"w",
           "detail":{"retry_after_s":-1}}})",
       outcome::Failed{i18n::Message::verbatim("w")}},
      {R"({"id":"j","status":"failed","error":{"code":"content_blocked"}})",
       outcome::Blocked{"output", std::nullopt, std::nullopt}},
      {R"({"id":"j","status":"failed","error":{"code":"content_blocked",
           "detail":{"stage":"","action":"change_seed","reason":"face"}}})",
       outcome::Blocked{"", "change_seed", "face"}},
  };
  for (const auto& c : cases) {
    const JobSnap s = snap(c.record);
    if (!c.want) {
      EXPECT_FALSE(s.terminal) << c.record;
      // A running job must skip ended_as, which reports a missing end as a failure.
      continue;
    }
    EXPECT_EQ(ended_as(c.record), *c.want) << c.record;
  }
}

TEST(GenCalls, record_progress_and_unusable_records) {
  struct Case {
    const char* record;
    std::optional<image_events::StepProgress> step;
  };
  // A step needs both numbers: with "steps" missing or "step" at -1 the whole progress is dropped,
  // while an eta_s that is text costs just the eta.
  const std::vector<Case> cases = {
      {R"({"id":"j","status":"running","step":3,"steps":10,"eta_s":42})",
       image_events::StepProgress{3, 10, 42.0}},
      {R"({"id":"j","status":"running","step":3,"eta_s":42})", std::nullopt},
      {R"({"id":"j","status":"running","step":-1,"steps":10})", std::nullopt},
      {R"({"id":"j","status":"running","step":1,"steps":2,"eta_s":"soon"})",
       image_events::StepProgress{1, 2, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(snap(c.record).view.step, c.step) << c.record;

  // An empty saved list still counts as saved, unlike the null and the missing one below, and a
  // negative creation time reads as 0.
  const JobSnap s = snap(
      R"({"id":"j","status":"running","stage":"denoise","slow":true,"saved":[],"created_at":-4})");
  EXPECT_EQ(s.view.stage, "denoise");
  EXPECT_TRUE(s.view.slow);
  EXPECT_TRUE(s.has_saved);
  EXPECT_EQ(s.created_at, 0u);
  EXPECT_FALSE(snap(R"({"id":"j","status":"running","saved":null})").has_saved);
  EXPECT_FALSE(snap(R"({"id":"j","status":"running"})").has_saved);

  // No snapshot comes from a record whose id is missing or a number, whose status is missing, or
  // that is an array.
  for (const char* bad :
       {R"({"status":"running"})", R"({"id":7,"status":"running"})", R"({"id":"j"})", R"([1,2])"}) {
    json doc = json::parse(bad);
    EXPECT_FALSE(serve_gen::snap_of(doc)) << bad;
  }
}

TEST(GenCalls, shown_message) {
  struct Case {
    const char* code;
    std::optional<std::string> message;
    i18n::Message want;
  };
  // The two exact failure codes hide "boom" behind the generic words; one more suffix on the code,
  // or no code at all, lets the message through. With neither code nor message the generic words
  // are used.
  const std::vector<Case> cases = {
      {"", std::nullopt, GENERIC},
      {"video_failed", "boom", GENERIC},
      {"music_failed", "boom", GENERIC},
      {"video_failed_x", "boom", i18n::Message::verbatim("boom")},
      {"", "plain", i18n::Message::verbatim("plain")},
  };
  for (const auto& c : cases) EXPECT_EQ(serve_gen::shown_message(c.code, c.message), c.want);
  i18n::EN = true;
  EXPECT_EQ(GENERIC.to_text(),
            "Generation failed. Try again — the reason is in Settings › About › Diagnostic logs.");
}

TEST(GenCalls, hostile_job_ids_stay_inside_the_job_path) {
  struct Case {
    const char* id;
    const char* path;
  };
  // Dots are escaped along with slashes, since a bare ".." step could be resolved to a parent
  // path: "../../health" has each dot turned into %2E and each slash into %2F, which leaves one
  // path segment. An unescaped "?" or "#" would end the path early. Letters, digits, "-", "_" and
  // "~" stay as they are, and an empty id adds nothing after the last slash.
  const Case cases[] = {
      {"job-1_a~", "/v1/jobs/job-1_a~"},
      {"../../health", "/v1/jobs/%2E%2E%2F%2E%2E%2Fhealth"},
      {"a?x=1#f", "/v1/jobs/a%3Fx%3D1%23f"},
      {"a b/..", "/v1/jobs/a%20b%2F%2E%2E"},
      {"", "/v1/jobs/"},
  };
  for (const auto& c : cases) EXPECT_EQ(serve_gen::job_path(c.id), c.path) << c.id;
}
