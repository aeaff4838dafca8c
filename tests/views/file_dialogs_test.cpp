// Every file dialog the client opens, offscreen: each is titled by what its caller asks the user
// for, in the interface language, no two alike; and each is a dialog of the main window that
// leaves the window usable while it is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/asr/ops.h"
#include "app/asr_batch/ops.h"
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
#include "ui/fit_text.h"
#include "ui/text_blocks.h"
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
  // The file dialog once one shows, waited for through the event loop; null when none came.
  QFileDialog* opened_dialog() {
    QFileDialog* dialog = nullptr;
    const bool shown = QTest::qWaitFor([&] {
      drive.flush();
      return (dialog = shown_dialog()) != nullptr;
    });
    return shown ? dialog : nullptr;
  }
  // Cancels `dialog` and waits until it is gone; false when it stays.
  bool cancelled(QFileDialog* dialog) {
    QPointer<QFileDialog> gone(dialog);
    dialog->reject();
    return QTest::qWaitFor([&] {
      drive.flush();
      return gone.isNull();
    });
  }
  int shown_dialogs() {
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
      n += qobject_cast<QFileDialog*>(top) && top->isVisible();
    return n;
  }
  // Dialogs of every kind, the file dialogs and the batch's own picker alike.
  static int shown_dialogs_of_any_kind() {
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
      n += qobject_cast<QDialog*>(top) && top->isVisible();
    return n;
  }
  static void reject_shown_dialogs() {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
        dialog->reject();
  }
  // Every text the content area shows, in layout order: labels, buttons, fitted lines and the
  // blocks of painted text.
  QStringList page_texts() {
    QStringList out;
    auto* content = w.findChild<QScrollArea*>(QStringLiteral("content"));
    for (QWidget* x : content->findChildren<QWidget*>()) {
      if (!x->isVisible()) continue;
      if (auto* l = qobject_cast<QLabel*>(x); l && !l->text().isEmpty()) out << l->text();
      if (auto* b = qobject_cast<QAbstractButton*>(x); b && !b->text().isEmpty()) out << b->text();
      if (auto* f = dynamic_cast<fit_text::FitText*>(x); f && !f->text().isEmpty())
        out << f->text();
      if (auto* t = dynamic_cast<ui::TextBlocks*>(x)) out << t->texts();
    }
    return out;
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
      ASSERT_NE(dialog = opened_dialog(), nullptr) << "no dialog opened";
      EXPECT_EQ(dialog->windowTitle().toStdString(), i18n::tr(row.title));
      EXPECT_TRUE(titles.insert(dialog->windowTitle()).second) << "a title another dialog has";
      // The window's dialog, above it (the desktop's chooser is told which window it belongs
      // to), yet not taking the window's input.
      EXPECT_EQ(dialog->parentWidget(), &w);
      EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
      EXPECT_FALSE(QApplication::activeModalWidget());
      ASSERT_TRUE(cancelled(dialog)) << "the dialog stays after it was cancelled";
    }
  }
}

