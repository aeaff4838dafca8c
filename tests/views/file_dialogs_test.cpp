// Every file dialog the client opens, offscreen: each is titled by what its caller asks the user
// for, in the interface language, no two alike; and each is a dialog of the main window that
// leaves the window usable while it is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QTest>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/asr/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/dna/ops.h"
#include "app/finetune/ops.h"
#include "app/image/ops.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/locations/ops.h"
#include "app/logs/ops.h"
#include "app/models_dir/ops.h"
#include "app/ocr/ops.h"
#include "app/selfcheck/ops.h"
#include "app/settings/ops.h"
#include "app/tts/ops.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

struct Opener {
  const char* caller;
  const char* title;  // the text key the dialog's title must show
  std::function<void(app::Desktop&)> open;
};

const std::vector<Opener>& openers() {
  static const std::vector<Opener> rows = {
      {"vision media", "app.dialog.vision_images",
       [](app::Desktop& d) { d.get<app::ConvoOps>().pick_vision_images(); }},
      {"model import", "app.dialog.import_models",
       [](app::Desktop& d) { d.get<app::ImportOps>().pick_files(); }},
      {"OCR", "app.dialog.ocr_images",
       [](app::Desktop& d) { d.get<app::OcrOps>().pick_and_ocr(); }},
      {"models folder", "app.dialog.models_dir",
       [](app::Desktop& d) { d.get<app::ModelsDirOps>().pick_and_migrate_models_dir(); }},
      {"export folder", "app.dialog.export_dir",
       [](app::Desktop& d) { d.get<app::LocationsOps>().pick_export_dir(); }},
      {"knowledge base", "app.dialog.kb_folder",
       [](app::Desktop& d) { d.get<app::KbOps>().kb_add_folder(); }},
      {"storage volume", "app.dialog.frontier_volume",
       [](app::Desktop& d) {
         app_test::edit(d.get<app::SelfCheckOps>()).model = "flagship-1";
         d.get<app::SelfCheckOps>().pick_frontier_volume();
       }},
      {"reference image", "app.dialog.image_reference",
       [](app::Desktop& d) { d.get<app::ImageOps>().pick_image_reference(); }},
      {"SVG input", "app.dialog.svg_image",
       [](app::Desktop& d) { d.get<app::ImageOps>().pick_svg_input(); }},
      {"DNA file", "app.dialog.dna_file",
       [](app::Desktop& d) { d.get<app::DnaOps>().pick_dna_file(); }},
      {"transcription", "app.dialog.asr_audio",
       [](app::Desktop& d) { d.get<app::AsrOps>().transcribe_file(); }},
      {"fine-tuning data", "app.dialog.ft_data",
       [](app::Desktop& d) { d.get<app::FinetuneOps>().ft_pick_terms(); }},
      {"subtitles", "app.dialog.export_subtitles",
       [](app::Desktop& d) {
         auto& s = app_test::edit(d.get<app::AsrOps>());
         s.file = "talk.mp3";
         s.words = {{"Hi", std::nullopt, 0.f, 0.5f}};
         d.get<app::AsrOps>().export_subtitle();
       }},
      {"answer", "app.dialog.save_answer",
       [](app::Desktop& d) { d.get<app::LogsOps>().save_answer_md("msg-md-0", "# Answer"); }},
      {"speech", "app.dialog.save_speech",
       [](app::Desktop& d) {
         app::tts::TtsDone done;
         done.output = "/nonexistent/speech.wav";
         app_test::edit(d.get<app::TtsOps>()).done = done;
         d.get<app::TtsOps>().save();
       }},
  };
  return rows;
}

struct FileDialogs : views_test::WindowTest {
  FileDialogs() : WindowTest("file-dialogs", 2000, 2000) {}

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 900);
    // A model installed for each ability whose dialog waits for one.
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    data::CatalogModel ocr, asr, image;
    ocr.id = "ocr-1";
    ocr.category = "ocr";
    asr.id = "asr-1";
    asr.category = "asr";
    image.id = "pixo-2";
    image.category = "image";
    image.accepts_reference = true;
    c.models = {ocr, asr, image};
    c.installed_ids = {"ocr-1", "asr-1", "pixo-2"};
    drive.flush();
  }
  void TearDown() override {
    d.get<app::SettingsOps>().set_language("zh");
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }

  QFileDialog* shown_dialog() {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
        return dialog;
    return nullptr;
  }
};

TEST_F(FileDialogs, each_is_titled_by_its_purpose_and_belongs_to_the_window) {
  for (const bool en : {false, true}) {
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    drive.flush();
    std::set<QString> titles;
    for (const Opener& row : openers()) {
      SCOPED_TRACE(std::string(row.caller) + (en ? " (en)" : " (zh)"));
      row.open(d);
      QFileDialog* dialog = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] {
        drive.flush();
        return (dialog = shown_dialog()) != nullptr;
      })) << "no dialog opened";
      EXPECT_EQ(dialog->windowTitle().toStdString(), i18n::tr(row.title));
      EXPECT_TRUE(titles.insert(dialog->windowTitle()).second) << "a title another dialog has";
      // The window's dialog, above it (the desktop's chooser is told which window it belongs
      // to), yet not taking the window's input.
      EXPECT_EQ(dialog->parentWidget(), &w);
      EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
      EXPECT_FALSE(QApplication::activeModalWidget());
      QPointer<QFileDialog> gone(dialog);
      dialog->reject();
      ASSERT_TRUE(QTest::qWaitFor([&] {
        drive.flush();
        return gone.isNull();
      })) << "the dialog stays after it was cancelled";
    }
  }
}

}  // namespace
