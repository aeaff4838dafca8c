// The video page and the remote job runner: the plan reader, the clip length a run uses, the
// request body and the re-attachment rules as tables; and runs against the engine double: the
// exact body and a result, failed reads counted to 30, a job the engine forgets, a stop during the
// submission, the terms notice of the pre-check, a plan reply that arrives too late, and jobs
// picked up at start-up.
#include <gtest/gtest.h>

#include <QTest>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/gen/remote_job.h"
#include "app/notice/ops.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "app/video/ops.h"
#include "app/video/rules.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/endpoint.h"
#include "serve/notice.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "texts/i18n.h"

namespace video_test {

namespace {

using namespace vestral_desktop;
using app::VideoOps;
using app::VideoPlan;
using app_test::edit;
namespace oc = app::outcome;
namespace vo = app::video;
namespace gr = app::gen_remote;
using nlohmann::json;

// Switches the engine double reads from the environment. They are cleared before each server start
// and in TearDown, so a setting from one test can't reach the next. A switch used by a new test
// has to be added here, or its value outlives that test.
const char* const SWITCHES[] = {"ORVALIS_DOUBLE_MEDIA_LIFE",
                                "ORVALIS_DOUBLE_MEDIA_FAIL_READS",
                                "ORVALIS_DOUBLE_MEDIA_404_AFTER",
                                "ORVALIS_DOUBLE_MEDIA_STALL_MS",
                                "ORVALIS_DOUBLE_MEDIA_SUBMIT_DELAY_MS",
                                "ORVALIS_DOUBLE_MEDIA_SUBMIT_STATUS",
                                "ORVALIS_DOUBLE_MEDIA_SEED",
                                "ORVALIS_DOUBLE_VIDEO_NOTICE",
                                "ORVALIS_DOUBLE_FIXTURES"};

struct Http {
  std::string method;
  std::string path;
  json body;
};

// The media job requests the double's server saw, in order.
std::vector<Http> job_requests() {
  // The log is read afresh on each call, so callers can poll this while the server is still
  // writing.
  std::vector<Http> out;
  std::ifstream in(app_test::double_log());
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that doesn't parse, such as one only half written, gives a
    // discarded value. That is not an object, so the next check skips it. Process starts share
    // this log under "argv" and are skipped as well.
    const auto j = json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("http")) continue;
    const auto& h = j["http"];
    const std::string path = h.value("path", "");
    // Job paths match by prefix because the job id follows, as in /v1/jobs/v-old. The two
    // submission paths must match exactly.
    if (path.rfind("/v1/jobs", 0) != 0 && path != "/v1/videos" && path != "/v1/music") continue;
    out.push_back({h.value("method", ""), path, h.value("body", json())});
  }
  return out;
}

size_t count(const std::vector<Http>& calls, const std::string& method) {
  size_t n = 0;
  for (const auto& c : calls) n += c.method == method;
  return n;
}

// Leaves the estimate, the memory tier and the peak at their defaults. The plans are compared
// whole, so a case built with this also checks that the reader left those fields unset.
VideoPlan plan_of(std::vector<double> choices, double def, double max = 10) {
  VideoPlan p;
  p.choices = std::move(choices);
  p.max_seconds = max;
  p.default_seconds = def;
  return p;
}

}  // namespace

