// The OCR page and the batch transcription panel offscreen, driven by element id: the busy line,
// the blocks of a multi-image run with their table ids, a failed single image without a copy
// button; the panel's layouts (plain, running, stopping, summary, launch failure) and its close;
// and a gallery of both in both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QThreadPool>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/asr_batch/ops.h"
#include "app/asr_batch/rules.h"
#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/ocr/ops.h"
#include "app/ocr/rules.h"
#include "app/settings/ops.h"
#include "fit_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/painted_rows.h"
#include "ui/paths_dialog.h"
#include "views/frame.h"
#include "views/markdown_view.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using app::AsrBatchOps;
using app::OcrOps;
using app::OcrPage;
using serve_ocr::OcrSegment;
using Kind = OcrSegment::Kind;
namespace ev = serve::batch_events;

// The first row spans both columns of the second. Only td cells are used, because a table with a
// th cell is expected to be shown as plain text.
const char* const TABLE =
    "<table><tr><td colspan=\"2\">总计</td></tr><tr><td>a</td><td>b</td></tr></table>";

// Fixture for both pages. Each helper that builds a state replaces the old one whole, so nothing
// of an earlier layout is left over, and none of them flushes: the caller does so before it looks
// at widgets.
struct OcrBatchPage : views_test::WindowTest {
  OcrBatchPage() : WindowTest("ocr_batch", 0, 2000) {}
  void look(bool light, bool en) { drive.look(light, en); }

  void SetUp() override {
    i18n::EN = true;
    // The variable holds for the whole process, so it is set before the window appears and taken
    // away again in TearDown, after both states have been emptied.
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 900);
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    data::CatalogModel ocr;
    ocr.id = "ocr-1";
    ocr.category = "ocr";
    data::CatalogModel asr;
    asr.id = "asr-1";
    asr.category = "asr";
    c.models = {ocr, asr};
    c.installed_ids = {"ocr-1", "asr-1"};
    flush();
  }
  void TearDown() override {
    app_test::edit(d.get<OcrOps>()) = app::OcrState{};
    app_test::edit(d.get<AsrBatchOps>()) = app::AsrBatchState{};
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }
  bool shown(const QString& id) { return find(id) != nullptr; }
  // Gives an empty string when the widget is missing or is no label, so a match with real text
  // also shows that the label exists.
  QString label(const QString& id) {
    auto* l = qobject_cast<QLabel*>(find(id));
    return l ? l->text() : QString();
  }

  void ocr_busy() {
    auto& s = app_test::edit(d.get<OcrOps>());
    s = app::OcrState{};
    s.busy = true;
    s.progress = std::pair<uint64_t, uint64_t>{2, 3};
    // 4300 ms read as "4s" in the busy line. The start lies 700 ms short of the next full second,
    // which gives a slow drawing some room before the text would change.
    s.started = std::chrono::steady_clock::now() - std::chrono::milliseconds(4300);
    s.chosen = i18n::Message::trf("cap.ocr.chosen_many", {{"n", "3"}});
    s.items = {{"receipt.png", OcrPage{{{Kind::Text, "Coffee 4.50\nBread 2.10"}}, "Coffee", {}}}};
  }
  // Table ids are the item's number, counted from one, times a million, plus the segment's index
  // from zero. The table in receipt.png is item 1, segment 1, so 1000001. The failed notes.txt
  // keeps its number 2, which makes scan.png item 3 and its first table 3000000.
  void ocr_items() {
    auto& s = app_test::edit(d.get<OcrOps>());
    s = app::OcrState{};
    s.chosen = i18n::Message::trf("cap.ocr.chosen_many", {{"n", "3"}});
    s.items = {
        {"receipt.png",
         OcrPage{{{Kind::Text, "Coffee 4.50"}, {Kind::Table, TABLE}}, "Coffee 4.50", {}}},
        {"notes.txt", i18n::Message::tr("cap.ocr.not_image")},
        {"scan.png",
         OcrPage{{{Kind::Table, TABLE}, {Kind::Table, "<table><tr><th>x</th></tr></table>"}},
                 "scan",
                 serve::transcribe::Incomplete::OutputLimit}},
    };
    // The page does not derive this from the items; it is set beside them. The failed file has no
    // section in it.
    s.markdown = "## receipt.png\n\nCoffee 4.50\n\n## scan.png\n\nscan";
  }

  // The total of 4 is larger than the three rows given, as a running batch can have files without
  // a row yet. The status line takes its "1 of 4" from done and progress_total, not from the rows.
  void batch_running(bool stopping) {
    auto& s = app_test::edit(d.get<AsrBatchOps>());
    s = app::AsrBatchState{};
    s.running = true;
    s.stopping = stopping;
    s.out = "/home/me/Desktop/Lectures (transcripts)";
    s.view.progress_total = 4;
    s.view.done = 1;
    s.view.rows = {{"/home/me/Lectures/week1.m4a", ev::Done{"w1.txt", false}},
                   {"/home/me/Lectures/week2.m4a", ev::Running{6, 2}},
                   {"/home/me/Lectures/missing.m4a", ev::Failed{"not_found", ""}}};
  }
  void batch_summary() {
    auto& s = app_test::edit(d.get<AsrBatchOps>());
    s = app::AsrBatchState{};
    s.out = "/home/me/Desktop/Lectures (transcripts)";
    s.view.progress_total = 4;
    s.view.done = 4;
    s.view.stopped = true;
    // No count in here is 2: the "2 done" of the status line is the sum of two counts of 1. It
    // agrees with the rows below, where one Done carries false and the other true, next to one
    // failed and one that was not run.
    s.view.summary = ev::BatchSummary{4, 1, 1, 0, 1, 0, 1};
    s.view.rows = {{"/home/me/Lectures/week1.m4a", ev::Done{"w1.txt", false}},
                   {"/home/me/Lectures/week2.m4a", ev::Done{"w2.txt", true}},
                   {"/home/me/Lectures/missing.m4a", ev::Failed{"not_found", ""}},
                   {"/home/me/Lectures/week4.m4a", ev::NotRun{}}};
  }
};

}  // namespace

