// Live voice: the log tail, a batch of job lines and the redraw it earns, the outcome of a
// finished job, and whole conversations against the engine double (start to Live to Idle, the
// 8 s kill, the microphone refusal, an end before the job was stored, the shutdown).
#include <gtest/gtest.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/duplex/ops.h"
#include "app/duplex/output.h"
#include "app/selection/ops.h"
#include "app_env.h"
#include "common/log.h"
#include "common/log_detail.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "support/private_temp.h"
#include "texts/i18n.h"

namespace duplex_test {

namespace {

using namespace vestral_desktop;
using app::DuplexOps;
using app::DuplexPhase;
using app::duplex::Tail;
using app_test::edit;

// The stream is a temporary, so the bytes are flushed and the file closed when the statement ends,
// and the next read sees them. Binary mode keeps line endings as given. A missing file is created.
void append(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

TEST(DuplexTail, follows_a_growing_log) {
  const auto log = app_test::home() / "tail.out.log";
  std::filesystem::remove(log);
  // The tail is made before its file exists, as a conversation may be watched before its job has
  // written anything.
  Tail tail(log);
  EXPECT_TRUE(tail.read_new().empty()) << "a missing file gives nothing";
  // The steps build on one another and cannot be reordered. The "c" left over by the third step is
  // finished by the line ending that opens the fourth, so "c" comes out there together with "d",
  // and the blank lines between them vanish.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> want;
  } steps[] = {
      {"first half of a line waits", "{\"type\":\"te", {}},
      {"its second half brings it", "xt\"}\n", {"{\"type\":\"text\"}"}},
      {"three lines, the last unfinished", "a\nb\nc", {"a", "b"}},
      {"CRLF and blank lines", "\r\n  \n\nd\r\n", {"c", "d"}},
      {"invalid UTF-8 replaced", "x\xff y\n", {"x\xEF\xBF\xBD y"}},
  };
  for (const auto& s : steps) {
    append(log, s.bytes);
    EXPECT_EQ(tail.read_new(), s.want) << s.name;
  }
}

// A line past the bound is dropped whole, whether it comes in one read or over many polls; the
// lines around it still come through.
TEST(DuplexTail, drops_a_line_past_the_bound) {
  const auto log = app_test::home() / "tail-long.out.log";
  std::filesystem::remove(log);
  Tail tail(log);
  // Six such pieces make one and a half times MAX_LINE, so the bound is crossed in the middle of
  // the polls and further pieces arrive after it.
  const std::string piece(Tail::MAX_LINE / 4, 'x');
  append(log, "a\n{\"type\":\"text\",\"text\":\"");
  EXPECT_EQ(tail.read_new(), std::vector<std::string>{"a"});
  for (int i = 0; i < 6; ++i) {
    append(log, piece);
    EXPECT_TRUE(tail.read_new().empty());
  }
  // The first bytes end the oversized line, and "b" right behind it must come through. The line of
  // MAX_LINE + 1 bytes then tests the other way, a line too long within a single read.
  append(log, "\"}\nb\n" + std::string(Tail::MAX_LINE + 1, 'y') + "\nc\n");
  EXPECT_EQ(tail.read_new(), (std::vector<std::string>{"b", "c"}));
  // A later read must work as usual, so dropping a line may not leave the tail in a skipping
  // state.
  append(log, "d\n");
  EXPECT_EQ(tail.read_new(), std::vector<std::string>{"d"});
}

TEST(DuplexApply, levels_phase_text_and_the_redraw_decision) {
  using app::duplex::apply_lines;
  // The time is passed in, so a fixed start is enough and the eight seconds below cost no waiting.
  const auto now = app::DuplexState::Instant{};
  app::DuplexState s;
  s.phase = DuplexPhase::Loading;
  // Levels are held within 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. A level alone does not make
  // the conversation live.
  auto r = apply_lines(s, {R"({"type":"level","mic":1.7,"model":-0.2})"}, now);
  EXPECT_EQ(s.mic_level, 1.0);
  EXPECT_EQ(s.model_level, 0.0);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(s.phase, DuplexPhase::Loading);
  // One batch may mix kinds. The text parts are joined in order, the line that is no JSON is
  // passed over without stopping the rest, and session.started moves Loading to Live.
  r = apply_lines(s,
                  {R"({"type":"text","text":"a"})", "not json", R"({"type":"text","text":"b"})",
                   R"({"type":"session.started"})", R"({"type":"level","mic":1})"},
                  now);
  EXPECT_EQ(s.transcript, "ab");
  EXPECT_EQ(s.phase, DuplexPhase::Live);
  EXPECT_TRUE(r.changed);
  // A redraw is earned by a visible difference, not by a new number. The third row stays on the
  // same meter step, so its redraw comes from the model's level passing 0.01: 0.01 itself still
  // counts as listening, 0.011 as speaking.
  const struct {
    double mic_before, mic_after, model_before, model_after;
    bool changed;
  } cases[] = {
      {0.25, 0.26, 0, 0, false},  // meter step stays 5
      {0.25, 0.36, 0, 0, true},   // step 5 to 6
      {0, 0, 0.01, 0.011, true},  // listening to speaking
      {0, 0, 0.011, 0.012, false},
  };
  for (const auto& c : cases) {
    // The levels are written straight into the state so that each row starts from its own values
    // and not from the previous row's result.
    s.mic_level = c.mic_before;
    s.model_level = c.model_before;
    const std::string line = "{\"type\":\"level\",\"mic\":" + std::to_string(c.mic_after) +
                             ",\"model\":" + std::to_string(c.model_after) + "}";
    EXPECT_EQ(apply_lines(s, {line}, now).changed, c.changed) << line;
  }
  // The steps are finer at low levels so that quiet speech still moves the meter. The values fit
  // ten times the square root, cut to a whole number: 0.25 gives 5, 0.04 gives 2 and 0.5 gives 7.
  EXPECT_EQ(app::duplex::level_bucket(0.25), 5);
  EXPECT_EQ(app::duplex::level_bucket(0.04), 2);
  EXPECT_EQ(app::duplex::level_bucket(0.5), 7);
  // A start message that arrives after the user asked to end must not bring the conversation back
  // to Live.
  s.phase = DuplexPhase::Ending;
  s.end_requested_at = now;
  EXPECT_FALSE(
      apply_lines(s, {R"({"type":"session.started"})"}, now + std::chrono::seconds(8)).overdue);
  EXPECT_EQ(s.phase, DuplexPhase::Ending);
  // Overdue means strictly more than 8 s: 8000 ms is in time, 8001 ms is not. It is judged even
  // when no new line came, since a job that hangs writes none.
  EXPECT_TRUE(apply_lines(s, {}, now + std::chrono::milliseconds(8001)).overdue);
}

TEST(DuplexOutcome, by_exit_and_envelope) {
  i18n::EN = true;
  const auto failed = i18n::Message::tr("cap.duplex.failed");
  // Success needs both a clean exit and a done line; either one alone gives the general failure. A
  // known error code gets its own text, an unmapped one the general text, and only mic_denied
  // raises the flag for a refused microphone; a lost microphone does not.
  const struct {
    const char* name;
    bool clean;
    std::string out;
    std::optional<i18n::Message> error;
    bool mic_denied;
  } cases[] = {
      {"clean with done", true, "{\"type\":\"text\",\"text\":\"x\"}\n{\"type\":\"done\"}\n",
       std::nullopt, false},
      {"clean without done", true, "{\"type\":\"text\",\"text\":\"x\"}\n", failed, false},
      {"done counts only after a clean exit", false, "{\"type\":\"done\"}\n", failed, false},
      {"microphone refused", false, R"({"error":{"code":"mic_denied","message":"no"}})",
       i18n::Message::tr("cli_err.mic_denied"), true},
      {"microphone lost", false, R"({"error":{"code":"mic_lost"}})",
       i18n::Message::tr("cli_err.mic_lost"), false},
      {"unmapped code", false, R"({"error":{"code":"weird"}})", failed, false},
      {"string error after the object", false,
       "{\"error\":{\"code\":\"duplex_busy\"}}\n{\"error\":\"mic_lost\"}\n",
       i18n::Message::tr("cli_err.duplex_busy"), false},
  };
  const auto out = app_test::home() / "o.out.log";
  const auto err = app_test::home() / "o.err.log";
  for (const auto& c : cases) {
    // Both files are written anew in each round because outcome_note removes them, which the end
    // of the loop checks.
    std::ofstream(out, std::ios::binary) << c.out;
    // Each case has this error text, yet no expected outcome mentions it: the words come from the
    // output file.
    std::ofstream(err, std::ios::binary) << "Error: something\n\n";
    const auto got = app::duplex::outcome_note(out, err, c.clean);
    EXPECT_EQ(got.error, c.error) << c.name;
    EXPECT_EQ(got.mic_denied, c.mic_denied) << c.name;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(err)) << c.name;
  }
}

// A switch used by a test in this group has to be listed here, or set_switches would not clear it
// and it would carry over into later conversations.
const char* const SWITCHES[] = {"ORVALIS_DOUBLE_DUPLEX_END", "ORVALIS_DOUBLE_JOB_PACE_MS",
                                "ORVALIS_DOUBLE_JOB_SCRIPT", "ORVALIS_DOUBLE_JOB_EXIT"};

// Everything listed is cleared before the given pairs are set, so a call states the complete set
// and an empty list means the double's default behaviour.
void set_switches(std::vector<std::pair<const char*, std::string>> env) {
  for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
  for (const auto& [k, v] : env) serve::engine::set_env_var(k, v);
}

// Whether a conversation's logs are gone (other test processes share the temporary folder).
bool gone(const std::pair<std::filesystem::path, std::filesystem::path>& logs) {
  return !std::filesystem::exists(logs.first) && !std::filesystem::exists(logs.second);
}

struct DuplexRun : ::testing::Test {
  std::unique_ptr<app::Desktop> d = std::make_unique<app::Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  // This refers into the Desktop, so d has to be declared above it, and ops must not be used once
  // d has been reset.
  DuplexOps& ops = d->get<DuplexOps>();