TEST(VideoRules, parse_plan) {
  // The expected messages below are the English texts, so the language is fixed first.
  i18n::EN = true;
  struct Case {
    std::string out, err;
    std::variant<VideoPlan, std::string> want;
  };
  VideoPlan full = plan_of({5, 10}, 5);
  full.estimate = app::PlanEstimate{5, 150, 400};
  full.tier_64g = true;
  full.peak_gb = 48;
  // The first case finds the plan between other output and with a carriage return at its end. A
  // choice that isn't a number is dropped, and a missing default takes the maximum, here 10. A
  // negative or fractional bound discards the whole estimate but keeps the plan. Without a usable
  // plan (no choices, or a maximum of 0) the error text is the plan line's own message, else the
  // last line of the error output that isn't blank, trimmed, else the general sentence.
  const std::vector<Case> cases = {
      {"progress 10%\n"
       R"({"type":"plan","choices":[5,10],"max_seconds":10,"default_seconds":5,)"
       R"("estimate":{"seconds":5,"min_s":150,"max_s":400},"tier_64g":true,"peak_gb":48})"
       "\r\nlog: done\n",
       "", full},
      {R"({"type":"plan","choices":[5,"x",10],"max_seconds":10})", "", plan_of({5, 10}, 10)},
      {R"({"type":"plan","choices":[5],"max_seconds":5,"estimate":{"seconds":5,"min_s":-1,"max_s":4}})",
       "", plan_of({5}, 5, 5)},
      {R"({"type":"plan","choices":[5],"max_seconds":5,"estimate":{"seconds":5,"min_s":1.5,"max_s":4}})",
       "", plan_of({5}, 5, 5)},
      // A later line that reads as JSON wins, even a bare number.
      {R"({"type":"plan","choices":[5],"max_seconds":5})"
       "\n42\n",
       "warn\nError: no video model\n\n", std::string("Error: no video model")},
      {R"({"type":"plan","choices":[],"max_seconds":10,"message":"too little memory"})", "",
       std::string("too little memory")},
      {R"({"type":"plan","choices":[5],"max_seconds":0})", "  last words  \n",
       std::string("last words")},
      {R"({"type":"error","message":""})", "",
       std::string("The video generator stopped "
                   "unexpectedly. Please try again.")},
      {"", "", std::string("The video generator stopped unexpectedly. Please try again.")},
  };
  for (const auto& c : cases) {
    const auto got = vo::parse_plan(c.out, c.err);
    if (const auto* plan = std::get_if<VideoPlan>(&c.want)) {
      // The assertions leave the test before a missing plan or a missing error could be read.
      ASSERT_TRUE(got) << c.out;
      EXPECT_EQ(*got, *plan) << c.out;
    } else {
      ASSERT_FALSE(got) << c.out;
      EXPECT_EQ(got.error().to_text(), std::get<std::string>(c.want)) << c.out;
    }
  }
}

TEST(VideoRules, chosen_seconds) {
  struct Case {
    // Three states: no reply yet, a reply holding an error message, and a reply holding a plan.
    std::optional<app::PlanResult> plan;
    std::optional<double> chosen;
    std::optional<double> want;
  };
  // A pick counts only if the plan offers it: 5 stays 5, while 7 is replaced by the default. A
  // default the plan doesn't offer, such as 8, gives way to an offered length. Both 5, 10 and 10,
  // 5 then give 10, so the place in the list doesn't decide. Without a plan there is no length,
  // even after a pick.
  const std::vector<Case> cases = {
      {std::nullopt, 5, std::nullopt},
      {app::PlanResult{i18n::Message::verbatim("no")}, 5, std::nullopt},
      {app::PlanResult{plan_of({5, 10}, 10)}, 5, 5},
      {app::PlanResult{plan_of({5, 10}, 10)}, 7, 10},
      {app::PlanResult{plan_of({5, 10}, 8)}, 7, 10},
      {app::PlanResult{plan_of({10, 5}, 8)}, std::nullopt, 10},
      {app::PlanResult{plan_of({5, 10}, 5)}, std::nullopt, 5},
  };
  for (const auto& c : cases) {
    app::VideoState s;
    s.plan = c.plan;
    s.chosen = c.chosen;
    EXPECT_EQ(s.chosen_seconds(), c.want) << c.chosen.value_or(-1);
  }
}

