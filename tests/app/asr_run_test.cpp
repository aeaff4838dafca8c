// A single-file transcription against the engine double: segments transcribed and applied, a
// failing segment's line, speakers separated, the run recorded in the history.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/asr/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/history.h"
#include "app/core/desktop.h"
#include "app/ocr/ops.h"
#include "app_env.h"
#include "audio/fixtures.h"
#include "audio/wav.h"
#include "prefs/config.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
using app::AsrOps;
using app_test::edit;

const char* const SWITCHES[] = {"ORVALIS_DOUBLE_ASR_SCRIPT",     "ORVALIS_DOUBLE_ASR_BODY_DIR",
                                "ORVALIS_DOUBLE_DIARIZE_STATUS", "ORVALIS_DOUBLE_DIARIZE_HOLD",
                                "ORVALIS_DOUBLE_SCHED_JSON",     "ORVALIS_DOUBLE_SCHED_EXIT"};

void restart_server(std::vector<std::pair<const char*, std::string>> env) {
  serve::status::stop();
  for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
  for (const auto& [k, v] : env) serve::engine::set_env_var(k, v);
  serve::try_start_serve();
  ASSERT_TRUE(app_test::wait_until(
      [] { return serve::status::health_within(std::chrono::milliseconds(200)); }));
}

// Ends the double's server at once, as a crash would: a request it holds open fails now.
void kill_server() {
  std::ifstream in(app_test::home() / ".orvalis" / "double-serve.json");
  const auto state = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(state.is_object() && state.contains("pid"));
  const pid_t pid = state["pid"].get<pid_t>();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(app_test::wait_until([&] { return ::kill(pid, 0) != 0; }));
}

struct AsrFileRun : ::testing::Test {
  std::unique_ptr<app::Desktop> d = std::make_unique<app::Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  AsrOps& ops = d->get<AsrOps>();

  void SetUp() override {
    i18n::EN = true;
    data::CatalogModel m;
    m.id = "asr-x";
    m.category = "asr";
    m.diarization = true;
    auto& catalog = edit(d->get<app::CatalogOps>());
    catalog.installed_ids = {m.id};
    catalog.models = {m};
  }
  void TearDown() override {
    app_test::settle();
    for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
  }
  // `seconds` of quiet 16 kHz audio.
  std::filesystem::path wav(double seconds) {
    const auto path = app_test::home() / "talk.final.wav";
    const auto bytes =
        *kelvarn_audio::wav::to_wav(std::vector<int16_t>(size_t(seconds * 16000)), 16000);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
};

}  // namespace

TEST_F(AsrFileRun, segments_speakers_and_history) {
  const auto script = app_test::home() / "asr-script.txt";
  std::ofstream(script) << R"(200 {"text":"one","words":[{"word":"one","start":0,"end":1}]})"
                        << "\n"
                        << R"(500 {"error":{"code":"internal","message":"boom"}})"
                        << "\n"
                        << R"(200 {"text":"three","words":[{"word":"three","start":0,"end":1}]})"
                        << "\n";
  restart_server({{"ORVALIS_DOUBLE_ASR_SCRIPT", script.string()}});
  const size_t before = history::list({"asr"}, 500).sessions.size();
  ops.transcribe_file(wav(200));
  ASSERT_TRUE(
      app_test::wait_until([&] { return !ops.state().busy && !ops.state().diarizing; }, 60000));
  const auto& s = ops.state();
  EXPECT_EQ(s.file, "talk.final.wav");
  ASSERT_EQ(s.paragraphs.size(), 3u);
  EXPECT_EQ(s.paragraphs[0].second, "one");
  EXPECT_EQ(s.paragraphs[1].second.rfind("[第2段 转写失败：", 0), 0u) << s.paragraphs[1].second;
  EXPECT_EQ(s.paragraphs[2].second, "three");
  EXPECT_GT(s.paragraphs[1].first, 0.f);
  EXPECT_EQ(s.done, 3u);
  EXPECT_EQ(s.speakers.size(), 2u) << "the double's two speakers";
  EXPECT_TRUE(app_test::wait_until(
      [&] { return history::list({"asr"}, 500).sessions.size() == before + 1; }));
}