  void SetUp() override {
    i18n::EN = true;
    set_switches({});
    // A conversation finds its model through this table: the ability "duplex" leads to the slot
    // "duplex", and the slot's pick names duplex-m. The catalog below has to list the same id as
    // installed, so that both sources agree.
    auto& table = edit(d->get<app::DefaultsOps>()).table;
    data::engine_defaults::SlotPick pick;
    pick.run_id = "duplex-m";
    pick.model_installed = true;
    table.slots["duplex"] = pick;
    table.ability_slots["duplex"] = "duplex";
    table.loaded = true;
    data::CatalogModel m;
    m.id = "duplex-m";
    m.category = "duplex";
    auto& catalog = edit(d->get<app::CatalogOps>());
    catalog.installed_ids = {m.id};
    catalog.models = {m};
  }
  // The switches are cleared last, after the Desktop is gone and its work has settled, so that a
  // job still starting does not run under changed settings.
  void TearDown() override {
    d.reset();
    app_test::settle();
    set_switches({});
  }
  bool wait_phase(DuplexPhase p) {
    return app_test::wait_until([&] { return ops.state().phase == p; });
  }
};

TEST_F(DuplexRun, loading_live_end_idle_with_transcript_and_no_log_left) {
  ops.start();
  // A copy, so the two paths can still be checked once the conversation is over.
  const auto logs = ops.state().logs;
  EXPECT_EQ(ops.state().phase, DuplexPhase::Loading);
  ASSERT_TRUE(wait_phase(DuplexPhase::Live));
  ASSERT_TRUE(
      app_test::wait_until([&] { return ops.state().transcript == "Hello, how are you?"; }));
  ops.start();  // ignored while a conversation runs
  // The first request is accepted and moves the phase at once; a repeat while ending returns false
  // and changes nothing.
  EXPECT_TRUE(ops.request_end());
  EXPECT_EQ(ops.state().phase, DuplexPhase::Ending);
  EXPECT_FALSE(ops.request_end());
  ASSERT_TRUE(wait_phase(DuplexPhase::Idle));
  EXPECT_FALSE(ops.state().error);
  // The transcript outlives the conversation, so the user can still read it when the page is idle
  // again.
  EXPECT_EQ(ops.state().transcript, "Hello, how are you?");
  EXPECT_TRUE(logs && gone(*logs));
  // The double logs its invocation with the input it got once it has ended.
  const auto calls = app_test::double_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "--json run duplex-m --mic"), calls.end());
}