TEST(VideoRules, seconds_text_and_body) {
  // Whole values carry no decimal point, others are cut to one decimal place (2.34 gives 2.3), and
  // negative values become 0.
  const std::pair<double, const char*> cases[] = {{5, "5"},      {10, "10"}, {7.5, "7.5"},
                                                  {2.34, "2.3"}, {-3, "0"},  {0, "0"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(vo::seconds_text(v), want) << v;
  // The length travels as a JSON string, not a number. The dump is compared as text; the JSON
  // library sorts object keys, so the order is stable.
  EXPECT_EQ(vo::video_body("a cat", 5).dump(),
            R"({"prompt":"a cat","seconds":"5","x_save_to_export":true})");
  EXPECT_EQ(vo::video_body("a cat", 7.5).dump(),
            R"({"prompt":"a cat","seconds":"7.5","x_save_to_export":true})");
}

TEST(VideoRules, adoption_of_listed_jobs) {
  // A fixed time keeps the ages exact: 100 seconds for the recent jobs, 90,000 for the old one.
  const uint64_t now = 1'800'000'000;
  serve_gen::JobSnap running;
  running.created_at = now - 100;
  serve_gen::JobSnap done = running;
  image_events::Done result;
  result.path = "/o/a.mp4";
  done.terminal = result;
  serve_gen::JobSnap failed = running;
  failed.terminal = gen_outcome::Outcome{oc::Stopped{}};
  serve_gen::JobSnap old = done;
  old.created_at = now - 25 * 3600;
  struct Case {
    const char* what;
    bool page_running;
    serve_gen::JobSnap snap;
    // Whether the page already shows this result, and whether the result file still exists.
    bool shown, file;
    gr::Adoption want;
  };
  // Each case that is left alone differs in one input from a case that is resumed or shown, so a
  // failure points at the rule that broke.
  const std::vector<Case> cases = {
      {"running job", false, running, false, false, gr::Adoption::Resume},
      {"running job, page busy", true, running, false, false, gr::Adoption::Leave},
      {"finished job", false, done, false, true, gr::Adoption::Show},
      {"finished, result shown", false, done, true, true, gr::Adoption::Leave},
      {"finished, file gone", false, done, false, false, gr::Adoption::Leave},
      {"finished 25 h ago", false, old, false, true, gr::Adoption::Leave},
      {"cancelled", false, failed, false, true, gr::Adoption::Leave},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gr::adoption(c.page_running, c.snap, now, c.shown, c.file), c.want) << c.what;
}

namespace {

struct VideoRun : ::testing::Test {
  // Has to stay above ops, which is bound to an object inside it; members are initialised in the
  // order they are declared.
  std::unique_ptr<app::Desktop> d = std::make_unique<app::Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  VideoOps& ops = d->get<VideoOps>();

  void SetUp() override {
    i18n::EN = true;
    notice::reset_for_tests();
    // Thirty failing reads, one per interval, take about 0.6 seconds at 20 ms instead of 30
    // seconds at the usual 1000 ms. The setting is global, so TearDown puts it back.
    gr::set_poll_interval_for_tests(std::chrono::milliseconds(20));
    // The catalog is given one installed video model. Its id is also the one the tab test opens.
    data::CatalogModel m;
    m.id = "clip-1";
    m.category = "video";
    auto& c = edit(d->get<app::CatalogOps>());
    c.installed_ids = {m.id};
    c.models = {m};
    // Tab 1 of the media page is the video tab; tab 0 is the image tab.
    d->get<app::SelectionOps>().set_media_sub(1);
  }
  void TearDown() override {
    // The job is cancelled and background work settles first, while the switches and the short
    // poll interval still hold for it.
    if (ops.state().job.running) ops.cancel_video();
    app_test::settle();
    gr::set_poll_interval_for_tests(std::chrono::milliseconds(1000));
    for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
    notice::reset_for_tests();
  }
  void restart_server(std::vector<std::pair<const char*, std::string>> env) {
    // The order matters: a process gets its environment when it starts, so the switches change
    // while the server is down. Those of an earlier call are dropped, and only the ones passed
    // here apply.
    serve::status::stop();
    for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
    for (const auto& [k, v] : env) serve::engine::set_env_var(k, v);
    serve::try_start_serve();
    ASSERT_TRUE(app_test::wait_until(
        [] { return serve::status::health_within(std::chrono::milliseconds(200)); }));
    // Cleared only once the server answers, so the request counts in a test start from zero.
    app_test::clear_double_log();
  }
  void load_plan() {
    ops.ensure_media_plan();
    ASSERT_TRUE(app_test::wait_until([&] { return ops.state().plan.has_value(); }));
    // A failed load fills the plan too, with a message, so having a value is not enough.
    ASSERT_TRUE(std::holds_alternative<VideoPlan>(*ops.state().plan));
  }
  // The spaces and the newline around the default prompt let the body check show that the prompt
  // is trimmed.
  void start(const char* prompt = "  a cat surfing \n") {
    d->input("input-video-prompt")->set_text(prompt);
    ops.start_video();
  }
  // Tells only that the run is over, whether it succeeded, failed or was stopped. False means the
  // wait ran out.
  bool ended() {
    return app_test::wait_until([&] { return !ops.state().job.running; });
  }
  // Empty for a success, which leaves no outcome, and also for a stop, so a comparison with an
  // expected message fails in both cases.
  std::optional<i18n::Message> failure() const {
    const auto& o = ops.state().job.outcome;
    if (!o || !std::holds_alternative<oc::Failed>(*o)) return std::nullopt;
    return std::get<oc::Failed>(*o).message;
  }
};

}  // namespace

TEST_F(VideoRun, run_posts_the_exact_body_polls_and_stores_the_result) {
  restart_server({});
  load_plan();
  EXPECT_EQ(ops.state().chosen_seconds(), 10);
  // Differs from the default of 10, so the "5" in the body can only come from the pick.
  ops.pick_seconds(5);
  start();
  EXPECT_TRUE(ops.state().job.running);
  ASSERT_TRUE(ended());
  EXPECT_FALSE(ops.state().job.outcome);
  EXPECT_FALSE(ops.state().job.remote_id);
  ASSERT_TRUE(ops.state().result);
  EXPECT_EQ(ops.state().result->label, "Double");
  EXPECT_TRUE(std::filesystem::exists(ops.state().result->path));

  const auto calls = job_requests();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].path, "/v1/videos");
  EXPECT_EQ(calls[0].body.dump(),
            R"({"prompt":"a cat surfing","seconds":"5","x_save_to_export":true})");
  // One queued read, three running and one completed make five.
  EXPECT_EQ(count(calls, "GET"), 5u) << "queued, three running reads, completed";
  EXPECT_EQ(count(calls, "DELETE"), 0u);
  // The pre-check ran before the submission, with the notice client set.
  bool checked = false;
  std::ifstream in(app_test::double_log());
  for (std::string line; std::getline(in, line);) {
    const auto j = json::parse(line, nullptr, false);
    if (!j.contains("argv") || j["argv"] != json({"--json", "video", "--plan"})) continue;
    // Loading the plan logs the same arguments earlier, and each match overwrites the flag. The
    // last one therefore decides, which is the pre-check of the run itself.
    checked =
        j["env"]["KELVARN_NOTICE_CLIENT"] == "desktop" && j["env"]["KELVARN_PARENT_PID"].is_null();
  }
  EXPECT_TRUE(checked);
}