TEST_F(OcrBatchPage, ocr_busy_line_blocks_and_table_ids) {
  d.navigate(nav::Page::Ocr);
  flush();
  EXPECT_TRUE(shown("btn-ocr"));
  EXPECT_FALSE(shown("cancel-ocr"));
  EXPECT_FALSE(shown("copy-ocr")) << "nothing to copy yet";
  EXPECT_TRUE(shown("ocr-empty"));

  // Switched before the state is set and flushed, so the busy line is drawn in Chinese; the checks
  // after it need English again.
  i18n::EN = false;
  ocr_busy();
  flush();
  EXPECT_TRUE(shown("cancel-ocr"));
  EXPECT_FALSE(shown("btn-ocr"));
  EXPECT_EQ(label("ocr-busy"),
            QStringLiteral("识别中…（首次加载模型可能较慢） · 第 2 / 共 3 张 · 4s"));
  i18n::EN = true;

  ocr_items();
  flush();
  EXPECT_FALSE(shown("ocr-busy"));
  EXPECT_TRUE(shown("copy-ocr"));
  EXPECT_TRUE(shown("ocr-table-1000001")) << "item 1, segment 1";
  EXPECT_TRUE(shown("ocr-table-3000000")) << "item 3, segment 0";
  {
    // A failed item and a page cut off at the output limit say so after the warning sign.
    QStringList lines;
    // The warnings are looked up by their text among all labels, and hidden ones are left out so
    // that only what the user can see counts.
    for (const QLabel* l : w.findChildren<QLabel*>())
      if (l->isVisible()) lines << l->text();
    for (const char* key : {"cap.ocr.not_image", "cap.ocr.output_limit"}) {
      const std::string want = "\u26A0 " + std::string(i18n::tr(key));
      EXPECT_TRUE(lines.contains(QString::fromStdString(want))) << want;
    }
  }
  {
    // The table's cells have one hairline border between them; it is read off the window's
    // thread, as answers are.
    auto* view = dynamic_cast<views::MarkdownView*>(find("ocr-table-1000001"));
    ASSERT_NE(view, nullptr);
    // Parsing ends some time after the flush, so the test waits for it. The wait also requires a
    // document, since front() on an empty list would be undefined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->settled() && !view->documents().empty(); }));
    const QTextDocument* doc = view->documents().front();
    QTextTable* table = nullptr;
    // currentTable() gives null for a cursor outside a table, so the walk goes on block by block
    // until one lies inside.
    for (QTextBlock b = doc->begin(); b.isValid() && !table; b = b.next())
      table = QTextCursor(b).currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->format().borderCollapse());
    EXPECT_EQ(table->format().border(), 1);
  }
  EXPECT_FALSE(shown("ocr-table-3000001")) << "a th tag stays plain text";

  auto& single = app_test::edit(d.get<OcrOps>());
  single = app::OcrState{};
  // A single image fills segments and leaves items empty. Its failure is an ordinary text block,
  // so the page is not empty, yet there is no Markdown and so no Copy button.
  single.segments = {{Kind::Text, "⚠ boom"}};
  flush();
  EXPECT_FALSE(shown("copy-ocr")) << "a failed image has no Markdown to copy";
  EXPECT_FALSE(shown("ocr-empty"));
}

