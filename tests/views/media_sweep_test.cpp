// The media, speech and fine-tuning pages with the replies users really get: each engine reply
// these pages read, run with every key left out in turn and every value at its ends (0, negative,
// 1e21, text where a number belongs, long texts in both scripts, empty and very long lists); after
// each reply the controls the page always shows are there and usable, no "Loading…" outlives its
// reply, and the page fits the smallest and a large window in both languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/asr/ops.h"
#include "app/asr_batch/ops.h"
#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/finetune/ops.h"
#include "app/gen/remote_job.h"
#include "app/image/ops.h"
#include "app/music/ops.h"
#include "app/music/rules.h"
#include "app/ocr/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/tts/ops.h"
#include "app/video/ops.h"
#include "audio/wav.h"
#include "fit_probe.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "state_access.h"
#include "support/text.h"
#include "sweep.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "views/frame.h"
#include "window_driver.h"

namespace media_sweep {

using namespace vestral_desktop;
using nlohmann::json;

// The first value a rule's path names in `reply` ("*" takes the first element), or null.
const json* value_at(const json& reply, const std::string& path) {
  const json* at = &reply;
  size_t from = 1;
  while (from <= path.size() && at) {
    const size_t to = std::min(path.find('/', from), path.size());
    const std::string part = path.substr(from, to - from);
    if (at->is_object()) {
      auto it = at->find(part);
      at = it == at->end() ? nullptr : &*it;
    } else if (at->is_array() && part == "*") {
      at = at->empty() ? nullptr : &(*at)[0];
    } else {
      at = nullptr;
    }
    from = to + 1;
  }
  return at;
}

// One changed reply: the rule's path and action.
struct Variation {
  std::string path;
  std::string action;
};

// Each key of the replies left out in turn, and each value at its ends: numbers at 0, negative,
// 1e21 and as text; texts long in both scripts and empty; lists empty (their long form is swept
// once per list by the page's own case).
std::vector<Variation> variations(const sweep::ReplyLog& log, const std::string& match) {
  std::vector<Variation> out;
  const auto replies = log.replies(match);
  for (const std::string& path : log.paths(match)) {
    out.push_back({path, "drop"});
    const json* v = nullptr;
    for (const json& reply : replies)
      if ((v = value_at(reply, path))) break;
    if (!v) continue;
    if (v->is_number()) {
      for (const char* a : {"=0", "=-1", "=1e21", "=\"12 s\""}) out.push_back({path, a});
    } else if (v->is_string()) {
      for (const char* a : {"long:zh", "long:en", "=\"\""}) out.push_back({path, a});
    } else if (v->is_array()) {
      out.push_back({path, "=[]"});
    } else if (v->is_boolean()) {
      out.push_back({path, v->get<bool>() ? "=false" : "=true"});
    }
  }
  return out;
}

bool wait_for(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return done();
}

struct MediaSweep : views_test::WindowTest {
  MediaSweep() : WindowTest("media-sweep") {}
  std::filesystem::path log_file =
      std::filesystem::path(std::getenv("HOME")) / "media-sweep-replies.jsonl";

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 900);
    flush();
  }
  void TearDown() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    d.get<app::SettingsOps>().set_language("zh");
    flush();
  }
  void language(bool en) {
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  }
  // The page as it is now, in both languages, at the smallest, a large and the window's size.
  void fits(const std::string& where) {
    for (const bool en : {false, true}) {
      language(en);
      fit_probe::check_sizes(&w, where + (en ? " (en)" : " (zh)"));
    }
  }
  QAbstractButton* button(const QString& id) { return qobject_cast<QAbstractButton*>(find(id)); }
  bool usable(const QString& id) {
    QAbstractButton* b = button(id);
    return b && b->isEnabled() && !b->visibleRegion().isEmpty();
  }
  // Scrolls the page to the control, as the reader does, and clicks it through the window.
  void reveal_and_click(const QString& id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id.toStdString();
    for (QWidget* p = x->parentWidget(); p; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(x);
    flush();
    ASSERT_TRUE(usable(id)) << id.toStdString();
    drive.click_seen(id);
    flush();
  }
  // Whether a visible label or button shows `text` within its own.
  bool shows_text(const std::string& text) {
    for (const auto& [id, shown_text] : sweep::shown_texts(&w))
      if (shown_text.find(text) != std::string::npos) return true;
    return false;
  }
  // How many visible labels show exactly `text`.
  int labels_showing(const QString& text) {
    int n = 0;
    for (QLabel* l : w.findChildren<QLabel*>())
      if (l->isVisible() && l->text() == text) ++n;
    return n;
  }

  // Runs `load` once with the replies logged, then again with each variation of the replies of
  // the commands matching `match`, calling `check` after each load with where it stands.
  void sweep_replies(const std::string& match, const std::function<void()>& load,
                     const std::function<void(const std::string&)>& check) {
    std::vector<Variation> all;
    {
      sweep::ReplyLog log(log_file);
      load();
      all = variations(log, match);
    }
    ASSERT_FALSE(all.empty()) << match << " printed no reply";
    check(match + " as sent");
    for (const Variation& v : all) {
      const std::string where = match + " " + v.path + " " + v.action;
      SCOPED_TRACE(where);
      sweep::Edit edit(match + "|" + v.path + "|" + v.action);
      load();
      check(where);
    }
  }

  // The same over the engine's endpoint: the double's server, started for the sweep, edits its
  // JSON bodies by the rules of a file it reads at every request. `match` is the request's
  // "<METHOD> <path>"; `extra` are rules run once each after the variations (long lists).
  void sweep_http(const std::string& match, const std::function<void()>& load,
                  const std::function<void(const std::string&)>& check,
                  const std::vector<std::string>& extra = {}) {
    const auto home = std::filesystem::path(std::getenv("HOME"));
    const auto rules = home / "media-sweep-http-rules.txt";
    std::ofstream(rules) << "";
    sweep::ReplyLog log(home / "media-sweep-http-replies.jsonl");
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    serve::engine::set_env_var("ORVALIS_DOUBLE_REPLY_EDIT", "@" + rules.string());
    struct Stop {
      ~Stop() {
        serve::status::stop();
        serve::engine::set_env_var("ORVALIS_DOUBLE_REPLY_EDIT", std::nullopt);
        serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
      }
    } stop;
    serve::try_start_serve();
    ASSERT_TRUE(
        wait_for([] { return serve::status::health_within(std::chrono::milliseconds(200)); }));
    load();
    const std::vector<Variation> all = variations(log, match);
    ASSERT_FALSE(all.empty()) << match << " sent no reply";
    check(match + " as sent");
    const auto run = [&](const std::string& rule) {
      SCOPED_TRACE(rule);
      std::ofstream(rules) << rule << "\n";
      load();
      check(rule);
    };
    for (const Variation& v : all) run(match + "|" + v.path + "|" + v.action);
    for (const std::string& rule : extra) run(rule);
    std::ofstream(rules) << "";
  }
};