TEST_F(VideoRun, failed_reads_end_the_job_only_after_thirty_in_a_row) {
  restart_server({{"ORVALIS_DOUBLE_MEDIA_FAIL_READS", "29"}});
  load_plan();
  start();
  ASSERT_TRUE(ended());
  EXPECT_FALSE(ops.state().job.outcome) << "29 failures, then reads that succeed";
  EXPECT_TRUE(ops.state().result);

  restart_server({{"ORVALIS_DOUBLE_MEDIA_FAIL_READS", "30"}});
  // The plan of the first run is still in the page state, so it isn't loaded again after the
  // restart.
  start();
  ASSERT_TRUE(ended());
  ASSERT_TRUE(failure());
  EXPECT_EQ(failure()->to_text(), "read 30 failed") << "the 30th read's error";
  // The first run had left a result, so this also shows that a new run clears the old one.
  EXPECT_FALSE(ops.state().result);
  // The engine still runs the job: it is asked to cancel it.
  EXPECT_TRUE(app_test::wait_until([] { return count(job_requests(), "DELETE") == 1; }));
}

TEST_F(VideoRun, a_job_the_engine_forgets_fails_at_once) {
  restart_server({{"ORVALIS_DOUBLE_MEDIA_404_AFTER", "2"}});
  load_plan();
  start();
  ASSERT_TRUE(ended());
  EXPECT_EQ(failure(), i18n::Message::tr("cap.gen.err_failed"));
  // Two reads are answered and the third gets the 404, which ends the job without the thirty tries
  // other failed reads are given.
  EXPECT_EQ(count(job_requests(), "GET"), 3u) << "a 404 is not retried";
}