TEST_F(DuplexRun, an_ignored_end_is_killed_after_eight_seconds_without_an_error) {
  // The double ignores the end, so only the time limit can finish this conversation.
  set_switches({{"ORVALIS_DOUBLE_DUPLEX_END", "ignore"}});
  // The clock stands still unless the test moves it, which makes the limit exact and spares eight
  // real seconds.
  auto now = std::chrono::steady_clock::now();
  // Each pass over the job's output reads the clock once to judge the end overdue.
  int reads = 0;
  ops.set_clock([&now, &reads] {
    ++reads;
    return now;
  });
  ops.start();
  const auto logs = ops.state().logs;
  ASSERT_TRUE(wait_phase(DuplexPhase::Live));
  ASSERT_TRUE(ops.request_end());
  now += std::chrono::seconds(8);
  // Several passes judged it at exactly 8 s, and a kill one of them sent has had its effect.
  const int judged = reads;
  // Waiting for further reads proves that the overdue check really ran at the new time; without it
  // the phase could still be Ending merely because nothing had looked yet.
  ASSERT_TRUE(app_test::wait_until([&] { return reads >= judged + 3; }));
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_EQ(ops.state().phase, DuplexPhase::Ending) << "exactly 8 s is not yet overdue";
  // One millisecond more makes 8001 ms, the first value past the limit.
  now += std::chrono::milliseconds(1);
  ASSERT_TRUE(wait_phase(DuplexPhase::Idle));
  // The kill follows the user's own wish to end, so it does not count as a failure.
  EXPECT_FALSE(ops.state().error);
  EXPECT_TRUE(logs && gone(*logs));
}

