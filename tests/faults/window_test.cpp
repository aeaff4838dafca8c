// Tours driven through the window: the page's own control is clicked, as a user would, while the
// injector fails each call of the action in turn (tour.h). Synthesize and live voice, whose calls
// go to the private temporary folder and to the engine's process and pipes; a theme chosen on the
// settings page (the preferences file), images dropped on the vision page (the images' files) and
// the fine-tuning sample saved from its page (the export folder). After every run the
// window still answers (the page's start control is back and takes the next click), a failure is
// shown on the page with its words, and no result is shown that the engine did not make.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/duplex/ops.h"
#include "app/finetune/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/tts/ops.h"
#include "app_env.h"
#include "common/export_dir.h"
#include "fault_inject.h"
#include "prefs/config.h"
#include "serve/finetune_samples.h"
#include "serve/runners.h"
#include "state_access.h"
#include "support/private_temp.h"
#include "texts/i18n.h"
#include "tour.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace vestral_desktop;
using fault_tour::Verdict;

// The operations each voice action is toured with: every file call in the private temporary
// folder, the engine's start, and the pipes to it.
std::vector<std::pair<std::string, std::string>> voice_tours() {
  const auto temp = dessaro_core::private_temp::dir();
  return {{"all", temp ? temp->string() + "*" : std::string("/nowhere")},
          {"spawn", "*orvalis"},
          {"pipe", ""}};
}

struct WindowTour : ::testing::Test {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  views_test::WindowDriver drive{d, w, "faults", 0, 0};

  void SetUp() override {
    ASSERT_TRUE(dessaro_core::private_temp::dir());
    i18n::EN = true;
    // The job's lines close together: a tour runs the action once per call it makes.
    serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "5");
    auto& table = app_test::edit(d.get<app::DefaultsOps>()).table;
    std::vector<data::CatalogModel> models;
    for (const char* key : {"tts", "duplex"}) {
      data::engine_defaults::SlotPick pick;
      pick.run_id = std::string(key) + "-m";
      pick.model_installed = true;
      table.slots[key] = pick;
      table.ability_slots[key] = key;
      data::CatalogModel m;
      m.id = std::string(key) + "-m";
      m.category = key;
      models.push_back(m);
    }
    table.loaded = true;
    auto& catalog = app_test::edit(d.get<app::CatalogOps>());
    catalog.installed_ids = {"tts-m", "duplex-m"};
    catalog.models = models;
    d.get<app::SettingsOps>().set_language("en");
    w.resize(1280, 900);
    w.show();
    drive.flush();
  }
  void TearDown() override {
    fault_inject_disarm();
    d.get<app::TtsOps>().clear();
    d.get<app::DuplexOps>().shutdown();
    drive.flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
  }
  void open_tab(uint8_t voice_sub) {
    app_test::edit(d.get<app::SelectionOps>()).voice_sub = voice_sub;
    d.navigate(voice_sub == 1 ? nav::Page::Tts : nav::Page::Duplex);
    drive.flush();
  }
  bool until(const std::function<bool()>& done) {
    const bool ok = app_test::wait_until([&] {
      d.render();
      return done();
    });
    drive.flush();
    return ok;
  }
  QString label(const QString& id) {
    auto* l = qobject_cast<QLabel*>(drive.find(id));
    return l ? l->text() : QString();
  }
};

TEST_F(WindowTour, synthesize_clicked_with_each_of_its_calls_failing_in_turn) {
  open_tab(1);
  const auto& tts = d.get<app::TtsOps>().state();
  bool ended = false;
  for (const auto& [ops, pattern] : voice_tours()) {
    SCOPED_TRACE(ops);
    fault_tour::expect_clean(fault_tour::run(
        {"synthesize (window)", ops, pattern,
         [&] {
           d.get<app::TtsOps>().clear();
           d.input("input-tts-text")->set_text(QStringLiteral("Read this aloud."));
           drive.flush();
         },
         [&] {
           drive.click("tts-go");
           ended = until([&] { return !tts.running; });
         },
         [&](int failed) {
           Verdict v;
           const QString note = label("tts-note");
           // The window answers: the run is over and the start control is back for the next
           // click.
           const bool answers = ended && drive.find("tts-go") != nullptr;
           const bool result_shown = tts.done && drive.find("tts-result") != nullptr;
           v.shown = answers && (result_shown || (tts.error && !note.isEmpty()));
           v.honest = answers && (!tts.done || fs::exists(tts.done->output));
           if (failed == 0) v.honest = v.honest && result_shown && !tts.error;
           v.note = !answers       ? std::string("the run did not end")
                    : result_shown ? "a result shown"
                                   : "the page says '" + note.toStdString() + "'";
           return v;
         }}));
  }
}