TEST_F(VideoRun, a_stop_during_the_submission_cancels_the_job_once) {
  restart_server({{"ORVALIS_DOUBLE_MEDIA_SUBMIT_DELAY_MS", "1500"}});
  load_plan();
  start();
  // The engine holds the submission (it is logged when it arrives, then answered late).
  ASSERT_TRUE(app_test::wait_until([] { return count(job_requests(), "POST") == 1; }));
  ops.cancel_video();
  // The stop shows on the page at once, although the engine hasn't answered the submission yet.
  EXPECT_EQ(ops.state().job.outcome, app::Outcome{oc::Stopped{}});
  ASSERT_TRUE(app_test::wait_until([] { return count(job_requests(), "DELETE") == 1; }));
  // No read is due and nothing runs in the background: a read of the stopped job would be logged.
  ASSERT_TRUE(app_test::wait_quiet([] { return app::gen_remote::reads_pending() == 0; }));
  const auto calls = job_requests();
  // Counted again after everything is quiet, since the wait above would have passed before a
  // second cancel request arrived.
  EXPECT_EQ(count(calls, "DELETE"), 1u);
  EXPECT_EQ(count(calls, "GET"), 0u) << "a stopped job is never read";
  // The late answer to the submission must neither replace the stop nor set the job running again.
  EXPECT_EQ(ops.state().job.outcome, app::Outcome{oc::Stopped{}});
  EXPECT_FALSE(ops.state().job.running);
}

TEST_F(VideoRun, terms_notice_of_the_pre_check_opens_the_prompt_and_submits_nothing) {
  restart_server({{"ORVALIS_DOUBLE_VIDEO_NOTICE", "1"}});
  load_plan();
  start();
  ASSERT_TRUE(ended());
  const auto& prompt = d->get<app::NoticeOps>().state().prompt;
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->generation, app::GenKind::Video);
  // Waiting for consent ends the run without counting as a failure.
  EXPECT_FALSE(ops.state().job.outcome);
  EXPECT_EQ(count(job_requests(), "POST"), 0u);

  // Agreeing runs the video again, now with consent, and it is submitted.
  d->get<app::NoticeOps>().agree();
  ASSERT_TRUE(ops.state().job.running);
  ASSERT_TRUE(ended());
  EXPECT_TRUE(ops.state().result);
  // The log was not cleared in between, so this one submission covers both runs.
  EXPECT_EQ(count(job_requests(), "POST"), 1u);
}

TEST_F(VideoRun, pre_check_without_a_plan_line_fails_with_the_plan_readers_message) {
  restart_server({});
  load_plan();
  const auto fixtures = app_test::home() / "video-fixtures";
  std::filesystem::create_directories(fixtures);
  std::ofstream(fixtures / "video-plan.json")
      << R"({"type":"error","message":"not enough memory"})";
  // Set after the plan has loaded, so only the pre-check meets the error reply. No server restart
  // is needed because the pre-check starts as a process of its own.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", fixtures.string());
  start();
  ASSERT_TRUE(ended());
  EXPECT_EQ(failure(), i18n::Message::verbatim("not enough memory"));
  EXPECT_EQ(count(job_requests(), "POST"), 0u);
}

TEST_F(VideoRun, a_plan_reply_for_an_older_request_is_dropped) {
  restart_server({});
  ops.ensure_media_plan();
  ASSERT_EQ(ops.state().plan_seq, 1u);
  edit(ops).plan_seq = 2;  // a newer load (or a defaults reload) came in meanwhile
  // Gives the reply to load 1 time to arrive. Without this the check below would pass simply
  // because nothing had come back yet.
  app_test::settle();
  EXPECT_FALSE(ops.state().plan) << "the reply of load 1 is not applied";
  // A fresh load is still accepted, so the raised number doesn't block later replies.
  ops.load_video_plan();
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().plan.has_value(); }));
}