TEST_F(DuplexRun, microphone_refusal_and_a_clean_exit_without_done) {
  const auto script = app_test::home() / "duplex-denied.txt";
  std::ofstream(script) << R"({"error":{"code":"mic_denied","message":"denied"}})"
                        << "\n";
  set_switches({{"ORVALIS_DOUBLE_JOB_SCRIPT", script.string()},
                {"ORVALIS_DOUBLE_DUPLEX_END", "exit"},
                {"ORVALIS_DOUBLE_JOB_EXIT", "1"}});
  ops.start();
  // The wait is on the error, since that is what tells the finished attempt from a page that was
  // idle all along.
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().error.has_value(); }));
  EXPECT_EQ(ops.state().phase, DuplexPhase::Idle);
  EXPECT_EQ(ops.state().error, i18n::Message::tr("cli_err.mic_denied"));
  EXPECT_TRUE(ops.state().mic_denied);

  // After End, a clean exit that never said "done" is still a failure.
  const auto quiet = app_test::home() / "duplex-quiet.txt";
  std::ofstream(quiet) << R"({"type":"session.started"})"
                       << "\n"
                       << R"({"type":"level","mic":0.1,"model":0})"
                       << "\n"
                       << R"({"type":"level","mic":0.2,"model":0})"
                       << "\n";
  // No exit status is given, and set_switches has cleared the earlier 1, so this run does not
  // repeat the failing exit. The pace of 400 ms per line leaves time to see Live and to ask for
  // the end before the script runs out.
  set_switches({{"ORVALIS_DOUBLE_JOB_SCRIPT", quiet.string()},
                {"ORVALIS_DOUBLE_DUPLEX_END", "exit"},
                {"ORVALIS_DOUBLE_JOB_PACE_MS", "400"}});
  ops.start();
  const auto logs = ops.state().logs;
  ASSERT_TRUE(wait_phase(DuplexPhase::Live));
  // The refusal from the first half must be gone: a new start clears the old error.
  EXPECT_FALSE(ops.state().error);
  ops.request_end();
  ASSERT_TRUE(wait_phase(DuplexPhase::Idle));
  EXPECT_EQ(ops.state().error, i18n::Message::tr("cap.duplex.failed"));
  EXPECT_FALSE(ops.state().mic_denied);
}