TEST_F(MediaSweep, video_and_music_plans_with_each_key_left_out_and_at_its_ends) {
  auto& video = d.get<app::VideoOps>();
  app_test::edit(d.get<app::SelectionOps>()).media_sub = 1;
  d.navigate(nav::Page::Image);
  flush();
  ASSERT_TRUE(wait_for([&] { return video.state().plan.has_value(); }));
  const auto load_video = [&] {
    app_test::edit(video).plan.reset();
    video.ensure_media_plan();
    ASSERT_TRUE(wait_for([&] { return video.state().plan.has_value(); }));
    flush();
  };
  sweep_replies("video --plan", load_video, [&](const std::string& where) {
    EXPECT_FALSE(shown("video-plan-loading")) << where;
    const bool plan = std::holds_alternative<app::VideoPlan>(*video.state().plan);
    EXPECT_EQ(usable("video-go"), plan) << where;
    EXPECT_EQ(shown("video-plan-error"), !plan) << where;
    EXPECT_TRUE(shown("video-intro")) << where;
    fits(where);
  });
  // A plan the engine could not make, with a long reason in each script.
  for (const bool zh : {true, false}) {
    const json reason = {{"message", sweep::long_text(zh) + " " + sweep::long_text(!zh)}};
    sweep::Edit edit("video --plan||=" + reason.dump());
    load_video();
    EXPECT_TRUE(shown("video-plan-error"));
    EXPECT_TRUE(shows_text(sweep::long_text(zh)));
    EXPECT_FALSE(usable("video-go"));
    fits(std::string("a long plan error ") + (zh ? "(zh)" : "(en)"));
  }

  auto& music = d.get<app::MusicOps>();
  app_test::edit(d.get<app::SelectionOps>()).media_sub = 2;
  d.navigate(nav::Page::Image);
  flush();
  const auto music_loaded = [&] {
    return !std::holds_alternative<std::monostate>(music.state().plan);
  };
  ASSERT_TRUE(wait_for(music_loaded));
  const auto load_music = [&] {
    app_test::edit(music).plan = std::monostate{};
    music.ensure_plan();
    ASSERT_TRUE(wait_for(music_loaded));
    flush();
  };
  sweep_replies("music --plan", load_music, [&](const std::string& where) {
    EXPECT_FALSE(shown("music-plan-loading")) << where;
    const bool plan = std::holds_alternative<app::music::MusicPlan>(music.state().plan);
    EXPECT_EQ(usable("music-go"), plan) << where;
    EXPECT_EQ(shown("music-plan-error"), !plan) << where;
    if (plan) {
      EXPECT_TRUE(shown("music-secs-auto")) << where;
    }
    fits(where);
  });
  for (const bool zh : {true, false}) {
    const json reason = {{"message", sweep::long_text(zh) + " " + sweep::long_text(!zh)}};
    sweep::Edit edit("music --plan||=" + reason.dump());
    load_music();
    EXPECT_TRUE(shown("music-plan-error"));
    EXPECT_TRUE(shows_text(sweep::long_text(zh)));
    EXPECT_FALSE(usable("music-go"));
    fits(std::string("a long plan error ") + (zh ? "(zh)" : "(en)"));
  }
  // A plan offering a length every 25 s from 5 s to 10 min: the buttons keep to the window, and
  // the last of them is picked where it is seen.
  {
    json lengths = json::array();
    for (int n = 5; n <= 600; n += 25) lengths.push_back(n);
    sweep::Edit edit("music --plan|/choices|=" + lengths.dump() +
                     "\nmusic --plan|/max_seconds|=600");
    load_music();
    ASSERT_TRUE(std::holds_alternative<app::music::MusicPlan>(music.state().plan));
    fits("a plan of many lengths");
    w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
    flush();
    reveal_and_click("music-secs-580");
    EXPECT_EQ(app::music::chosen_seconds(music.state()), 580u);
    app_test::edit(music).seconds.reset();
    w.resize(1280, 900);
    flush();
  }
}