TEST_F(OcrBatchPage, batch_panel_layouts_and_close) {
  d.navigate(nav::Page::Asr);
  flush();
  EXPECT_TRUE(shown("btn-asr-batch"));
  EXPECT_TRUE(shown("asr-file-tab"));
  EXPECT_FALSE(shown("asr-batch-panel"));

  batch_running(false);
  flush();
  EXPECT_FALSE(shown("asr-file-tab")) << "the panel takes the tab's place";
  EXPECT_TRUE(shown("btn-asr-batch-stop"));
  EXPECT_FALSE(shown("btn-asr-batch-close"));
  EXPECT_EQ(label("asr-batch-status"), QStringLiteral("1 of 4 done"));
  EXPECT_TRUE(shown("asr-batch-out"));

  // Stop is only a request: the panel stays and its line changes to "Stopping" at once, while the
  // rows remain until the batch has ended.
  click("btn-asr-batch-stop");
  EXPECT_TRUE(d.get<AsrBatchOps>().state().stopping);
  EXPECT_EQ(label("asr-batch-status"), QStringLiteral("Stopping — files in progress will stop…"));

  batch_summary();
  flush();
  EXPECT_TRUE(shown("btn-asr-batch-close"));
  EXPECT_FALSE(shown("btn-asr-batch-stop"));
  EXPECT_EQ(
      label("asr-batch-status"),
      QStringLiteral("Stopped. 4 files: 2 done · 0 without speech · 1 failed · 0 already done"));
  click("btn-asr-batch-close");
  EXPECT_TRUE(shown("asr-file-tab"));
  EXPECT_FALSE(shown("asr-batch-panel"));

  // Closing has left a state with no run and no rows. The launch error alone must bring the panel
  // back, with a way to close it but without an output folder.
  auto& failed = app_test::edit(d.get<AsrBatchOps>());
  failed.launch_error = i18n::Message::verbatim("The export folder is gone");
  flush();
  EXPECT_TRUE(shown("btn-asr-batch-close"));
  EXPECT_FALSE(shown("asr-batch-out")) << "no output folder after a failed launch";
  click("btn-asr-batch-close");
  EXPECT_TRUE(shown("asr-file-tab"));
}

TEST_F(OcrBatchPage, the_output_folder_row_is_the_shared_reveal_row_and_opens_the_folder) {
  // A fake opener first on PATH records what it is handed.
  const auto root = std::filesystem::path(test_paths::OUTPUT_DIR) / "batch-reveal";
  // A record left by an earlier run would end the wait below before the button had done anything.
  std::filesystem::remove_all(root);
  const auto bin = root / "bin";
  const auto out = root / "Lectures (transcripts)";
  const auto record = root / "opened";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(out);
  {
    // The inner block closes the stream before the script is used. Left open, its text might not
    // be on disk yet, and a file still open for writing cannot be executed on Linux.
    std::ofstream script(bin / "xdg-open");
    // Written aside and renamed, so the record never shows before its line is in it.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << record.string() << ".part' && mv '"
           << record.string() << ".part' '" << record.string() << "'\n";
  }
  // A file made by ofstream is not executable, and the search through PATH would pass it over.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
  // The old value is kept and also appended after the fake's folder, so the fake is found first
  // while the script can still find mv.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  d.navigate(nav::Page::Asr);
  batch_summary();
  // This must follow batch_summary(), which replaces the state and with it the output folder. The
  // folder has to exist for real here.
  app_test::edit(d.get<AsrBatchOps>()).out = out;
  flush();
  QWidget* button = find("asr-batch-reveal");
  QWidget* path = find("asr-batch-out");
  ASSERT_TRUE(button && path);
  EXPECT_EQ(qobject_cast<QAbstractButton*>(button)->text(), "Show in file manager");
  // Both positions are mapped to the window, because x() alone is relative to each widget's own
  // parent and the two need not share one.
  EXPECT_LT(button->mapTo(&w, QPoint()).x(), path->mapTo(&w, QPoint()).x())
      << "the button comes first, then the path";
  EXPECT_TRUE(path->toolTip().contains(QString::fromStdString(out.string())))
      << "hovering shows the whole path";

  click("asr-batch-reveal");
  // The answer is stored first and PATH put back before the assertion, as a failed ASSERT leaves
  // the test at once and later tests would inherit the changed path.
  const bool opened = QTest::qWaitFor([&] { return std::filesystem::exists(record); }, 5000);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened);
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  // The folder's name holds a space and parentheses, and the script writes down its first argument
  // only. Equality therefore also shows that the path arrived as one piece.
  EXPECT_EQ(line, out.string()) << "the transcripts' folder itself, not its parent";
}

