// Speech-synthesis rounds against the engine double: the exact job and its text, the result and
// its WAV, the two-stage stop in its four forms, the files a round leaves (none), the save copy
// and the start-up sweep of old job files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/examples/ops.h"
#include "app/speech/ops.h"
#include "app/tts/ops.h"
#include "app/tts/sweep.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "support/private_temp.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
using app::TtsOps;
using app_test::edit;

// Every environment variable these tests use to steer the engine double. One that is set but not
// listed here would stay set for the tests that follow.
const char* const SWITCHES[] = {"ORVALIS_DOUBLE_TERM", "ORVALIS_DOUBLE_JOB_PACE_MS",
                                "ORVALIS_DOUBLE_JOB_SCRIPT", "ORVALIS_DOUBLE_JOB_EXIT"};

// Clears the whole list before applying the new values, so a test states its full setup and
// switches from an earlier call cannot linger. An empty argument is therefore a plain reset.
void set_switches(std::vector<std::pair<const char*, std::string>> env) {
  for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
  for (const auto& [k, v] : env) serve::engine::set_env_var(k, v);
}

// Which files of a round are on disk (other test processes share the temporary folder).
std::vector<std::string> left_of(const app::tts::Round& r) {
  std::vector<std::string> names;
  for (const auto& p : {r.wav, r.out_log, r.err_log})
    if (std::filesystem::exists(p)) names.push_back(p.filename().string());
  return names;
}

// The last logged invocation of a speech job: its arguments and its standard input.
std::pair<std::vector<std::string>, std::string> last_tts_call() {
  // Later matches overwrite `found`, so the last run in the log is returned. If there is none,
  // both halves of the pair are empty.
  std::ifstream in(app_test::double_log());
  std::pair<std::vector<std::string>, std::string> found;
  for (std::string line; std::getline(in, line);) {
    // Parsing with exceptions turned off gives a discarded value for a broken line, which is not
    // an object and so is skipped.
    const auto doc = nlohmann::json::parse(line, nullptr, false);
    if (!doc.is_object() || !doc.contains("argv")) continue;
    const auto argv = doc["argv"].get<std::vector<std::string>>();
    // Speech jobs are called as `--json run ...`, which puts the subcommand at index 1.
    if (argv.size() > 1 && argv[1] == "run") found = {argv, doc.value("stdin", std::string())};
  }
  return found;
}

// Each test gets its own client with default preferences, one installed speech model and a slot
// that points to it. `ops` refers into the object `d` owns, so `d` has to be declared first, and
// `ops` must not be used once `d` is reset.
struct TtsRun : ::testing::Test {
  std::unique_ptr<app::Desktop> d = std::make_unique<app::Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  TtsOps& ops = d->get<TtsOps>();

  void SetUp() override {
    i18n::EN = true;
    set_switches({});
    slot(false, {"en", "zh"});
    data::CatalogModel m;
    m.id = "tts-m";
    m.category = "tts";
    auto& catalog = edit(d->get<app::CatalogOps>());
    catalog.installed_ids = {m.id};
    catalog.models = {m};
    // The spaces around the text are deliberate: the job test expects the engine to receive it
    // trimmed.
    d->input("input-tts-text")->set_text(QStringLiteral("  Hello there  "));
    // Emptied last, so that `last_tts_call` finds only what the test itself started.
    app_test::clear_double_log();
  }
  void TearDown() override {
    // The client is destroyed before anything else, and the switches are cleared only after
    // settling, so they stay unchanged while its leftover work ends.
    d.reset();
    app_test::settle();
    set_switches({});
  }
  // Fills the defaults table as if it had been loaded, with the "tts" ability leading to the "tts"
  // slot and that slot to the model from `SetUp`. Each language code is used for all three members
  // of its entry, since the tests look only at the code.
  void slot(bool own_voice, std::vector<std::string> languages) {
    auto& table = edit(d->get<app::DefaultsOps>()).table;
    data::engine_defaults::SlotPick pick;
    pick.run_id = "tts-m";
    pick.model_installed = true;
    pick.speech_own_voice = own_voice;
    for (const auto& code : languages) pick.speech_languages.push_back({code, code, code});
    table.slots["tts"] = pick;
    table.ability_slots["tts"] = "tts";
    table.loaded = true;
  }
  bool wait_idle() {
    return app_test::wait_until([&] { return !ops.state().running; });
  }
  // True as soon as the slot holds the process. That can be before the job handles signals, so it
  // suits a hard stop; a graceful one needs `wait_progress`.
  bool wait_child() {
    return app_test::wait_until([&] { return ops.slot().occupied(); });
  }
  // The job has written a line, so its signal handling is in place.
  bool wait_progress() {
    return app_test::wait_until([&] { return ops.state().progress.has_value(); });
  }
};