// A page fed through the double's catalog and defaults, so the model bar and the run name the
// model the test gives.
void install(views_test::WindowTest& t, const std::string& slot, const std::string& id,
             const std::string& category) {
  auto& table = app_test::edit(t.d.get<app::DefaultsOps>()).table;
  data::engine_defaults::SlotPick pick;
  pick.run_id = id;
  pick.model_installed = true;
  if (slot == "tts") pick.speech_languages = {{"zh", "中文", "Chinese"}, {"en", "英文", "English"}};
  table.slots[slot] = pick;
  table.ability_slots[slot] = slot;
  table.loaded = true;
  data::CatalogModel m;
  m.id = id;
  m.category = category;
  auto& catalog = app_test::edit(t.d.get<app::CatalogOps>());
  catalog.installed_ids.insert(id);
  catalog.models.push_back(m);
}

TEST_F(MediaSweep, speech_synthesis_job_lines_with_each_key_left_out_and_at_its_ends) {
  install(*this, "tts", "tts-m", "tts");
  auto& tts = d.get<app::TtsOps>();
  app_test::edit(d.get<app::SelectionOps>()).voice_sub = 1;
  d.navigate(nav::Page::Tts);
  flush();
  d.input("input-tts-text")->set_text(QString::fromStdString(sweep::long_text(true)));
  const auto run = [&] {
    ASSERT_TRUE(usable("tts-go"));
    drive.click_seen("tts-go");
    ASSERT_TRUE(wait_for([&] { return !tts.state().running; }));
    flush();
  };
  sweep_replies("run tts-m", run, [&](const std::string& where) {
    EXPECT_TRUE(usable("tts-go")) << where;
    EXPECT_FALSE(shown("tts-stop")) << where;
    // The running line ends with the round: what stays is its result or why it failed.
    EXPECT_EQ(shown("tts-note"), tts.state().error.has_value()) << where;
    EXPECT_TRUE(shown("tts-done-line") || shown("tts-note")) << where;
    fits(where);
  });
  tts.clear();
  flush();
}

