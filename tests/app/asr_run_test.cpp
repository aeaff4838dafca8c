// A single-file transcription against the engine double: segments transcribed and applied, a
// failing segment's line, speakers separated, the run recorded in the history.
#include <gtest/gtest.h>

#include <fstream>

#include "app/asr/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/history.h"
#include "app/desktop.h"
#include "app_env.h"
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

const char* const SWITCHES[] = {"ORVALIS_DOUBLE_ASR_SCRIPT", "ORVALIS_DOUBLE_DIARIZE_STATUS"};

void restart_server(std::vector<std::pair<const char*, std::string>> env) {
  serve::status::stop();
  for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
  for (const auto& [k, v] : env) serve::engine::set_env_var(k, v);
  serve::try_start_serve();
  ASSERT_TRUE(app_test::wait_until(
      [] { return serve::status::health_within(std::chrono::milliseconds(200)); }, 10000));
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