// Voice 1 is passed as male and 0 as female, and a model with its own voice gets no `--voice` at
// all. A chosen language that the slot does not offer is left out instead of being sent to fail.
TEST_F(TtsRun, exact_job_then_result_and_no_log_left) {
  const struct {
    const char* name;
    bool own_voice;
    uint8_t voice;
    std::optional<std::string> language;
    std::vector<std::string> tail;
  } cases[] = {
      {"male, offered language", false, 1, "zh", {"--voice", "male", "--language", "zh"}},
      {"female, language not offered", false, 0, "fr", {"--voice", "female"}},
      {"own voice, automatic", true, 1, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    slot(c.own_voice, {"en", "zh"});
    edit(ops).voice = c.voice;
    edit(ops).language = c.language;
    ops.start();
    ASSERT_TRUE(ops.state().running) << c.name;
    // Copied while the round is still in the state, because its paths are needed after `clear()`
    // to check the disk.
    const auto round = *ops.state().round;
    const auto wav = round.wav;
    ASSERT_TRUE(wait_idle()) << c.name;
    const auto [argv, input] = last_tts_call();
    std::vector<std::string> want{"--json", "run", "tts-m", "-o", wav.string()};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(argv, want) << c.name;
    // The text travels through standard input and does not appear among the arguments.
    EXPECT_EQ(input, "Hello there") << c.name;
    ASSERT_TRUE(ops.state().done) << c.name;
    EXPECT_EQ(ops.state().done->output, wav.string());
    EXPECT_EQ(ops.state().done->segments, 3u);
    EXPECT_FALSE(ops.state().error);
    // Both logs are gone once the round ends, while the WAV stays for playing and saving until
    // `clear()`.
    EXPECT_EQ(left_of(round), std::vector<std::string>{wav.filename().string()}) << c.name;
    ops.clear();
    EXPECT_TRUE(left_of(round).empty()) << c.name;
    EXPECT_TRUE(d->input("input-tts-text")->text().isEmpty());
    // `clear()` also emptied the input box, and the next case would not start with blank text.
    d->input("input-tts-text")->set_text(QStringLiteral("  Hello there  "));
  }
}

// Blank text is ignored without a message, whereas a missing model is reported, since the user has
// to act on it. Neither starts a round.
TEST_F(TtsRun, start_guards) {
  d->input("input-tts-text")->set_text(QStringLiteral("   "));
  ops.start();
  EXPECT_FALSE(ops.state().running);
  EXPECT_FALSE(ops.state().error);
  d->input("input-tts-text")->set_text(QStringLiteral("hi"));
  edit(d->get<app::DefaultsOps>()).table.slots["tts"].run_id.reset();
  ops.start();
  EXPECT_FALSE(ops.state().running);
  EXPECT_EQ(ops.state().error, i18n::Message::tr("cap.tts.no_model"));
  // The example filler leaves the text of a running round alone.
  edit(d->get<app::DefaultsOps>()).table.slots["tts"].run_id = "tts-m";
  ops.start();
  ASSERT_TRUE(ops.state().running);
  d->get<app::ExamplesOps>().fill_tts_example();
  EXPECT_EQ(d->input("input-tts-text")->text(), QStringLiteral("hi"));
  ASSERT_TRUE(wait_idle());
  d->get<app::ExamplesOps>().fill_tts_example();
  EXPECT_NE(d->input("input-tts-text")->text(), QStringLiteral("hi"));
}

// A finished WAV outlives the start of the next round and is deleted by the start after that. With
// three rounds, the first file is still there after the second `start()` and gone after the third.
TEST_F(TtsRun, a_new_round_retires_the_old_wav_until_the_next_pass) {
  ops.start();
  const auto first_round = *ops.state().round;
  ASSERT_TRUE(wait_idle());
  const auto first = ops.state().done->output;
  ops.start();
  EXPECT_TRUE(std::filesystem::exists(first));
  ASSERT_TRUE(wait_idle());
  ops.start();
  EXPECT_FALSE(std::filesystem::exists(first));
  ASSERT_TRUE(wait_idle());
  ops.clear();
  EXPECT_TRUE(left_of(first_round).empty());
}

TEST_F(TtsRun, failed_round_shows_the_engine_text_and_leaves_no_file) {
  const auto script = app_test::home() / "tts-fail.txt";
  // The script holds a "done" line as well as an error, and the job exits with 1. The exit status
  // must win, so no result is shown and the error code picks the message.
  std::ofstream(script) << R"({"type":"done","output":"{wav}"})"
                        << "\n"
                        << R"({"error":{"code":"tts_nothing_to_read","message":"empty"}})"
                        << "\n";
  set_switches({{"ORVALIS_DOUBLE_JOB_SCRIPT", script.string()}, {"ORVALIS_DOUBLE_JOB_EXIT", "1"}});
  ops.start();
  const auto round = *ops.state().round;
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(ops.state().done);
  EXPECT_EQ(ops.state().error, i18n::Message::tr("cli_err.tts_nothing_to_read"));
  // The files are polled for, because `running` turning false does not promise that they have
  // already been removed.
  EXPECT_TRUE(app_test::wait_until([&] { return left_of(round).empty(); }));
}

// The result's path is the one the client chose for the round, whatever path the engine prints.
// `clear()` deletes by that path, so a file named only in the engine's output survives.
TEST_F(TtsRun, engine_named_output_elsewhere_is_never_touched) {
  const auto elsewhere = app_test::home() / "elsewhere.wav";
  std::ofstream(elsewhere) << "keep";
  const auto script = app_test::home() / "tts-elsewhere.txt";
  std::ofstream(script) << R"({"type":"done","output":")" << elsewhere.string()
                        << R"(","seconds":1})"
                        << "\n";
  set_switches({{"ORVALIS_DOUBLE_JOB_SCRIPT", script.string()}});
  ops.start();
  const auto round = *ops.state().round;
  const auto wav = round.wav;
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(ops.state().done);
  EXPECT_EQ(ops.state().done->output, wav.string());
  ops.clear();
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
  EXPECT_TRUE(left_of(round).empty());
}