TEST_F(MediaSweep, image_job_lines_with_each_key_left_out_and_at_its_ends) {
  install(*this, "image", "pixo-2", "image");
  auto& image = d.get<app::ImageOps>();
  d.navigate(nav::Page::Image);
  flush();
  d.input("input-image-prompt")->set_text(QString::fromStdString(sweep::long_text(false)));
  const auto run = [&] {
    ASSERT_TRUE(usable("img-go"));
    drive.click_seen("img-go");
    ASSERT_TRUE(wait_for([&] { return !image.state().job.running; }));
    flush();
  };
  sweep_replies("image -", run, [&](const std::string& where) {
    EXPECT_TRUE(usable("img-go")) << where;
    EXPECT_FALSE(shown("img-stop")) << where;
    fits(where);
  });
  image.clear();
  flush();
}

TEST_F(MediaSweep, batch_transcription_lines_with_each_key_left_out_and_at_its_ends) {
  install(*this, "asr", "asr-sweep", "asr");
  auto& batch = d.get<app::AsrBatchOps>();
  d.navigate(nav::Page::Asr);
  flush();
  // File names as long as users' in both scripts, each needing more than one line.
  const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "asr-sweep";
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> files;
  for (const bool zh : {true, false}) {
    files.push_back(folder / (sweep::long_text(zh).substr(0, 180) + ".wav"));
    std::ofstream(files.back()) << "x";
  }
  const auto run = [&] {
    batch.start(files);
    ASSERT_TRUE(wait_for([&] { return !batch.state().running; }));
    flush();
  };
  sweep_replies("batch asr-sweep", run, [&](const std::string& where) {
    EXPECT_TRUE(shown("asr-batch-panel")) << where;
    EXPECT_TRUE(usable("btn-asr-batch-close")) << where;
    EXPECT_FALSE(shown("btn-asr-batch-stop")) << where;
    for (const auto& [id, text] : sweep::shown_texts(&w))
      EXPECT_TRUE(text != "正在准备…" && text != "Getting ready…") << where << ": " << id;
    fits(where);
  });
  batch.close();
  flush();
}