// A file the decoder cannot open ends the run with the decoder's words after the warning sign;
// a file that breaks off part-way keeps what was heard before the break, and the error line says
// only that it broke off.
TEST_F(AsrFileRun, a_file_that_cannot_be_read_whole_says_so_after_the_warning_sign) {
  restart_server({});
  const auto junk = app_test::home() / "notes.wav";
  std::ofstream(junk) << "these are words, not sound";
  ops.transcribe_file(junk);
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().busy; }));
  ASSERT_TRUE(ops.state().error);
  const std::string opened = ops.state().error->to_text();
  EXPECT_TRUE(opened.starts_with("\u26A0 ")) << opened;
  EXPECT_GT(opened.size(), std::string_view("\u26A0 ").size()) << "the decoder's words follow";
  EXPECT_TRUE(ops.state().paragraphs.empty());

  const auto tone = app_test::home() / "tone.wav";
  const auto flac = app_test::home() / "tone.flac";
  audio_test::write_wav(tone, audio_test::sine(44100, 1, 3.0), 44100);
  audio_test::ffmpeg(tone, flac, {});
  auto bytes = audio_test::read_file(flac);
  bytes.resize(bytes.size() / 2);
  const auto cut = app_test::home() / "cut.flac";
  audio_test::write_file(cut, bytes);
  ops.transcribe_file(cut);
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().file == "cut.flac"; }));
  ASSERT_TRUE(
      app_test::wait_until([&] { return !ops.state().busy && !ops.state().diarizing; }, 60000));
  ASSERT_TRUE(ops.state().error);
  EXPECT_EQ(ops.state().error->to_text(), "\u26A0 音频解码中途失败，以上为有效前缀。");
  EXPECT_FALSE(ops.state().paragraphs.empty()) << "what was heard before the break stays";
}

// Answers that come after the run stopped being current change nothing: a segment request held
// open when the user stops, the speakers of a run stopped while they were separated (the run is
// still in the history), and the speakers of a run that a newer run replaced.
TEST_F(AsrFileRun, late_answers_of_a_stopped_or_replaced_run_change_nothing) {
  const auto bodies = app_test::home() / "asr-late-bodies";
  std::filesystem::remove_all(bodies);
  std::filesystem::create_directories(bodies);
  const auto script = app_test::home() / "asr-late-script.txt";
  std::ofstream(script) << R"(200 {"text":"one","words":[{"word":"one","start":0,"end":1}]})"
                        << "\n!stall\n";
  restart_server({{"ORVALIS_DOUBLE_ASR_SCRIPT", script.string()},
                  {"ORVALIS_DOUBLE_ASR_BODY_DIR", bodies.string()}});
  const auto recorded = [] { return history::list({"asr"}, 500).sessions.size(); };
  const size_t before = recorded();
  ops.transcribe_file(wav(200));
  ASSERT_TRUE(app_test::wait_until([&] {
    return ops.state().done == 1 && std::filesystem::exists(bodies / "transcriptions-1.body");
  })) << "the second segment's request is held open";
  ops.stop();
  EXPECT_FALSE(ops.state().busy);
  // The held request fails once the engine is gone at once; its failure is not the page's any more.
  kill_server();
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_EQ(ops.state().done, 1u);
  ASSERT_EQ(ops.state().paragraphs.size(), 1u) << "no failure line for the dropped segment";
  EXPECT_EQ(ops.state().paragraphs[0].second, "one");
  EXPECT_FALSE(ops.state().error);
  EXPECT_FALSE(ops.state().diarizing);
  EXPECT_TRUE(ops.state().speakers.empty());
  EXPECT_FALSE(std::filesystem::exists(bodies / "transcriptions-2.body"))
      << "no segment is sent after the stop";
  EXPECT_EQ(recorded(), before) << "a run stopped in its pass is not recorded";

  const auto release = app_test::home() / "asr-late-release";
  std::filesystem::remove(release);
  restart_server({{"ORVALIS_DOUBLE_DIARIZE_HOLD", release.string()}});
  const auto separating = [&] { return !ops.state().busy && ops.state().diarizing; };
  const auto answer_held_speakers = [&] {
    std::ofstream(release) << "go";
    ASSERT_TRUE(app_test::wait_until([&] { return !std::filesystem::exists(release); }));
    ASSERT_TRUE(app_test::wait_quiet());
  };

  ops.transcribe_file(wav(20));
  ASSERT_TRUE(app_test::wait_until(separating));
  ops.stop();
  EXPECT_FALSE(ops.state().diarizing) << "stopped at once";
  EXPECT_TRUE(app_test::wait_until([&] { return recorded() == before + 1; }))
      << "a run stopped while its speakers are separated is recorded";
  answer_held_speakers();
  EXPECT_TRUE(ops.state().speakers.empty());
  EXPECT_FALSE(ops.state().diar_error);
  EXPECT_FALSE(ops.state().diarizing);

  ops.transcribe_file(wav(20));
  ASSERT_TRUE(app_test::wait_until(separating));
  // A newer run begins (on a file that cannot be read) while the speakers are still held.
  const auto junk = app_test::home() / "asr-late-junk.wav";
  std::ofstream(junk) << "no sound in here";
  ops.transcribe_file(junk);
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().error.has_value(); }));
  answer_held_speakers();
  EXPECT_TRUE(ops.state().speakers.empty()) << "the replaced run's speakers are dropped";
  EXPECT_FALSE(ops.state().diarizing);
  EXPECT_EQ(ops.state().file, "asr-late-junk.wav");
}