TEST_F(OcrBatchPage, batch_rows_show_each_file_in_order_and_follow_its_state) {
  d.navigate(nav::Page::Asr);
  batch_running(false);
  flush();
  // The shown rows, top to bottom, as (name, status) pairs.
  const auto shown_rows = [&] {
    // A missing host gives an empty list, which cannot equal the expected rows, so its absence
    // fails the comparison without a crash.
    QWidget* host = find(QStringLiteral("asr-batch-rows"));
    std::vector<ui::PaintedRows*> lists;
    if (host)
      // By dynamic_cast: the painted rows have no meta-object of their own, so findChildren would
      // hand back every child widget (the window's spacers too) as one.
      for (QWidget* child : host->findChildren<QWidget*>())
        if (auto* list = dynamic_cast<ui::PaintedRows*>(child);
            list && list->isVisible() && !list->rows().empty())
          lists.push_back(list);
    // findChildren follows the object tree, not the layout, so the lists are put in the order of
    // their height on the page before they are compared.
    std::sort(lists.begin(), lists.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    std::vector<std::pair<QString, QString>> out;
    for (auto* list : lists)
      out.emplace_back(list->rows()[0].left.at(0).text, list->rows()[0].right.at(0).text);
    return out;
  };
  // Built with the same row_text from the live state, so the comparison checks that the drawn rows
  // follow the state and not how a status is worded.
  const auto expected = [&] {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& row : d.get<AsrBatchOps>().state().view.rows) {
      const auto t = app::asr_batch::row_text(row);
      out.emplace_back(QString::fromStdString(t.name), QString::fromStdString(t.status));
    }
    return out;
  };
  EXPECT_EQ(shown_rows(), expected());
  // One name is written out by hand: the full input path is shortened to the file name, which two
  // sides using the same function could not prove.
  EXPECT_EQ(shown_rows().at(0).first, QStringLiteral("week1.m4a"));

  struct Step {
    size_t row;
    ev::RowState state;
  };
  // The steps build on each other, since the state is not reset between them: row 1 moves on from
  // 2 to 3 and later fails, and row 2 turns from failed to done. After each step all rows are
  // compared, so a change that disturbs a neighbour is noticed.
  for (const Step& step : {Step{1, ev::Running{6, 3}}, Step{2, ev::Done{"m.txt", false}},
                           Step{1, ev::Failed{"decode", "bad header"}}}) {
    auto& s = app_test::edit(d.get<AsrBatchOps>());
    s.view.rows[step.row].state = step.state;
    flush();
    EXPECT_EQ(shown_rows(), expected()) << "row " << step.row;
  }
}

TEST_F(OcrBatchPage, gallery) {
  for (bool light : {true, false}) {
    for (bool en : {false, true}) {
      look(light, en);
      d.navigate(nav::Page::Ocr);
      ocr_busy();
      flush();
      EXPECT_TRUE(shown("cancel-ocr")) << "ocr busy";
      save("ocr-busy", light, en);
      ocr_items();
      flush();
      EXPECT_TRUE(shown("copy-ocr") && shown("ocr-table-1000001")) << "ocr items";
      save("ocr-items", light, en);
      app_test::edit(d.get<OcrOps>()) = app::OcrState{};

      d.navigate(nav::Page::Asr);
      batch_running(false);
      flush();
      EXPECT_TRUE(shown("btn-asr-batch-stop") && shown("asr-batch-out")) << "batch running";
      save("batch-running", light, en);
      batch_running(true);
      flush();
      EXPECT_EQ(label("asr-batch-status"), QString::fromUtf8(i18n::tr("cap.batch.stopping")))
          << "batch stopping";
      save("batch-stopping", light, en);
      batch_summary();
      flush();
      EXPECT_TRUE(shown("btn-asr-batch-close") && !shown("btn-asr-batch-stop")) << "batch summary";
      save("batch-summary", light, en);
      app_test::edit(d.get<AsrBatchOps>()) = app::AsrBatchState{};
    }
  }
  // Brings the window back to the light theme and English, as the last round ends in dark.
  look(true, true);
}