TEST_F(MediaSweep, fine_tuning_lists_with_each_key_left_out_and_at_their_ends) {
  auto& ft = d.get<app::FinetuneOps>();
  d.navigate(nav::Page::Finetune);
  flush();
  const auto models = [&] {
    auto& s = app_test::edit(ft);
    s.ft_models.clear();
    s.ft_models_read = false;
    s.ft_models_error.reset();
    ft.ft_refresh_models();
    ASSERT_TRUE(wait_for([&] { return ft.state().ft_models_read || ft.state().ft_models_error; }));
    flush();
  };
  sweep_replies("finetune models", models, [&](const std::string& where) {
    EXPECT_TRUE(usable("ft-start")) << where;
    EXPECT_FALSE(shown("ft-models-loading")) << where;
    EXPECT_TRUE(shown("ft-models-title")) << where;
    fits(where);
  });
  {
    sweep::Edit edit("finetune models|/models|repeat:100000");
    models();
    EXPECT_TRUE(usable("ft-start"));
    ASSERT_EQ(ft.state().ft_models.size(), 100000u);
    // The list is read a page at a time, the last page a click away.
    const auto rows = [&] {
      int n = 0;
      for (QWidget* x : w.findChildren<QWidget*>())
        if (x->objectName().startsWith("ft-name-")) ++n;
      return n;
    };
    EXPECT_LE(rows(), 100);
    EXPECT_TRUE(shown("ft-name-" + QString::fromStdString(ft.state().ft_models.front().id)));
    fits("100,000 tuned models");
    // The pager follows the rows: the reader scrolls down to it.
    QWidget* last = find("ft-models-page-last");
    ASSERT_NE(last, nullptr);
    for (QWidget* p = last->parentWidget(); p; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(last);
    flush();
    ASSERT_TRUE(usable("ft-models-page-last"));
    drive.click_seen("ft-models-page-last");
    EXPECT_TRUE(shown("ft-name-" + QString::fromStdString(ft.state().ft_models.back().id)));
    EXPECT_LE(rows(), 100);
  }

  const auto recipes = [&] {
    auto& s = app_test::edit(ft);
    s.ft_recipes.clear();
    s.ft_error.reset();
    s.ft_step = app::FtStep::Hub;
    ft.ft_open();
    // An empty or unreadable list leaves no mark of its own: its read is done when the pools are.
    views_test::wait_pools(15000);
    flush();
    drive.click_seen("ft-start");
  };
  sweep_replies("finetune recipes", recipes, [&](const std::string& where) {
    EXPECT_TRUE(usable("ft-back")) << where;
    for (const auto& recipe : ft.state().ft_recipes)
      EXPECT_TRUE(shown(QString::fromStdString("ft-recipe-" + recipe.id))) << where;
    fits(where);
  });
  ft.ft_to_hub();
  flush();
}

// A short recording the speech page sends whole: one transcription request, then the speakers.
std::filesystem::path recording(const std::string& name) {
  const auto path = std::filesystem::path(std::getenv("HOME")) / name;
  const auto bytes = *kelvarn_audio::wav::to_wav(std::vector<int16_t>(2 * 16000), 16000);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

TEST_F(MediaSweep, speech_recognition_with_speakers_with_each_key_left_out_and_at_its_ends) {
  install(*this, "asr", "asr-speakers", "asr");
  app_test::edit(d.get<app::CatalogOps>()).models.back().diarization = true;
  auto& asr = d.get<app::AsrOps>();
  d.navigate(nav::Page::Asr);
  flush();
  const auto audio = recording("sweep-interview.wav");
  const auto run = [&] {
    asr.transcribe_file(audio);
    ASSERT_TRUE(wait_for([&] { return !asr.state().busy && !asr.state().diarizing; }, 60000));
    flush();
  };
  const auto check = [&](const std::string& where) {
    EXPECT_TRUE(usable("btn-asr")) << where;
    EXPECT_FALSE(shown("asr-diarizing-note")) << where;
    EXPECT_FALSE(shown("btn-asr-cancel")) << where;
    fits(where);
  };
  sweep_http("POST /v1/audio/transcriptions", run, check);
  sweep_http("POST /v1/diarize", run, check,
             {"POST /v1/diarize|/segments|repeat:1", "POST /v1/diarize|/segments|repeat:100000"});
  app_test::edit(asr) = app::AsrState{};
  flush();
}

TEST_F(MediaSweep, text_recognition_with_each_key_left_out_and_at_its_ends) {
  install(*this, "ocr", "ocr-sweep", "ocr");
  auto& ocr = d.get<app::OcrOps>();
  d.navigate(nav::Page::Ocr);
  flush();
  const auto home = std::filesystem::path(std::getenv("HOME"));
  std::vector<std::filesystem::path> pages;
  for (const bool zh : {true, false}) {
    pages.push_back(home / (sweep::long_text(zh).substr(0, 150) + ".png"));
    std::ofstream(pages.back()) << "PNG";
  }
  const auto read = [&](std::vector<std::filesystem::path> paths) {
    ocr.ocr_paths(std::move(paths));
    ASSERT_TRUE(wait_for([&] { return !ocr.state().busy; }, 60000));
    flush();
  };
  const auto check = [&](const std::string& where) {
    EXPECT_TRUE(usable("btn-ocr")) << where;
    EXPECT_FALSE(shown("ocr-busy")) << where;
    // However many segments came, the page draws a page of them at a time.
    EXPECT_LT(w.findChildren<QLabel*>().size(), 3000) << where;
    fits(where);
  };
  // One page, then two read one after the other, each with every variation.
  sweep_http("POST /v1/ocr", [&] { read({pages[0]}); }, check,
             {"POST /v1/ocr|/segments|repeat:1", "POST /v1/ocr|/segments|repeat:100000"});
  sweep_http("POST /v1/ocr", [&] { read(pages); }, check, {"POST /v1/ocr|/segments|repeat:100000"});
  // Each image of the run holds 100,000 segments: its block draws a page of them, the last page
  // a click away on the block's own pager.
  ASSERT_EQ(ocr.state().items.size(), 2u);
  reveal_and_click("ocr-item-1-segments-page-last");
  // The block's top comes into view, where its last page starts.
  EXPECT_FALSE(button("ocr-item-1-segments-page-last")->isEnabled());
  EXPECT_TRUE(button("ocr-item-1-segments-page-first")->isEnabled());
  EXPECT_TRUE(button("ocr-item-0-segments-page-last")->isEnabled());
  const QString head = QString::fromStdString(
      i18n::trf("cap.ocr.item",
                {{"i", "2"}, {"name", dessaro_core::text::isolate(pages[1].filename().string())}}));
  for (QLabel* l : w.findChildren<QLabel*>())
    if (l->text() == head) {
      EXPECT_FALSE(l->visibleRegion().isEmpty());
    }
  fits("the second image's last page of segments");
  ocr.clear();
  flush();
}

TEST_F(MediaSweep, text_recognition_of_100000_files_draws_a_page_of_them) {
  install(*this, "ocr", "ocr-many", "ocr");
  auto& ocr = d.get<app::OcrOps>();
  d.navigate(nav::Page::Ocr);
  flush();
  // None of them is an image, so no request goes; each becomes its block with the reason.
  std::vector<std::filesystem::path> files;
  const auto home = std::filesystem::path(std::getenv("HOME"));
  for (int i = 0; i < 100000; ++i)
    files.push_back(home / (sweep::long_text(i % 2).substr(0, 90) + std::to_string(i) + ".txt"));
  ocr.ocr_paths(files);
  ASSERT_TRUE(wait_for([&] { return !ocr.state().busy; }, 60000));
  flush();
  ASSERT_EQ(ocr.state().items.size(), 100000u);
  EXPECT_TRUE(usable("btn-ocr"));
  EXPECT_LT(w.findChildren<QLabel*>().size(), 3000);
  fits("100,000 files that are no image");
  const QString last = QString::fromStdString(i18n::trf(
      "cap.ocr.item",
      {{"i", "100000"}, {"name", dessaro_core::text::isolate(files.back().filename().string())}}));
  EXPECT_EQ(labels_showing(last), 0);
  reveal_and_click("ocr-items-page-last");
  EXPECT_EQ(labels_showing(last), 1);
  EXPECT_FALSE(usable("ocr-items-page-next"));
  EXPECT_LT(w.findChildren<QLabel*>().size(), 3000);
  ocr.clear();
  flush();
}

TEST_F(MediaSweep, fine_tuning_validation_and_job_status_with_each_key_left_out_and_at_its_ends) {
  auto& ft = d.get<app::FinetuneOps>();
  ft.poll_period = std::chrono::milliseconds(30);
  d.navigate(nav::Page::Finetune);
  flush();
  ft.ft_open();
  views_test::wait_pools(15000);
  flush();
  drive.click_seen("ft-start");
  ASSERT_FALSE(ft.state().ft_recipes.empty());
  const std::string recipe = ft.state().ft_recipes.front().id;
  drive.click_seen(QString::fromStdString("ft-recipe-" + recipe));
  const auto home = std::filesystem::path(std::getenv("HOME"));
  const auto terms = home / "sweep-terms.tsv";
  std::ofstream(terms) << "模型\tmodel\n本地\tlocal\n";

  const auto validate = [&] {
    app_test::edit(ft).ft_files = {{sweep::long_text(true), terms.string()}};
    ft.ft_validate();
    ASSERT_TRUE(wait_for([&] { return !ft.state().ft_validating; }));
    flush();
  };
  sweep_replies("finetune validate", validate, [&](const std::string& where) {
    EXPECT_TRUE(usable("ft-back")) << where;
    EXPECT_TRUE(usable("ft-validate") || usable("ft-revalidate")) << where;
    EXPECT_EQ(shown("ft-validation"), ft.state().ft_validation.has_value()) << where;
    fits(where);
  });

  // A submitted job, its state read until the first reply came: the page follows it, or says what
  // failed, and the running line never outlives an ended job.
  const auto follow = [&] {
    const auto data = home / "sweep-merged.tsv";
    std::filesystem::copy_file(terms, data, std::filesystem::copy_options::overwrite_existing);
    auto& s = app_test::edit(ft);
    s.ft_validation = app::FtValidation{true, 2, {}, {}, 1500};
    s.ft_xborder_ok = true;
    s.ft_data_file = data.string();
    s.ft_recipe = recipe;
    s.ft_error.reset();
    ft.ft_confirm_submit();
    ASSERT_TRUE(wait_for([&] {
      const auto& st = ft.state();
      return !st.ft_submitting && (st.ft_error || (st.ft_job && st.ft_job->status != "queued"));
    }));
    flush();
  };
  sweep_replies("finetune status", follow, [&](const std::string& where) {
    const auto& job = ft.state().ft_job;
    if (job && job->status == "done") {
      EXPECT_TRUE(shown("ft-done-title")) << where;
    }
    if (job && job->ended()) {
      EXPECT_FALSE(shown("ft-progress-line")) << where;
    }
    fits(where);
    if (job && !job->ended()) ft.ft_cancel_job();
    ft.ft_to_hub();
    flush();
  });
  ft.ft_to_hub();
  flush();
}

}  // namespace media_sweep

namespace media_sweep {

// How many replies the double's server logged for requests whose "<METHOD> <path>" starts with
// `prefix`.
size_t replies_logged(const std::filesystem::path& log, const std::string& prefix) {
  size_t n = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto entry = json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry.value("args", "").rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

// A generation job on the engine's server, its record read until it ends: with each key of the
// record left out and each value at its ends, the job ends by itself or by its stop control, and
// the page's run control is back.
TEST_F(MediaSweep, video_and_music_job_records_with_each_key_left_out_and_at_their_ends) {
  app::gen_remote::set_poll_interval_for_tests(std::chrono::milliseconds(20));
  struct Back {
    ~Back() { app::gen_remote::set_poll_interval_for_tests(std::chrono::milliseconds(1000)); }
  } back;
  const auto http_log =
      std::filesystem::path(std::getenv("HOME")) / "media-sweep-http-replies.jsonl";
  struct Page {
    const char* slot;
    int sub;
    const char* prompt;
    const char* go;
    const char* stop;
    std::function<const app::GenJob&()> job;
  };
  const std::vector<Page> pages = {
      {"video", 1, "input-video-prompt", "video-go", "video-stop",
       [&]() -> const app::GenJob& { return d.get<app::VideoOps>().state().job; }},
      {"music", 2, "input-music-prompt", "music-go", "music-stop",
       [&]() -> const app::GenJob& { return d.get<app::MusicOps>().state().job; }},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.slot);
    install(*this, page.slot, std::string(page.slot) + "-sweep", page.slot);
    app_test::edit(d.get<app::SelectionOps>()).media_sub = page.sub;
    const auto run = [&] {
      d.navigate(nav::Page::Image);
      flush();
      ASSERT_TRUE(wait_for([&] {
        flush();
        return usable(page.go);
      }));
      d.input(page.prompt)->set_text(QString::fromStdString(sweep::long_text(page.sub == 1)));
      const size_t before = replies_logged(http_log, "GET /v1/jobs/");
      drive.click_seen(page.go);
      // The double's record ends the job within a handful of reads; a record that never says so
      // leaves it to the stop control.
      ASSERT_TRUE(wait_for([&] {
        return !page.job().running || replies_logged(http_log, "GET /v1/jobs/") >= before + 12;
      }));
      flush();
      if (page.job().running) {
        ASSERT_TRUE(usable(page.stop));
        drive.click_seen(page.stop);
        ASSERT_TRUE(wait_for([&] { return !page.job().running; }));
      }
      flush();
    };
    sweep_http("GET /v1/jobs/", run, [&](const std::string& where) {
      EXPECT_TRUE(usable(page.go)) << where;
      EXPECT_FALSE(shown(page.stop)) << where;
      fits(where);
    });
  }
}

}  // namespace media_sweep