TEST_F(VideoRun, the_video_tab_coming_into_view_loads_a_missing_plan_once) {
  const auto plan_queries = [] {
    size_t n = 0;
    std::ifstream in(app_test::double_log());
    for (std::string line; std::getline(in, line);) {
      const auto j = json::parse(line, nullptr, false);
      if (j.contains("argv") && j["argv"] == json({"--json", "video", "--plan"})) ++n;
    }
    return n;
  };
  // The media page shows its image tab: no plan.
  d->get<app::SelectionOps>().set_media_sub(0);
  d->navigate(nav::Page::Image);
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_FALSE(ops.state().plan);
  app_test::clear_double_log();

  // Opening the video capability from elsewhere (the tray, a model's "Use") while that page shows.
  auto& sel = d->get<app::SelectionOps>();
  sel.open_capability(
      data::domain::Domain::video,
      app::selection::capability_landing(sel.picture(), data::domain::Domain::video, "clip-1"));
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().plan.has_value(); }));
  EXPECT_TRUE(std::holds_alternative<VideoPlan>(*ops.state().plan));
  // Waits for quiet before counting, so that a second query still on its way would show up.
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_EQ(plan_queries(), 1u);

  // Coming back to the page with the video tab selected and no plan asks the engine once.
  d->navigate(nav::Page::Settings);
  ASSERT_TRUE(app_test::wait_quiet());
  // Removed while another page shows, so the return to the media page is what has to notice the
  // gap.
  edit(ops).plan.reset();
  app_test::clear_double_log();
  d->navigate(nav::Page::Image);
  ASSERT_TRUE(app_test::wait_quiet());
  ASSERT_TRUE(ops.state().plan.has_value());
  EXPECT_EQ(plan_queries(), 1u);
}

TEST_F(VideoRun, a_running_job_is_reattached_with_its_age_and_saved_null_is_not) {
  const auto seed = app_test::home() / "media-seed.json";
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  // One job has a null "saved", one is of another kind, and only the last can be taken up by the
  // video page. The temporary stream closes at the end of this statement, so the file is complete
  // before the server starts.
  std::ofstream(seed) << json::array(
      {{{"id", "not-mine"}, {"kind", "video"}, {"status", "running"}, {"saved", nullptr}},
       {{"id", "m-1"}, {"kind", "music"}, {"status", "running"}, {"saved", json::array()}},
       {{"id", "v-old"},
        {"kind", "video"},
        {"status", "running"},
        {"saved", json::array()},
        {"created_at", now - 125}}});
  restart_server({{"ORVALIS_DOUBLE_MEDIA_SEED", seed.string()},
                  {"ORVALIS_DOUBLE_MEDIA_LIFE", "running:1/4:300"}});
  gr::reattach_gen_jobs(*d);
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().job.running; }));
  const auto& job = ops.state().job;
  EXPECT_EQ(job.remote_id, "v-old") << "the job with saved null is skipped";
  ASSERT_TRUE(job.started);
  // The engine gives the creation time on the wall clock, while the page measures on the steady
  // clock. The start must therefore lie about 125 seconds back from now, not at the moment of
  // re-attachment.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - *job.started)
                       .count();
  // One second of slack below 125 allows for times cut to whole seconds, and ten above for the
  // restart and the waits.
  EXPECT_GE(age, 124);
  EXPECT_LE(age, 135);
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().job.view.step.has_value(); }));
  EXPECT_EQ(ops.state().job.view.step->steps, 4u);
  ops.cancel_video();
  EXPECT_TRUE(app_test::wait_until([] {
    for (const auto& c : job_requests())
      if (c.method == "DELETE" && c.path == "/v1/jobs/v-old") return true;
    return false;
  }));
}

TEST_F(VideoRun, reattachment_with_the_engine_down_changes_nothing) {
  serve::status::stop();
  ASSERT_TRUE(app_test::wait_until(
      [] { return !serve::status::health_within(std::chrono::milliseconds(200)); }));
  // An unchanged counter shows that no run was begun, not even one that had already ended by the
  // time of the check.
  const uint64_t counter = ops.state().job.counter;
  gr::reattach_gen_jobs(*d);
  app_test::settle();
  EXPECT_FALSE(ops.state().job.running);
  EXPECT_EQ(ops.state().job.counter, counter);
}

}  // namespace video_test