// The batch picker: several files and folders selected together, or a folder reached by typing
// its path and Enter, then a file of it chosen by typing its name; each choice starts a batch.
TEST_F(OcrBatchPage, the_batch_picker_takes_files_and_folders_together) {
  const auto dir = std::filesystem::path(test_paths::OUTPUT_DIR) / "batch-pick";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "lectures");
  { std::ofstream(dir / "talk.wav") << "x"; }
  d.navigate(nav::Page::Asr);
  flush();
  // The click returns while the dialog is still open, so the test can go on and operate it. It is
  // searched among the top-level windows by name, and only a visible one counts, so that a dialog
  // already closed is not taken for the new one.
  const auto open_picker = [&]() -> ui::PathsDialog* {
    click("btn-asr-batch");
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "batch-pick-dialog" && top->isVisible())
        return dynamic_cast<ui::PathsDialog*>(top);
    return nullptr;
  };
  // The rows are copied before close() puts the panel away, which also frees the button that opens
  // the next picker. Sorting makes the comparison independent of the order in which the selection
  // was handed over.
  const auto run_inputs = [&] {
    EXPECT_TRUE(d.get<AsrBatchOps>().state().running) << "the choice started a batch";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.get<AsrBatchOps>().state().running; }, 20000));
    std::vector<std::string> inputs;
    for (const auto& r : d.get<AsrBatchOps>().state().view.rows) inputs.push_back(r.input);
    std::sort(inputs.begin(), inputs.end());
    d.get<AsrBatchOps>().close();
    flush();
    return inputs;
  };

  ui::PathsDialog* dialog = open_picker();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->go_to(QString::fromStdString(dir.string())));
  auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("paths-dialog-list"));
  ASSERT_NE(view, nullptr);
  // The list is filled with a delay. Selecting before both entries, the folder and the file, have
  // arrived would take only a part of them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 2; }));
  view->selectAll();
  dialog->findChild<QPushButton*>(QStringLiteral("paths-dialog-open"))->click();
  flush();
  // The folder is passed on as one input and is not expanded into its contents.
  EXPECT_EQ(run_inputs(),
            (std::vector<std::string>{(dir / "lectures").string(), (dir / "talk.wav").string()}));

  dialog = open_picker();
  ASSERT_NE(dialog, nullptr);
  auto* path = dialog->findChild<QLineEdit*>(QStringLiteral("paths-dialog-path"));
  ASSERT_NE(path, nullptr);
  path->setText(QString::fromStdString(dir.string()));
  QTest::keyClick(path, Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible()) << "a typed folder is opened, not taken";
  EXPECT_EQ(dialog->folder().toStdString(), dir.string());
  EXPECT_FALSE(d.get<AsrBatchOps>().state().running);
  // A bare name counts from the folder the dialog now shows, so this picks the file inside it, and
  // Enter takes it where it only opened the folder before.
  path->setText(QStringLiteral("talk.wav"));
  QTest::keyClick(path, Qt::Key_Return);
  flush();
  EXPECT_EQ(run_inputs(), (std::vector<std::string>{(dir / "talk.wav").string()}));

  // Cancel starts nothing.
  dialog = open_picker();
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QPushButton*>(QStringLiteral("paths-dialog-cancel"))->click();
  flush();
  EXPECT_FALSE(d.get<AsrBatchOps>().state().running);
}