TEST_F(WindowTour, live_voice_clicked_with_each_of_its_calls_failing_in_turn) {
  open_tab(2);
  const auto& duplex = d.get<app::DuplexOps>().state();
  const std::string heard = "Hello, how are you?";
  bool ended = false;
  for (const auto& [ops, pattern] : voice_tours()) {
    SCOPED_TRACE(ops);
    fault_tour::expect_clean(fault_tour::run(
        {"live voice (window)", ops, pattern, [&] { d.get<app::DuplexOps>().clear(); },
         [&] {
           drive.click("duplex-start");
           // Live with the first words heard, or back to idle: then ended by its control.
           (void)until([&] {
             return duplex.phase == app::DuplexPhase::Idle || duplex.transcript == heard;
           });
           if (drive.find("duplex-end")) drive.click("duplex-end");
           ended = until([&] { return duplex.phase == app::DuplexPhase::Idle; });
         },
         [&](int failed) {
           Verdict v;
           const QString error = label("duplex-error");
           const bool answers = ended && drive.find("duplex-start") != nullptr;
           const bool heard_all = duplex.transcript == heard;
           v.shown = answers && (heard_all || !error.isEmpty());
           // A conversation that said nothing went wrong is one whose words all came.
           v.honest = answers && (heard_all || duplex.error.has_value());
           if (failed == 0) v.honest = v.honest && heard_all && !duplex.error;
           v.note = !answers ? std::string("the conversation did not end")
                             : "heard '" + duplex.transcript + "', the page says '" +
                                   error.toStdString() + "'";
           return v;
         }}));
  }
}

}  // namespace

namespace {

// A theme chosen on the settings page while each call of saving the preferences fails in turn:
// the file holds the old or the new choice, whole, and a choice the file did not keep is said on
// the page, in its words.
TEST(PreferencesWindowTour, a_theme_clicked_with_each_call_of_its_save_failing_in_turn) {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  views_test::WindowDriver drive{d, w, "faults", 2000, 2000};
  i18n::EN = true;
  const auto located = config::path();
  ASSERT_TRUE(located);
  const fs::path file = *located;
  auto& settings = d.get<app::SettingsOps>();
  settings.set_language("en");
  w.resize(1280, 900);
  w.show();
  d.navigate(nav::Page::Settings);
  drive.flush();
  const auto theme_in_file = [&]() -> std::optional<data::settings::Theme> {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto prefs = config::parse(text);
    if (!prefs) return std::nullopt;
    return prefs->theme;
  };
  std::string old_text;
  const auto figures = fault_tour::run(
      {"theme choice (window)", "all", file.parent_path().string() + "/*",
       [&] {
         settings.set_theme("light");
         ASSERT_TRUE(app_test::wait_quiet());
         drive.flush();
         app_test::edit(settings).prefs_note.reset();
         drive.flush();
       },
       [&] {
         drive.click_seen("th-dark");
         ASSERT_TRUE(app_test::wait_quiet());
         drive.flush();
       },
       [&](int failed) {
         Verdict v;
         const auto kept = theme_in_file();
         const auto* note = qobject_cast<QLabel*>(drive.find("settings-prefs-note"));
         const QString said = note ? note->text() : QString();
         v.intact = kept == data::settings::Theme::Light || kept == data::settings::Theme::Dark;
         const bool saved = kept == data::settings::Theme::Dark;
         // A choice the file did not keep is told; one it kept is not called lost.
         v.shown = saved || !said.isEmpty();
         v.honest = saved || !said.isEmpty();
         if (failed == 0) v.honest = v.honest && saved && said.isEmpty();
         v.note = std::string("the file holds ") +
                  (!kept                                 ? "no valid preferences"
                   : kept == data::settings::Theme::Dark ? "the new theme"
                                                         : "the old theme") +
                  ", the page says '" + said.toStdString() + "'";
         return v;
       }});
  fault_tour::expect_clean(figures);
  settings.set_theme("light");
  (void)app_test::wait_quiet();
}

}  // namespace