// The lines the "duplex" target writes while it lives, as the log file gets them: text lines, or
// JSON lines with the log's JSON switch.
class DuplexLogLines {
 public:
  // The extra sink joins the logger's first sink, which has to be the distributing one for the
  // cast to work. It gets the same formatter as the real log, so the lines compared are those a
  // log file would hold.
  explicit DuplexLogLines(bool json)
      : fan_out_(std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(
            kelvarn_common::log::logger("duplex")->sinks().at(0))),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_formatter(json ? kelvarn_common::log::json_formatter()
                              : kelvarn_common::log::text_formatter());
    fan_out_->add_sink(sink_);
  }
  // The sink writes into out_, so it has to leave the logger before the members are destroyed.
  ~DuplexLogLines() { fan_out_->remove_sink(sink_); }
  DuplexLogLines(const DuplexLogLines&) = delete;
  DuplexLogLines& operator=(const DuplexLogLines&) = delete;
  // The distributing sink may carry records of other targets, so lines are picked by target: "
  // duplex: " in the text form, the quoted name in the JSON form.
  std::vector<std::string> lines() {
    sink_->flush();
    std::vector<std::string> out;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);)
      if (line.find(" duplex: ") != std::string::npos ||
          line.find("\"duplex\"") != std::string::npos)
        out.push_back(line);
    return out;
  }

 private:
  // Declared first because members are initialised in this order and sink_ is built on this
  // stream.
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// A conversation that ends in an error leaves one warning whose code and detail are fields of the
// record beside its message, not words inside it: a reader of the JSON log finds them by name, and
// a detail that looks like a field or holds quotes cannot pass for one in the text line.
TEST_F(DuplexRun, a_failed_conversation_logs_its_code_and_detail_as_fields) {
  // The detail holds quotes and a piece that looks like a field, the two things that would break a
  // line put together by plain joining.
  const std::string said = R"(headset "Studio 2" left code=forged)";
  const auto script = app_test::home() / "duplex-lost.txt";
  std::ofstream(script)
      << nlohmann::json{{"error", {{"code", "mic_lost"}, {"message", said}}}}.dump() << "\n";
  struct Case {
    const char* name;
    bool json;
  } cases[] = {{"json", true}, {"text", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_switches({{"ORVALIS_DOUBLE_JOB_SCRIPT", script.string()},
                  {"ORVALIS_DOUBLE_DUPLEX_END", "exit"},
                  {"ORVALIS_DOUBLE_JOB_EXIT", "1"}});
    // The capture is made before the start and anew in each round, so it holds the lines of one
    // conversation in one format.
    DuplexLogLines log(c.json);
    ops.start();
    // The second round begins with the first round's error in the state, so this wait relies on
    // start having cleared it.
    ASSERT_TRUE(app_test::wait_until([&] { return ops.state().error.has_value(); }));
    ASSERT_TRUE(wait_phase(DuplexPhase::Idle));
    EXPECT_EQ(ops.state().error, i18n::Message::tr("cli_err.mic_lost"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << "one warning for the conversation";
    if (c.json) {
      const auto record = nlohmann::json::parse(lines[0]);
      EXPECT_EQ(record["target"], "duplex");
      EXPECT_EQ(record["level"], "WARN");
      // The whole object is compared, so an additional field would fail as well as a missing one.
      EXPECT_EQ(record["fields"],
                (nlohmann::json{
                    {"message", "全双工这一场没有正常结束"}, {"code", "mic_lost"}, {"said", said}}))
          << lines[0];
    } else {
      // Only the end is compared, since what stands before the target varies from run to run. The
      // inner quotes are escaped, so the forged code stays inside the value of said.
      EXPECT_TRUE(lines[0].ends_with(
          R"( duplex: 全双工这一场没有正常结束 code="mic_lost" said="headset \"Studio 2\" left code=forged")"))
          << lines[0];
    }
  }
}

TEST_F(DuplexRun, end_before_the_job_is_stored_kills_it_at_once) {
  // There is deliberately no wait between start and the request, so the end arrives while the job
  // is not yet stored.
  ops.start();
  const auto logs = ops.state().logs;
  EXPECT_TRUE(ops.request_end());  // no input yet: nothing is written
  EXPECT_EQ(ops.state().phase, DuplexPhase::Ending);
  ASSERT_TRUE(wait_phase(DuplexPhase::Idle));
  EXPECT_FALSE(ops.state().error);
  EXPECT_FALSE(ops.slot().occupied());
  // The logs may go a little after the phase is back to Idle, so their removal is waited for here.
  EXPECT_TRUE(app_test::wait_until([&] { return logs && gone(*logs); }));
}

TEST_F(DuplexRun, opening_another_voice_capability_ends_a_live_conversation) {
  auto& sel = d->get<app::SelectionOps>();
  ops.start();
  ASSERT_TRUE(wait_phase(DuplexPhase::Live));
  sel.open_capability(data::domain::Domain::duplex, {});
  EXPECT_EQ(ops.state().phase, DuplexPhase::Live) << "its own tab never ends it";
  for (const auto cap : {data::domain::Domain::tts, data::domain::Domain::asr}) {
    // The first pass finds the conversation still Live. The second finds it ended by the first, so
    // a new one is started for the other capability to end.
    if (ops.state().phase == DuplexPhase::Idle) {
      ops.start();
      ASSERT_TRUE(wait_phase(DuplexPhase::Live));
    }
    sel.open_capability(cap, {});
    EXPECT_EQ(ops.state().phase, DuplexPhase::Ending) << data::domain::name(cap);
    ASSERT_TRUE(wait_phase(DuplexPhase::Idle));
    EXPECT_FALSE(ops.state().error);
  }
}

TEST_F(DuplexRun, no_slot_names_the_missing_default_and_shutdown_cleans_up) {
  // The slot stays but names no model, so start must fail on the spot: the error is there without
  // any wait and the phase does not leave Idle.
  edit(d->get<app::DefaultsOps>()).table.slots["duplex"].run_id.reset();
  ops.start();
  EXPECT_EQ(ops.state().phase, DuplexPhase::Idle);
  EXPECT_EQ(ops.state().error, i18n::Message::tr("cap.duplex.no_model"));
  edit(d->get<app::DefaultsOps>()).table.slots["duplex"].run_id = "duplex-m";
  ops.start();
  // Taken before the Desktop is destroyed, since ops may not be touched afterwards.
  const auto logs = ops.state().logs;
  ASSERT_TRUE(wait_phase(DuplexPhase::Live));
  EXPECT_FALSE(ops.state().error);
  d.reset();  // the drop shuts the conversation down
  // There is no wait here, so the shutdown has to remove the logs before the destructor returns.
  EXPECT_TRUE(logs && gone(*logs));
}

}  // namespace

}  // namespace duplex_test