// While images are still being read the results so far stay: neither Copy (a partial Markdown)
// nor Clear acts; once the run is over Copy shows and Clear empties the page.
TEST_F(OcrBatchPage, copy_and_clear_wait_for_the_run_to_end) {
  d.navigate(nav::Page::Ocr);
  flush();
  ocr_busy();
  // ocr_busy() leaves the Markdown empty, and Copy would then be missing for that reason alone.
  // With text present, only the running state can hide it.
  app_test::edit(d.get<OcrOps>()).markdown = "Coffee";
  flush();
  EXPECT_FALSE(shown("copy-ocr")) << "the second image is still being read";
  // The pointer is used again after the run has ended, so the test also relies on the page keeping
  // this button and not building a new one.
  auto* clear = qobject_cast<QPushButton*>(find("transform-clear-ocr"));
  ASSERT_NE(clear, nullptr);
  // Disabled, the button takes its box's disabled look: half seen, in the faint grey.
  EXPECT_FALSE(clear->isEnabled()) << "Clear looks disabled during the run";
  // The picture is compared with a later one, because isEnabled() tells nothing about whether the
  // button's look changes too.
  const QImage during = clear->grab().toImage();
  click("transform-clear-ocr");
  EXPECT_EQ(d.get<OcrOps>().state().items.size(), 1u) << "a click during the run clears nothing";
  EXPECT_TRUE(d.get<OcrOps>().state().busy);

  ocr_items();
  flush();
  EXPECT_TRUE(shown("copy-ocr"));
  EXPECT_TRUE(clear->isEnabled());
  EXPECT_NE(clear->grab().toImage(), during) << "Clear looks enabled once the run is over";
  click("transform-clear-ocr");
  const auto& s = d.get<OcrOps>().state();
  EXPECT_TRUE(s.items.empty());
  EXPECT_TRUE(s.markdown.empty());
  EXPECT_FALSE(s.chosen.has_value());
  EXPECT_TRUE(shown("ocr-empty"));
  EXPECT_FALSE(shown("copy-ocr"));
  EXPECT_FALSE(shown("ocr-table-1000001"));
}

// Recognised pages hold what the scan held: an address with no place to break, a table of many
// columns, long runs of one script or the other. At the smallest window, in both languages, for
// one image and for several, the page keeps to the window's width and Copy is reached through it.
TEST_F(OcrBatchPage, wide_content_keeps_to_the_window_and_copy_stays_in_reach) {
  d.navigate(nav::Page::Ocr);
  std::string row;
  for (int i = 0; i < 14; ++i) row += "<td>column" + std::to_string(i) + "_with_a_long_header</td>";
  // The reply goes through parse_reply, so the page shows segments made by the same parser that
  // reads real answers. The address and the row of digits offer no place to break, and the table
  // has fourteen wide columns.
  const nlohmann::json reply = {
      {"segments",
       {{{"type", "text"},
         {"content", "https://example.invalid/" + std::string(12, 'q') +
                         [] {
                           std::string s;
                           for (int i = 0; i < 8; ++i) s += "averylongpathsegmentwithoutbreaks";
                           return s;
                         }()}},
        {{"type", "table"}, {"html", "<table><tr>" + row + "</tr><tr>" + row + "</tr></table>"}},
        {{"type", "text"}, {"content", "编号" + std::string(180, '7') + "号"}}}},
      {"markdown", "# scanned page"}};
  const serve_ocr::Outcome page = serve_ocr::parse_reply(reply);
  // Had parsing failed, the page would show only a short error, and the width checks would pass
  // without any wide content.
  ASSERT_TRUE(std::holds_alternative<serve_ocr::OcrResult>(page));
  // One image and several are laid out differently, so both totals are tried. The failed result is
  // used for index 1 only, which a total of 1 never reaches.
  for (const uint64_t total : {1, 2})
    for (const bool en : {true, false}) {
      look(true, en);
      auto& s = app_test::edit(d.get<OcrOps>());
      s = app::OcrState{};
      // With two images the second fails with the path it could not read.
      const serve_ocr::Outcome failed = i18n::Message::verbatim(
          "cannot read /srv/scans/" + std::string(150, 'z') + "/scan-1.png");
      for (uint64_t k = 0; k < total; ++k)
        app::ocr::apply_result(s, total, "scan-" + std::to_string(k) + ".png",
                               k == 1 ? failed : page);
      w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
      // The layout has to come to rest at the new size before widths are measured.
      fit_probe::settle();
      flush();
      const std::string where =
          std::string("ocr, ") + (en ? "en" : "zh") + ", " + std::to_string(total) + " image(s)";
      fit_probe::check_fits(&w, where);
      QWidget* copy = find("copy-ocr");
      ASSERT_NE(copy, nullptr) << where;
      // Goes up from Copy to the nearest scroll area and scrolls there, leaving 8 pixels above the
      // button. The position is taken relative to the scrolled content, and the scroll bar limits
      // a value outside its range by itself.
      for (QWidget* p = copy->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p); area && area->widget()) {
          area->verticalScrollBar()->setValue(copy->mapTo(area->widget(), QPoint(0, 0)).y() - 8);
          break;
        }
      flush();
      // Every round copies the same kind of text, so without emptying the clipboard the previous
      // round's copy could pass for this one.
      QGuiApplication::clipboard()->clear();
      drive.click_seen("copy-ocr");
      EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
                d.get<OcrOps>().state().markdown)
          << where;
    }
  look(true, true);
  w.resize(1280, 900);
}