namespace {

// Two images dropped on the vision page while each call on their files fails in turn: every
// image shown as attached is the whole file, and one that could not be read is named on the page
// with the reason; the files themselves are left as they were.
TEST(AttachWindowTour, images_dropped_with_each_call_on_their_files_failing_in_turn) {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  views_test::WindowDriver drive{d, w, "faults", 2000, 2000};
  i18n::EN = true;
  d.get<app::SettingsOps>().set_language("en");
  const fs::path dir = app_test::home() / "window-attach";
  fs::create_directories(dir);
  std::vector<fs::path> files;
  std::vector<QByteArray> contents;
  for (const char* name : {"first photo.png", "second photo.png"}) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(name[0] == 'f' ? Qt::red : Qt::blue);
    const fs::path path = dir / name;
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
    QFile f(QString::fromStdString(path.string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    files.push_back(path);
    contents.push_back(f.readAll());
  }
  w.resize(1280, 900);
  w.show();
  app_test::edit(d.get<app::SelectionOps>()).vision_tab = 1;
  d.navigate(nav::Page::Ocr);
  drive.flush();
  auto& ops = d.get<app::ConvoOps>();
  const auto& pane = ops.state().convos[size_t(nav::Pane::Vision)];
  // The page's own drop target: the widget of the vision page that takes dropped files.
  const auto drop_target = [&]() -> QWidget* {
    for (QWidget* x : w.findChildren<QWidget*>())
      if (x->isVisible() && x->acceptDrops()) return x;
    return nullptr;
  };
  const auto visible_texts = [&] {
    std::string all;
    for (auto* l : w.findChildren<QLabel*>())
      if (l->isVisible()) all += l->text().toStdString() + "\n";
    return all;
  };
  const auto figures = fault_tour::run(
      {"images dropped (window)", "all", dir.string() + "/*",
       [&] {
         while (!pane.attachments.empty()) ops.remove_vision_image(0);
         app_test::edit(ops).convos[size_t(nav::Pane::Vision)].note.reset();
         drive.flush();
       },
       [&] {
         QWidget* target = drop_target();
         ASSERT_NE(target, nullptr) << "the vision page takes no dropped files";
         QMimeData mime;
         QList<QUrl> urls;
         for (const auto& f : files)
           urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
         mime.setUrls(urls);
         const QPointF at(target->width() / 2.0, target->height() / 2.0);
         QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, {});
         QApplication::sendEvent(target, &enter);
         QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
         QApplication::sendEvent(target, &drop);
         ASSERT_TRUE(app_test::wait_quiet());
         drive.flush();
       },
       [&](int failed) {
         Verdict v;
         for (size_t i = 0; i < files.size(); ++i) {
           QFile f(QString::fromStdString(files[i].string()));
           v.intact = v.intact && f.open(QIODevice::ReadOnly) && f.readAll() == contents[i];
         }
         // Each attachment is one of the files, whole.
         size_t whole = 0;
         for (const auto& a : pane.attachments)
           for (const auto& c : contents)
             if (a.bytes == static_cast<std::uint64_t>(c.size()) &&
                 a.sha256 ==
                     QCryptographicHash::hash(c, QCryptographicHash::Sha256).toHex().toStdString())
               ++whole;
         const bool thumbs = drive.find("vision-att1") != nullptr;
         const std::string said = visible_texts();
         const bool named = said.find("photo.png") != std::string::npos;
         v.honest = whole == pane.attachments.size();
         v.shown = (pane.attachments.size() == files.size() && thumbs) || named;
         if (failed == 0) v.honest = v.honest && pane.attachments.size() == files.size() && thumbs;
         v.note = std::to_string(pane.attachments.size()) + " attached (" + std::to_string(whole) +
                  " whole), the page says '" + (named ? said : std::string()) + "'";
         return v;
       }});
  fault_tour::expect_clean(figures);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

namespace {

// The fine-tuning page's sample saved into the export folder, clicked on the page while each call
// of the save fails in turn: the file there holds the earlier copy or the whole sample, a save
// that failed is said on the page in its words, and the folder is shown only for a saved file.
TEST(ExportWindowTour, the_sample_link_clicked_with_each_call_of_its_save_failing_in_turn) {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  views_test::WindowDriver drive{d, w, "faults", 2000, 2000};
  i18n::EN = true;
  d.get<app::SettingsOps>().set_language("en");
  const serve::finetune::SampleFile sample = serve::finetune::sample_for("");
  const auto folder = kelvarn_common::export_dir::current_for_write();
  ASSERT_TRUE(folder);
  const fs::path target = *folder / std::string(sample.name);
  const std::string old_text = "an earlier sample\n";
  std::vector<std::string> opened;
  app::set_browser_for_tests([&](const std::string& url) { opened.push_back(url); });
  auto& ft = app_test::edit(d.get<app::FinetuneOps>());
  data::finetune::FtRecipe terms;
  terms.id = "terms";
  terms.title = "Glossary";
  terms.capability = "translate";
  terms.input_kind = "";
  ft.ft_recipes = {terms};
  ft.ft_recipe = "terms";
  w.resize(1280, 900);
  w.show();
  d.navigate(nav::Page::Finetune);
  app_test::edit(d.get<app::FinetuneOps>()).ft_step = app::FtStep::Detail;
  drive.flush();
  const auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto banner_words = [&] {
    std::string all;
    if (QWidget* dismiss = drive.find("ft-err-dismiss"))
      for (auto* l : dismiss->parentWidget()->findChildren<QLabel*>())
        if (l->isVisible()) all += l->text().toStdString() + "\n";
    return all;
  };
  const auto figures = fault_tour::run(
      {"fine-tuning sample (window)", "all",
       folder->string() + "/*" + std::string(sample.name) + "*",
       [&] {
         std::ofstream(target, std::ios::binary | std::ios::trunc) << old_text;
         opened.clear();
         d.get<app::FinetuneOps>().dismiss_error();
         drive.flush();
       },
       [&] {
         drive.click_seen("ft-sample-download");
         ASSERT_TRUE(app_test::wait_until(
             [&] { return !d.get<app::FinetuneOps>().state().ft_sample_saving; }));
         drive.flush();
       },
       [&](int failed) {
         Verdict v;
         const std::string now = read(target);
         const std::string said = banner_words();
         const bool saved = now == sample.bytes;
         v.intact = now == old_text || saved;
         // A save that did not happen is said on the page; the folder opens for a saved file.
         v.shown = saved || !said.empty();
         v.honest = (saved && opened.size() == 1) || (!said.empty() && opened.empty());
         if (failed == 0) v.honest = v.honest && saved && said.empty();
         v.note = std::string(saved ? "the sample saved" : "the earlier file kept") +
                  ", the page says '" + said + "', " + std::to_string(opened.size()) +
                  " folder shown";
         return v;
       }});
  fault_tour::expect_clean(figures);
  app::set_browser_for_tests({});
  std::error_code ec;
  fs::remove(target, ec);
  // Pages the window let go are deleted on the next turn of the event loop: let it come while
  // the state they were built over is still there.
  drive.flush();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

namespace {

// A model's download clicked on the models page while each call in the private temporary folder
// (where its job log lives) fails in turn: the
// window answers (the download ends and the page takes the next click), and a download that could
// not run is said on the page in its words, never passed off as one that ran.
TEST(DownloadWindowTour, a_download_clicked_with_each_of_its_calls_failing_in_turn) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_DISCOVER_FAMILIES", "3");
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "5");
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  views_test::WindowDriver drive{d, w, "faults", 3000, 3000};
  i18n::EN = true;
  d.get<app::SettingsOps>().set_language("en");
  w.resize(1280, 900);
  w.show();
  d.navigate(nav::Page::Models);
  const auto& catalog = d.get<app::CatalogOps>().state();
  ASSERT_TRUE(app_test::wait_until([&] {
    drive.flush();
    return catalog.loaded;
  }));
  drive.click_seen("models-view-discover");
  const QString install = QStringLiteral("dl-more-chat-Fam0-1b-q8_0");
  ASSERT_TRUE(app_test::wait_until([&] {
    drive.flush();
    return drive.find(install) != nullptr;
  }));
  const auto& dl = d.get<app::DownloadsOps>().state();
  const auto banner_words = [&] {
    std::string all;
    if (QWidget* dismiss = drive.find("lib-dl-err-dismiss"))
      for (auto* l : dismiss->parentWidget()->findChildren<QLabel*>())
        if (l->isVisible()) all += l->text().toStdString() + "\n";
    return all;
  };
  const auto engine_ran = [] {
    for (const auto& call : app_test::double_calls())
      if (call.find("download Fam0-1b-q8_0") != std::string::npos &&
          call.find("--check") == std::string::npos)
        return true;
    return false;
  };
  bool ended = false;
  const auto temp = dessaro_core::private_temp::dir();
  ASSERT_TRUE(temp);
  // The engine's job start and its pipes are toured where the download is started (the stored
  // files' tours): a refresh failing after a finished job leaves the model taken as downloaded,
  // so its install button does not come back for the next run here.
  for (const auto& [ops, pattern] :
       std::vector<std::pair<std::string, std::string>>{{"all", temp->string() + "*"}}) {
    SCOPED_TRACE(ops);
    const auto figures = fault_tour::run(
        {"download (window)", ops, pattern,
         [&] {
           d.get<app::DownloadsOps>().dismiss_error();
           app_test::clear_double_log();
           drive.flush();
         },
         [&] {
           drive.click_seen(install);
           ended = app_test::wait_until([&] {
             d.render();
             return !dl.downloading.has_value();
           });
           drive.flush();
         },
         [&](int failed) {
           Verdict v;
           const std::string said = banner_words();
           const bool ran = engine_ran();
           const bool answers = ended && drive.find(install) != nullptr;
           v.shown = answers && (ran || !said.empty());
           v.honest = answers && (!said.empty() || ran);
           if (failed == 0) v.honest = v.honest && ran && said.empty();
           v.note = !answers ? std::string("the download did not end or its button is gone")
                             : std::string(ran ? "the engine's job ran" : "no job ran") +
                                   ", the page says '" + said + "'";
           return v;
         }});
    fault_tour::expect_clean(figures);
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_DISCOVER_FAMILIES", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
  (void)app_test::wait_quiet();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