// A run that asks for word times fetches the model's missing companion aligner beside it and does
// not wait for it; with the aligner installed nothing is fetched.
TEST_F(AsrFileRun, a_missing_aligner_is_fetched_beside_the_run) {
  restart_server({});
  data::CatalogModel aligner;
  aligner.id = "aligner-x";
  aligner.companion = aligner.ready = true;
  aligner.enhances = {"FAM"};
  auto& catalog = edit(d->get<app::CatalogOps>());
  catalog.models[0].family = "fam";
  catalog.models.push_back(aligner);
  const auto fetched = [] {
    for (const auto& c : app_test::double_calls())
      if (c.find("download") != std::string::npos && c.find("aligner-x") != std::string::npos)
        return true;
    return false;
  };
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "aligner installed" : "aligner missing");
    catalog.installed_ids = {"asr-x"};
    if (installed) catalog.installed_ids.insert("aligner-x");
    app_test::clear_double_log();
    ops.transcribe_file(wav(20));
    ASSERT_TRUE(ops.state().busy) << "the run does not wait for the aligner";
    ASSERT_TRUE(
        app_test::wait_until([&] { return !ops.state().busy && !ops.state().diarizing; }, 60000));
    EXPECT_EQ(ops.state().paragraphs.size(), 1u);
    if (installed) {
      ASSERT_TRUE(app_test::wait_quiet());
      EXPECT_FALSE(fetched());
    } else {
      EXPECT_TRUE(app_test::wait_until(fetched)) << "no download of the aligner";
    }
  }
}

TEST_F(AsrFileRun, a_running_ocr_request_goes_first) {
  restart_server({});
  edit(d->get<app::OcrOps>()).busy = true;
  ops.transcribe_file(wav(20));
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().file == "talk.final.wav"; }));
  // The run has looked at the OCR run's flag and held back several times over.
  ASSERT_TRUE(app_test::wait_until([&] { return ops.ocr_waits() >= 4 || ops.state().done > 0; }));
  EXPECT_EQ(ops.state().done, 0u) << "no segment is sent while the OCR run works";
  EXPECT_TRUE(ops.state().busy);
  edit(d->get<app::OcrOps>()).busy = false;
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().busy; }));
  EXPECT_EQ(ops.state().done, 1u);
  ASSERT_EQ(ops.state().paragraphs.size(), 1u);
  EXPECT_EQ(ops.state().paragraphs[0].first, 0.f);
}

namespace {

size_t sched_calls() {
  size_t n = 0;
  for (const auto& c : app_test::double_calls()) n += c == "serve sched --json";
  return n;
}

}  // namespace

TEST_F(AsrFileRun, scheduler_poll_follows_the_busy_runs) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_SCHED_JSON",
                             R"({"queue_len":3,"current":{"ability":"asr"},"running":true})");
  app_test::clear_double_log();
  edit(ops).busy = true;
  ops.start_sched_poll();
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().sched_snapshot.has_value(); }));
  EXPECT_EQ(ops.state().sched_snapshot->queue_len, std::optional<uint64_t>(3));
  EXPECT_EQ(ops.state().sched_snapshot->ability, std::optional<std::string>("asr"));
  EXPECT_TRUE(ops.state().sched_snapshot->running);
  EXPECT_TRUE(app_test::wait_until([] { return sched_calls() >= 2; }))
      << "asked again after a pause while busy";

  // A failing query leaves no snapshot, and the poll goes on.
  serve::engine::set_env_var("ORVALIS_DOUBLE_SCHED_EXIT", "1");
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().sched_snapshot; }));
  EXPECT_TRUE(ops.state().sched_polling);
  serve::engine::set_env_var("ORVALIS_DOUBLE_SCHED_EXIT", std::nullopt);

  // The OCR page's run keeps it going on its own.
  edit(d->get<app::OcrOps>()).busy = true;
  edit(ops).busy = false;
  const size_t seen = sched_calls();
  EXPECT_TRUE(app_test::wait_until([&] { return sched_calls() >= seen + 2; }));
  EXPECT_TRUE(ops.state().sched_polling);

  // Neither busy: the next answer ends the poll and is dropped.
  edit(d->get<app::OcrOps>()).busy = false;
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().sched_polling; }));
  EXPECT_FALSE(ops.state().sched_snapshot.has_value());
  const size_t stopped = sched_calls();
  // No pause under way and nothing on the pool: no query can follow.
  ASSERT_TRUE(app_test::wait_quiet([&] { return ops.sched_pauses() == 0; }));
  EXPECT_EQ(sched_calls(), stopped) << "no query after the poll stopped";
}

TEST_F(AsrFileRun, one_scheduler_poll_at_a_time) {
  app_test::clear_double_log();
  ops.start_sched_poll();
  ops.start_sched_poll();
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().sched_polling; }));
  app_test::settle();
  EXPECT_EQ(sched_calls(), 1u) << "a poll started while idle asks once and stops";
}