TEST_F(TtsRun, graceful_stop_keeps_the_stopped_result) {
  // The slow pace keeps the job going long enough for the stop to reach it midway.
  set_switches({{"ORVALIS_DOUBLE_TERM", "stop"}, {"ORVALIS_DOUBLE_JOB_PACE_MS", "400"}});
  ops.start();
  const auto round = *ops.state().round;
  ASSERT_TRUE(wait_progress());
  ops.cancel();
  // The first press only asks: the round stays running, marked as stopping, until the child ends
  // by itself with what it has finished.
  EXPECT_TRUE(ops.state().running);
  EXPECT_TRUE(ops.state().stop_requested);
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(ops.state().done);
  EXPECT_TRUE(ops.state().done->stopped);
  EXPECT_FALSE(ops.state().error);
}

TEST_F(TtsRun, ignored_sigterm_is_killed_after_ten_seconds) {
  set_switches({{"ORVALIS_DOUBLE_TERM", "ignore"}, {"ORVALIS_DOUBLE_JOB_PACE_MS", "1500"}});
  // The test owns the clock and moves it by hand, so the ten seconds of grace pass without real
  // waiting.
  auto now = std::chrono::steady_clock::now();
  ops.set_clock([&now] { return now; });
  ops.start();
  const auto round = *ops.state().round;
  ASSERT_TRUE(wait_progress());
  ops.cancel();
  // Exactly on the limit, which must not trigger the kill yet; the extra millisecond further down
  // is what passes it.
  now += std::chrono::seconds(10);
  // Two checks see the moved clock: a kill sent by the first would end the job before the second.
  const uint64_t ticks = ops.watch_ticks();
  ASSERT_TRUE(
      app_test::wait_until([&] { return ops.watch_ticks() >= ticks + 2 || !ops.state().running; }));
  EXPECT_TRUE(ops.state().running) << "exactly 10 s is not yet enough";
  now += std::chrono::milliseconds(1);
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(ops.state().done);
  // A job killed after a stop request reads as stopped, not as failed.
  EXPECT_EQ(ops.state().error, i18n::Message::tr("cap.tts.stopped"));
  EXPECT_TRUE(app_test::wait_until([&] { return left_of(round).empty(); }));
}