// The OCR and transcription pages turn busy only once their dialog gave them files: while it is
// open the page shows what it showed, its start button does nothing more, and a cancelled dialog
// leaves the page as it was; a choice starts the run, with its busy line and Stop.
TEST_F(FileDialogs, a_run_turns_busy_only_once_its_files_are_chosen) {
  namespace fs = std::filesystem;
  const fs::path home = std::getenv("HOME");
  const struct {
    const char* caller;
    nav::Page page;
    const char* start;
    const char* stop;
    const char* busy_key;
    const char* file;
    std::function<void()> earlier;  // the results of an earlier run, on the page
    const char* earlier_text;
  } cases[] = {
      {"OCR", nav::Page::Ocr, "btn-ocr", "cancel-ocr", "cap.ocr.busy",
       "扫描件 Quarterly receipts of the northern warehouse.png",
       [&] {
         auto& s = app_test::edit(d.get<app::OcrOps>());
         s.chosen = i18n::Message::verbatim("上周的扫描 last week's scan.png");
         s.segments = {{serve_ocr::OcrSegment::Kind::Text, "Words read from last week's scan"}};
         s.markdown = "Words read from last week's scan";
       },
       "Words read from last week's scan"},
      {"transcription", nav::Page::Asr, "btn-asr", "btn-asr-cancel", "cap.asr.busy",
       "北方仓库的季度会议 Quarterly meeting of the northern warehouse.wav",
       [&] {
         auto& s = app_test::edit(d.get<app::AsrOps>());
         s.file = "上周的讲座 last week's lecture.mp3";
         s.paragraphs = {{0.f, "Words heard in last week's lecture"}};
       },
       "Words heard in last week's lecture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller);
    const fs::path file = home / c.file;
    std::ofstream(file, std::ios::binary) << "not really media";
    d.navigate(c.page);
    c.earlier();
    drive.flush();
    const QStringList before = page_texts();
    ASSERT_TRUE(before.contains(c.earlier_text)) << before.join(" | ").toStdString();
    const std::string_view busy_words = i18n::tr(c.busy_key);
    const QString busy = QString::fromUtf8(busy_words.data(), qsizetype(busy_words.size()));
    const auto shows_busy = [&] {
      for (const QString& t : page_texts())
        if (t.startsWith(busy)) return true;
      return drive.shown(c.stop);
    };

    drive.click_seen(c.start);
    QFileDialog* dialog = nullptr;
    ASSERT_NE(dialog = opened_dialog(), nullptr) << "no dialog opened";
    EXPECT_FALSE(shows_busy()) << "busy while the dialog is still open";
    EXPECT_TRUE(drive.shown(c.start));
    EXPECT_EQ(page_texts(), before);
    drive.click_seen(c.start);
    EXPECT_EQ(shown_dialogs(), 1) << "a second click opened a second dialog";

    ASSERT_TRUE(cancelled(dialog));
    EXPECT_EQ(page_texts(), before) << "the cancelled dialog changed the page";
    EXPECT_FALSE(shows_busy());

    drive.click_seen(c.start);
    ASSERT_NE(dialog = opened_dialog(), nullptr) << "no dialog after the cancelled one";
    // The user types the file's path into the name field and opens it.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(file.string()));
    static_cast<QDialog*>(dialog)->accept();
    // The run starts at the choice: the page shows it on the next render, before the engine
    // could answer.
    d.render();
    EXPECT_TRUE(drive.shown(c.stop)) << "no Stop once the file was chosen";
    EXPECT_FALSE(drive.shown(c.start));
    bool busy_line = false;
    for (const QString& t : page_texts()) busy_line = busy_line || t.startsWith(busy);
    EXPECT_TRUE(busy_line) << page_texts().join(" | ").toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] {
      drive.flush();
      return !d.get<app::OcrOps>().state().busy && !d.get<app::AsrOps>().state().busy;
    })) << "the run over a file that is no media never ended";
  }
}

// While the transcription's file dialog is open, the batch entry waits for it as it waits for a
// run: its button opens no picker, so the file chosen next is not dropped for a batch that started
// meanwhile. Once the dialog is cancelled the button opens its picker again.
TEST_F(FileDialogs, the_batch_waits_while_the_transcription_dialog_is_open) {
  d.navigate(nav::Page::Asr);
  drive.flush();
  drive.click_seen("btn-asr");
  QFileDialog* dialog = nullptr;
  ASSERT_NE(dialog = opened_dialog(), nullptr) << "no dialog opened";
  drive.click_seen("btn-asr-batch");
  drive.flush();
  EXPECT_EQ(shown_dialogs_of_any_kind(), 1) << "the batch picker opened beside the file dialog";

  ASSERT_TRUE(cancelled(dialog));
  drive.click_seen("btn-asr-batch");
  ASSERT_TRUE(QTest::qWaitFor([&] {
    drive.flush();
    return shown_dialogs_of_any_kind() == 1;
  })) << "no batch picker once the file dialog was cancelled";
  reject_shown_dialogs();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    drive.flush();
    return shown_dialogs_of_any_kind() == 0;
  }));
}

// The other way round: while the batch's picker is open a single-file run waits, so the batch
// the user then chooses is not dropped; once the picker is gone the run starts again.
TEST_F(FileDialogs, a_transcription_waits_while_the_batch_picker_is_open) {
  d.navigate(nav::Page::Asr);
  drive.flush();
  drive.click_seen("btn-asr-batch");
  ASSERT_TRUE(QTest::qWaitFor([&] {
    drive.flush();
    return shown_dialogs_of_any_kind() == 1;
  })) << "no batch picker opened";
  drive.click_seen("btn-asr");
  drive.flush();
  EXPECT_EQ(shown_dialogs_of_any_kind(), 1) << "a file dialog opened beside the batch picker";
  EXPECT_FALSE(d.get<app::AsrOps>().state().busy);
  reject_shown_dialogs();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    drive.flush();
    return shown_dialogs_of_any_kind() == 0 && !d.get<app::AsrBatchOps>().state().picking;
  })) << "the batch picker, cancelled, still holds the page";
  drive.click_seen("btn-asr");
  QFileDialog* dialog = nullptr;
  ASSERT_NE(dialog = opened_dialog(), nullptr)
      << "no file dialog once the batch picker was cancelled";
  dialog->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    drive.flush();
    return shown_dialogs_of_any_kind() == 0;
  }));
}

}  // namespace