// The second press does not wait for the child: the round is over and the slot free as soon as
// `cancel()` returns. The double would still deliver a stopped result here, so the test also
// checks that it does not reappear in the state.
TEST_F(TtsRun, second_press_is_a_hard_stop_and_later_results_are_dropped) {
  set_switches({{"ORVALIS_DOUBLE_TERM", "stop"}, {"ORVALIS_DOUBLE_JOB_PACE_MS", "400"}});
  ops.start();
  const auto round = *ops.state().round;
  ASSERT_TRUE(wait_child());
  ops.cancel();
  ops.cancel();
  EXPECT_FALSE(ops.state().running);
  EXPECT_EQ(ops.state().error, i18n::Message::tr("cap.tts.stopped"));
  EXPECT_FALSE(ops.slot().occupied());
  // The hard-stopped round's end is reaped and its late result dropped.
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_FALSE(ops.state().done);
  EXPECT_TRUE(app_test::wait_until([&] { return left_of(round).empty(); }));
}

// Cancelling right after `start()` finds an empty slot, with no process to signal yet. A single
// press therefore ends the round at once, and the child that turns up later must neither occupy
// the slot nor deliver a result.
TEST_F(TtsRun, stop_before_the_slot_holds_the_child) {
  set_switches({{"ORVALIS_DOUBLE_JOB_PACE_MS", "400"}});
  ops.start();
  const auto round = *ops.state().round;
  ops.cancel();  // the spawn has not come back yet: straight to the hard stop
  EXPECT_FALSE(ops.state().running);
  EXPECT_EQ(ops.state().error, i18n::Message::tr("cap.tts.stopped"));
  // The spawn comes back and its child goes straight to the reaper.
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_FALSE(ops.slot().occupied());
  EXPECT_FALSE(ops.state().done);
  EXPECT_TRUE(app_test::wait_until([&] { return left_of(round).empty(); }));
}

// A name without an extension gets `.wav`, and one that has an extension is kept as typed, even
// `.mp3`. A missing target folder is not created; the save fails with a message.
TEST_F(TtsRun, save_copy_adds_wav_only_without_extension) {
  ops.start();
  ASSERT_TRUE(wait_idle());
  const auto dir = app_test::home() / "saved";
  std::filesystem::create_directories(dir);
  const std::filesystem::path wav = ops.state().done->output;
  ops.save_to(wav, dir / "talk");
  EXPECT_TRUE(std::filesystem::exists(dir / "talk.wav"));
  // The confirmation goes through the same `error` field as failures, so a set `error` does not by
  // itself mean that something went wrong.
  EXPECT_EQ(ops.state().error,
            i18n::Message::trf("cap.tts.saved", {{"p", (dir / "talk.wav").string()}}));
  ops.save_to(wav, dir / "talk.mp3");
  EXPECT_TRUE(std::filesystem::exists(dir / "talk.mp3"));
  ops.save_to(wav, app_test::home() / "missing-dir" / "x.wav");
  EXPECT_TRUE(ops.state().error->to_text().starts_with("Couldn't save: "));
  ops.clear();
}

// A file goes only if it is a regular file, old enough and named like a swept job file. The cases
// place the age limit somewhere above 23 and at most 48 hours.
TEST(TtsSweep, old_job_files_go_links_folders_and_young_files_stay) {
  const auto dir = app_test::home() / "sweep";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The same clock that file times use, so ages can be computed by plain subtraction.
  const auto now = std::filesystem::file_time_type::clock::now();
  const auto make = [&](const std::string& name, std::chrono::hours age) {
    std::ofstream(dir / name) << "x";
    // The time is set after writing, since writing the content would make the file new again.
    std::filesystem::last_write_time(dir / name, now - age);
  };
  using std::chrono::hours;
  make("orvalis-tts-1-1.wav", hours(48));
  make("orvalis-tts-1-1.out.log", hours(48));
  make("orvalis-tts-2-2.wav", hours(23));
  make("orvalis-duplex-1-1.err.log", hours(48));
  make("orvalis-music-x.in.txt", hours(48));
  make("orvalis-decision-1-1.out.log", hours(48));
  // A modification time in the future gives a negative age, which must count as young.
  make("orvalis-tts-future.wav", hours(-5));
  make("target.wav", hours(48));
  // The link's target is 48 hours old, so a sweep that followed links would take it for an old job
  // file.
  std::filesystem::create_symlink(dir / "target.wav", dir / "orvalis-tts-link.wav");
  std::filesystem::create_directory(dir / "orvalis-tts-dir.wav");
  // The four are the old tts WAV and its log, the duplex log and the music input; the decision log
  // is just as old but its name is not swept.
  EXPECT_EQ(app::tts::sweep_dir(dir, now), 4u);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    left.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"orvalis-decision-1-1.out.log", "orvalis-tts-2-2.wav",
                                            "orvalis-tts-dir.wav", "orvalis-tts-future.wav",
                                            "orvalis-tts-link.wav", "target.wav"}));
}

}  // namespace
