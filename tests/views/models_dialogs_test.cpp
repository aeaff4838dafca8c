// The terms notice, the storage self-check and the import panel drawn by the modal layer: their
// controls by id, the clicks that reach the operations, and a gallery of both in both themes and
// languages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QRegion>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/import/ops.h"
#include "app/notice/ops.h"
#include "app/selfcheck/ops.h"
#include "app/settings/ops.h"
#include "double_log.h"
#include "looks_probe.h"
#include "prefs/config.h"
#include "serve/notice.h"
#include "serve/runners.h"
#include "state_access.h"
#include "support/text.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/fit_text.h"
#include "ui/styles.h"
#include "ui/styles/models.h"
#include "ui/theme.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

struct Dialogs : views_test::WindowTest {
  void SetUp() override {
    show_window(1280, 800);
    flush();
  }
  void TearDown() override {
    d.get<app::SettingsOps>().set_theme("light");
    d.get<app::SettingsOps>().set_language("zh");
    flush();
  }
  QWidget* find(const char* id) { return w.findChild<QWidget*>(QString::fromUtf8(id)); }
  void click(const char* id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  void gallery(const std::string& name) {
    const auto dir = std::filesystem::path(test_paths::OUTPUT_DIR) / "pages";
    std::filesystem::create_directories(dir);
    for (bool light : {true, false})
      for (bool en : {false, true}) {
        d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
        d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
        flush();
        const std::string file =
            name + "-" + (light ? "light" : "dark") + "-" + (en ? "en" : "zh") + ".png";
        w.grab().save(QString::fromStdString((dir / file).string()));
        looks_probe::check_looks(&w, file);
      }
  }
};

app::NoticePrompt prompt() {
  const auto n = notice::parse_terms(nlohmann::json::parse(R"({
    "notice": {"version": "1", "title": "Before you download",
               "items": [{"head": "Personal use", "body": "Not for commercial use."},
                         {"head": "No warranty"}],
               "links": [{"label": "terms", "url": "https://example.org/terms"}],
               "footer": "Read the terms before agreeing."},
    "license": {"id": "lic", "version": "2", "name": "Model License", "text": "Use it kindly.",
                "url": "https://example.org/license"}})"));
  app::NoticePrompt p;
  p.model = "m";
  p.notice = *n;
  return p;
}

TEST_F(Dialogs, NoticeShowsItsTermsAndCancelClosesIt) {
  ASSERT_TRUE(d.get<app::NoticeOps>().open(prompt()));
  flush();
  ASSERT_NE(find("notice-scrim"), nullptr);
  ASSERT_NE(find("notice-agree"), nullptr);
  views_test::expect_room_around_label(find("notice-agree"), 16, 8);
  ASSERT_NE(find("notice-license-link"), nullptr);
  ASSERT_NE(find("notice-link-0"), nullptr);
  gallery("notice-modal");
  click("notice-cancel");
  EXPECT_FALSE(d.get<app::NoticeOps>().state().prompt);
}

// The footer reads as one run of text with its links standing in it: a word, a space, the link,
// a space, the next word, never a gap of the card's leftover width between them; a footer longer
// than the card wraps inside it, as tall as its lines.
TEST_F(Dialogs, TheNoticeFooterReadsAsOneTextWithItsLinksInIt) {
  struct Case {
    const char* what;
    const char* footer;
    const char* label;
  };
  const std::string long_en =
      "Before you agree, read the terms that come with this model, the list of what it may be "
      "used for and the notes on what it may not, then come back here and agree if they suit "
      "you; the model is yours to use once you do.";
  const std::string long_zh =
      "同意之前，请先仔细阅读这个模型附带的条款、它可以用来做什么的清单以及不能用来做什么的说明，"
      "读完以后再回到这里，如果都合适就点同意；同意之后这个模型就可以使用了。";
  const std::vector<Case> cases{
      {"a short English footer", "Read the terms before agreeing.", "terms"},
      {"a short Chinese footer", "下载前请阅读条款后再同意。", "条款"},
      {"a long English footer", long_en.c_str(), "terms"},
      {"a long Chinese footer", long_zh.c_str(), "条款"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::NoticePrompt p = prompt();
    p.notice.footer = c.footer;
    p.notice.links = {{c.label, "https://example.org/terms"}};
    ASSERT_TRUE(d.get<app::NoticeOps>().open(p));
    flush();
    QWidget* link = find("notice-link-0");
    ASSERT_NE(link, nullptr);
    const QRect at(link->mapTo(&w, QPoint()), link->size());
    {
      // Along the link's line, no stretch of ground between two inks is wider than a letter of
      // the script's own width (a full-width comma carries that much of its own).
      QWidget* around = link->parentWidget();
      const QRect line(around->mapTo(&w, QPoint(0, link->y())),
                       QSize(around->width(), at.height()));
      const QImage shot = w.grab().toImage();
      const QColor ground = shot.pixelColor(line.right(), line.top());
      const int letter = link->fontMetrics().height();
      std::vector<int> inked;
      for (int x = line.left(); x <= line.right(); ++x)
        for (int y = line.top(); y <= line.bottom(); ++y)
          if (std::abs(shot.pixelColor(x, y).lightness() - ground.lightness()) > 80) {
            inked.push_back(x);
            break;
          }
      ASSERT_FALSE(inked.empty());
      int widest = 0;
      for (size_t i = 1; i < inked.size(); ++i) widest = std::max(widest, inked[i] - inked[i - 1]);
      EXPECT_LE(widest, letter) << "a gap of " << widest << " px in the footer's line";
    }
    // Every piece of the footer lies inside it, and its lines fill it to its bottom.
    QWidget* footer = find("notice-footer");
    ASSERT_NE(footer, nullptr);
    const QRect box(footer->mapTo(&w, QPoint()), footer->size());
    EXPECT_TRUE(box.contains(at)) << "the link stands in the footer";
    int bottom = box.top();
    for (QWidget* piece : footer->findChildren<QWidget*>()) {
      if (!piece->isVisibleTo(&w)) continue;
      const QRect r(piece->mapTo(&w, QPoint()), piece->size());
      EXPECT_TRUE(box.contains(r)) << piece->objectName().toStdString() << " leaves the footer";
      bottom = std::max(bottom, r.bottom());
    }
    EXPECT_LE(box.bottom() - bottom, 2) << "the footer is taller than its lines";
    click("notice-cancel");
  }
}

// Names from outside may carry direction controls ("report\u202Etxt.exe" reads "reportexe.txt"):
// the notice's licence name and an import candidate's name are shown isolated.
TEST_F(Dialogs, OutsideNamesInTheDialogsAreShownIsolated) {
  const std::string hostile = "report\u202Etxt.exe";
  const QString isolated = QString::fromStdString(dessaro_core::text::isolate(hostile));
  const auto shown_texts = [&](const char* modal) {
    QStringList out;
    QWidget* root = find(modal);
    if (!root) return out;
    for (auto* l : root->findChildren<QLabel*>())
      if (l->isVisibleTo(&w)) out << l->text();
    for (auto* x : root->findChildren<QWidget*>())
      if (auto* f = dynamic_cast<fit_text::FitText*>(x); f && f->isVisibleTo(&w)) out << f->text();
    return out;
  };
  const struct {
    const char* place;
    const char* modal;
    std::function<void()> show;
    std::function<void()> close;
  } cases[] = {
      {"notice licence", "notice-scrim",
       [&] {
         app::NoticePrompt p = prompt();
         p.notice.license->name = hostile;
         ASSERT_TRUE(d.get<app::NoticeOps>().open(p));
       },
       [&] { click("notice-cancel"); }},
      {"import candidate", "modal-import",
       [&] {
         auto& imp = d.get<app::ImportOps>();
         imp.open();
         serve::finetune::ImportCandidate c;
         c.source = "ollama";
         c.displayName = hostile;
         c.ggufPath = "/m/hostile.gguf";
         app_test::edit(imp).candidates = {c};
       },
       [&] { d.get<app::ImportOps>().close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    c.show();
    flush();
    const QStringList texts = shown_texts(c.modal);
    const auto naming =
        std::ranges::find_if(texts, [](const QString& t) { return t.contains("report"); });
    ASSERT_NE(naming, texts.end()) << "the name is shown";
    EXPECT_TRUE(naming->contains(isolated)) << naming->toStdString();
    c.close();
    flush();
  }
}

TEST_F(Dialogs, ImportPanelStatesAndClicks) {
  auto& imp = d.get<app::ImportOps>();
  imp.open();
  flush();
  ASSERT_NE(find("import-scrim"), nullptr);
  EXPECT_NE(find("import-scan"), nullptr) << "never scanned: the gradient scan button";
  gallery("import-empty");
  serve::finetune::ImportCandidate a;
  a.source = "ollama";
  a.displayName = "Double 7B";
  a.quant = "Q4_K_M";
  a.ggufPath = "/m/a.gguf";
  a.sizeBytes = 4'200'000'000;
  serve::finetune::ImportCandidate bad = a;
  bad.ggufPath = "/m/bad.gguf";
  bad.importable = false;
  bad.rejectReason = "unsupported";
  app_test::edit(imp).candidates = {a, bad};
  flush();
  click("import-cb-/m/a.gguf");
  EXPECT_TRUE(imp.state().selected.contains("/m/a.gguf"));
  ASSERT_NE(find("import-do"), nullptr);
  ASSERT_NE(find("import-fold-rejected"), nullptr);
  click("import-fold-rejected");
  EXPECT_TRUE(imp.state().fold_rejected);
  gallery("import-candidates");
  {
    // A long name stays on one line, cut with "…", and leaves the row's link in the card.
    serve::finetune::ImportCandidate longer = a;
    longer.ggufPath = "/m/long.gguf";
    longer.displayName = std::string(40, 'W') + " the very long model name of a local import";
    app_test::edit(imp).candidates = {a, bad, longer};
    flush();
    auto* name = dynamic_cast<fit_text::FitText*>(find("import-name-/m/long.gguf"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->shown().endsWith(QChar(fit_text::ELLIPSIS))) << name->shown().toStdString();
    EXPECT_LE(name->height(), name->fontMetrics().lineSpacing() + 2) << "one line";
    QWidget* later = find("import-later-/m/long.gguf");
    ASSERT_NE(later, nullptr);
    QWidget* card = find("modal-import");
    EXPECT_LE(later->mapTo(card, QPoint(later->width(), 0)).x(), card->width());
    app_test::edit(imp).candidates = {a, bad};
    flush();
  }
  app_test::edit(imp).step = std::pair<size_t, size_t>{1, 1};
  app_test::edit(imp).busy = true;
  app_test::edit(imp).progress = std::pair{std::string("40"), std::string("12.5")};
  flush();
  ASSERT_NE(find("import-cancel"), nullptr);
  gallery("import-running");
  for (const char* lang : {"en", "zh"}) {
    // The footer's option label stays on one line beside the progress text, and the fold's
    // marker is drawn at a readable size, 0.5 rem before its title.
    d.get<app::SettingsOps>().set_language(lang);
    flush();
    SCOPED_TRACE(lang);
    auto* option = qobject_cast<QLabel*>(find("import-del-src-label"));
    ASSERT_NE(option, nullptr);
    QWidget* card = find("modal-import");
    EXPECT_GE(option->width(), option->fontMetrics().horizontalAdvance(option->text()));
    QWidget* progress = find("import-progress");
    ASSERT_NE(progress, nullptr);
    EXPECT_LT(option->mapTo(card, QPoint(option->width(), 0)).x(),
              progress->mapTo(card, QPoint()).x());
    QWidget* cancel = find("import-cancel");
    EXPECT_LE(cancel->mapTo(card, QPoint(cancel->width(), 0)).x(), card->width());
    auto* fold = qobject_cast<QAbstractButton*>(find("import-fold-rejected"));
    QWidget* marker = find("import-fold-rejected-marker");
    ASSERT_TRUE(fold && marker);
    {
      // The triangle's ink is several pixels high, not a dot.
      const QImage window = w.grab().toImage();
      const QColor ground = window.pixelColor(card->mapTo(&w, QPoint(8, 8)));
      const QPoint at = marker->mapTo(&w, QPoint());
      int top = marker->height(), bottom = -1;
      for (int y = 0; y < marker->height(); ++y)
        for (int x = 0; x < marker->width(); ++x) {
          const QColor c = window.pixelColor(at + QPoint(x, y));
          if (std::abs(c.lightness() - ground.lightness()) > 60) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
        }
      EXPECT_GE(bottom - top + 1, 5);
    }
    EXPECT_FALSE(fold->text().contains(QStringLiteral("\u25be"))) << "the marker is drawn once";
  }
  d.get<app::SettingsOps>().set_language("en");
  flush();
  app_test::edit(imp).step.reset();
  app_test::edit(imp).busy = false;
  app_test::edit(imp).error = i18n::Message::verbatim("cannot import /m/a.gguf");
  flush();
  ASSERT_NE(find("import-err-dismiss"), nullptr);
  {
    // The source is a pill: its own fill inside, the card's right beside it.
    QLabel* source = nullptr;
    for (auto* l : find("modal-import")->findChildren<QLabel*>())
      if (l->text() == "ollama" && l->isVisibleTo(&w)) source = l;
    ASSERT_NE(source, nullptr);
    const QImage shot = w.grab().toImage();
    const QPoint mid = source->mapTo(&w, QPoint(3, source->height() / 2));
    EXPECT_NE(shot.pixelColor(mid), shot.pixelColor(mid - QPoint(8, 0)));
  }
  gallery("import-failed");
  click("import-err-dismiss");
  EXPECT_FALSE(imp.state().error);
  click("import-modal-close");
  EXPECT_FALSE(imp.state().open);
  // Closed with one importable candidate waiting: its count on a pill inside the button, after
  // the label.
  d.navigate(nav::Page::Models);
  flush();
  auto* open = qobject_cast<QAbstractButton*>(find("import-open"));
  QWidget* badge = find("import-badge");
  ASSERT_NE(open, nullptr);
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_TRUE(open->rect().contains(badge->geometry()));
  const QFontMetrics fm(open->font());
  EXPECT_LE(ui::style::IMPORT_OUTLINE.pad_h + fm.horizontalAdvance(open->text()), badge->x());
  const QImage pill = badge->grab().toImage();
  EXPECT_EQ(pill.pixelColor(pill.width() / 2, 1).rgb(), theme::PRIMARY.pick().rgb());
  imp.open();
  flush();
  EXPECT_EQ(find("import-badge"), nullptr) << "no count while the panel is open";
}

// Opening the panel again clears the failure it showed before it was closed; a failure that came
// while it was closed (a batch or a scan failing meanwhile) is kept until the panel has shown it.
TEST_F(Dialogs, ReopeningTheImportPanelClearsTheFailureItShowed) {
  auto& imp = d.get<app::ImportOps>();
  d.navigate(nav::Page::Models);
  flush();
  const auto open_through_window = [&] {
    ASSERT_NE(find("import-open"), nullptr);
    click("import-open");
    ASSERT_TRUE(imp.state().open);
  };
  const auto close_through_window = [&] {
    click("import-modal-close");
    ASSERT_FALSE(imp.state().open);
  };
  open_through_window();
  app_test::edit(imp).busy = false;
  app_test::edit(imp).error = i18n::Message::verbatim("cannot import /m/a.gguf");
  flush();
  ASSERT_NE(find("import-err-dismiss"), nullptr) << "shown while the panel is open";
  close_through_window();
  open_through_window();
  EXPECT_FALSE(imp.state().error) << "the failure it showed goes on opening";
  EXPECT_EQ(find("import-err-dismiss"), nullptr);
  close_through_window();
  app_test::edit(imp).error = i18n::Message::verbatim("cannot import /m/b.gguf");
  open_through_window();
  ASSERT_TRUE(imp.state().error) << "a failure that came while it was closed is shown";
  EXPECT_NE(find("import-err-dismiss"), nullptr);
  close_through_window();
  open_through_window();
  EXPECT_FALSE(imp.state().error) << "and goes once it has been shown";
  close_through_window();
}

// Rows that cannot be acted on stand back: a candidate while work runs or when it cannot be
// imported, a set-aside one always and more so while work runs.
TEST_F(Dialogs, ImportRowsDimWhileBusyRejectedOrSetAside) {
  auto& imp = d.get<app::ImportOps>();
  imp.open();
  serve::finetune::ImportCandidate a;
  a.source = "ollama";
  a.displayName = "Double 7B";
  a.ggufPath = "/m/a.gguf";
  serve::finetune::ImportCandidate bad = a;
  bad.ggufPath = "/m/bad.gguf";
  bad.importable = false;
  serve::finetune::ImportCandidate later = a;
  later.ggufPath = "/m/later.gguf";
  later.ignored = true;
  app_test::edit(imp).candidates = {a, bad, later};
  app_test::edit(imp).fold_ignored = true;
  app_test::edit(imp).fold_rejected = true;
  flush();
  // The opacity of the row that holds a control, 1 when the row is not dimmed.
  const auto opacity = [&](const char* id) -> double {
    QWidget* x = find(id);
    if (!x) return -1;
    auto* fx = qobject_cast<QGraphicsOpacityEffect*>(x->parentWidget()->graphicsEffect());
    return fx ? fx->opacity() : 1.0;
  };
  EXPECT_DOUBLE_EQ(opacity("import-cb-/m/a.gguf"), 1.0);
  EXPECT_DOUBLE_EQ(opacity("import-restore-/m/later.gguf"), 0.7);
  app_test::edit(imp).busy = true;
  flush();
  EXPECT_DOUBLE_EQ(opacity("import-cb-/m/a.gguf"), 0.6);
  EXPECT_DOUBLE_EQ(opacity("import-restore-/m/later.gguf"), 0.6);
  app_test::edit(imp).busy = false;
  flush();
}

// The quiet controls of the import dialog read as small (0.875 rem) regular muted text: the
// cancel link of the delete confirmation, and the bordered set-all-aside and cancel buttons.
TEST_F(Dialogs, ImportQuietControlsAreSmallRegularMutedText) {
  auto& imp = d.get<app::ImportOps>();
  imp.open();
  serve::finetune::ImportCandidate a;
  a.source = "ollama";
  a.displayName = "Double 7B";
  a.ggufPath = "/m/a.gguf";
  app_test::edit(imp).candidates = {a};
  app_test::edit(imp).selected = {"/m/a.gguf"};
  app_test::edit(imp).move_confirm = true;
  flush();
  const auto small_regular_muted = [&](const char* id) {
    SCOPED_TRACE(id);
    auto* b = qobject_cast<QAbstractButton*>(find(id));
    ASSERT_NE(b, nullptr);
    b->ensurePolished();
    EXPECT_EQ(b->font().pixelSize(), 14);
    EXPECT_LT(b->font().weight(), QFont::DemiBold);
    EXPECT_EQ(b->palette().color(QPalette::ButtonText).rgb(), theme::MUTED_INK.pick().rgb());
  };
  small_regular_muted("import-move-no");
  small_regular_muted("import-ignore-all");
  app_test::edit(imp).step = std::pair<size_t, size_t>{1, 1};
  app_test::edit(imp).busy = true;
  flush();
  small_regular_muted("import-cancel");
  app_test::edit(imp).step.reset();
  app_test::edit(imp).busy = false;
  // The imported line is in the accent colour.
  d.get<app::SettingsOps>().set_language("en");
  app_test::edit(imp).done = 3;
  flush();
  QLabel* done = nullptr;
  for (auto* l : find("modal-import")->findChildren<QLabel*>())
    if (l->text() == QStringLiteral("✓ Imported 3")) done = l;
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->palette().color(QPalette::WindowText).rgb(), theme::PRIMARY.pick().rgb());
}

app::SelfCheckState selfcheck() {
  app::SelfCheckState s;
  s.model = "flagship-400b";
  s.builtin_free_bytes = 250'000'000'000;
  s.model_size_bytes = 180'000'000'000;
  s.checks = {{"memory", "64 GB needed, 128 GB here", true, false, false},
              {"volume_fs", "", true, false, false},
              {"volume_space", "Needs 180 GB, 90 GB free", false, false, false},
              {"download_eligible", "820 MB/s", true, false, false},
              {"runtime_profile", "1.9 GB/s", true, false, false}};
  s.volumes = {serve::jobs::VolumeChoice::internal(),
               {"vol-a", "Backup SSD", "online", "/media/backup", true},
               {"vol-b", "Old disk", "read_only", "/media/old", false}};
  s.selected = "internal";
  s.all_ok = true;
  s.experimental_model = true;
  s.speed_probed = true;
  return s;
}

// The self-check body's bar, when it shows, lies beside the rows, never over them nor taking
// their room.
void expect_bar_beside_rows(QWidget* dialog, bool must_scroll) {
  ASSERT_NE(dialog, nullptr);
  auto* body = dialog->findChild<QAbstractScrollArea*>(QStringLiteral("selfcheck-body-scroll"));
  ASSERT_NE(body, nullptr) << "the self-check body is no scroll area";
  QScrollBar* bar = body->verticalScrollBar();
  if (must_scroll) {
    EXPECT_TRUE(bar->isVisible()) << "the longest body scrolls here";
  }
  // The rows keep the card's inner width whether the bar shows or not: it takes no room from
  // them (a right-hand text would be cut).
  EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("selfcheck-body"))->width(),
            dialog->width() - 2 * 20);
  if (!bar->isVisible()) return;
  const int bar_left = bar->mapTo(dialog, QPoint(0, 0)).x();
  for (auto* x :
       dialog->findChild<QWidget*>(QStringLiteral("selfcheck-body"))->findChildren<QWidget*>()) {
    if (!x->isVisibleTo(dialog) || x->width() == 0) continue;
    EXPECT_LT(x->mapTo(dialog, QPoint(x->width() - 1, 0)).x(), bar_left)
        << x->objectName().toStdString() << " reaches under the scroll bar";
  }
}

TEST_F(Dialogs, SelfCheckShowsTheDriveVerdictAndOnlyOtherOnlineDrivesTakeClicks) {
  auto& sc = d.get<app::SelfCheckOps>();
  app_test::edit(sc) = selfcheck();
  flush();
  ASSERT_NE(find("selfcheck-scrim"), nullptr);
  ASSERT_NE(find("modal-selfcheck"), nullptr);
  EXPECT_NE(find("vol-vol-a"), nullptr);
  EXPECT_EQ(find("vol-internal"), nullptr) << "the selected drive is a plain row";
  EXPECT_EQ(find("vol-vol-b"), nullptr) << "a read-only drive cannot be chosen";
  EXPECT_EQ(find("selfcheck-download"), nullptr) << "the drive failed and the risk is open";
  EXPECT_EQ(find("selfcheck-speed-probe"), nullptr);
  ASSERT_NE(find("selfcheck-pick-volume"), nullptr);
  gallery("selfcheck-failed-drive");
  expect_bar_beside_rows(find("modal-selfcheck"), false);

  click("selfcheck-risk-ack");
  EXPECT_TRUE(sc.state().risk_ack);
  click("selfcheck-risk-ack");
  EXPECT_FALSE(sc.state().risk_ack);

  // A passing drive with the risk acknowledged: the download and speed buttons take clicks.
  app_test::edit(sc).checks[2].ok = true;
  app_test::edit(sc).volume_ok = true;
  app_test::edit(sc).risk_ack = true;
  flush();
  EXPECT_NE(find("selfcheck-download"), nullptr);
  EXPECT_NE(find("selfcheck-speed-probe"), nullptr);
  gallery("selfcheck-ready");
  expect_bar_beside_rows(find("modal-selfcheck"), false);

  click("vol-vol-a");
  EXPECT_EQ(sc.state().selected, "vol-a");
  // The double answers the re-check with a plain fit: the check reports no answer.
  // The check runs on the engine commands' own pool: wait on the clock, not on a count of turns.
  QElapsedTimer waited;
  waited.start();
  while (sc.state().checking && waited.elapsed() < 10000) {
    flush();
    QThread::msleep(10);
  }
  ASSERT_FALSE(sc.state().checking);
  EXPECT_TRUE(sc.state().error);
  EXPECT_FALSE(sc.state().volume_ok);
  EXPECT_EQ(find("selfcheck-download"), nullptr);

  app_test::edit(sc).checking = true;
  flush();
  EXPECT_EQ(find("selfcheck-pick-volume"), nullptr) << "Checking… stands in its place";
  gallery("selfcheck-checking");
  app_test::edit(sc).checking = false;
  click("selfcheck-cancel");
  EXPECT_FALSE(sc.state().model);
  EXPECT_EQ(find("selfcheck-scrim"), nullptr);
}

// The self-check at its longest, as after a speed test: four drives with long names in both
// scripts, the built-in drive's note, the verdict, both speed lines, an error and the risk text.
app::SelfCheckState longest_selfcheck() {
  app::SelfCheckState s = selfcheck();
  s.model = "Qwen-Flagship-Instruct-480B-A35B-旗舰推理模型-q4_k_m";
  s.checks = {
      {"memory",
       "需要 256 GB 内存，本机有 512 GB · needs 256 GB of memory, this machine has 512 GB", true,
       false, false},
      {"volume_fs", "", true, false, false},
      {"volume_space", "", true, false, false},
      {"download_eligible",
       "写入 820 MB/s，下载约需 45 分钟 · writes at 820 MB/s, the download takes about 45 minutes",
       true, false, false},
      {"runtime_profile",
       "读取 1.9 GB/s，加载约需 2 分钟 · reads at 1.9 GB/s, loading takes about 2 minutes", true,
       false, false}};
  s.volumes = {serve::jobs::VolumeChoice::internal(),
               {"vol-a", "外置固态硬盘（雷电接口）Thunderbolt Backup SSD", "online",
                "/media/a-rather-long-user-name/外置固态硬盘/Models and archives", true},
               {"vol-b", "旧移动硬盘 Old portable disk from the office", "read_only",
                "/media/a-rather-long-user-name/旧移动硬盘", false},
               {"vol-c", "网络存储 Network storage on the shelf", "unavailable",
                "/mnt/nas/shared/models", false},
               {"vol-d", "换过的盘 Swapped drive", "identity_conflict", "/media/swapped", false}};
  s.volume_ok = true;
  s.speed_probed = true;
  s.error = i18n::Message::verbatim(
      "引擎没有回答，请稍后再试 · The engine did not answer the last check; try again in a moment");
  return s;
}

// At the smallest window, in both languages, the longest self-check keeps every row at its
// height and apart from the next, stays inside the window, and each control can be brought into
// view with the wheel and clicked where it shows.
TEST_F(Dialogs, TheLongestSelfCheckFitsTheSmallestWindowInBothLanguages) {
  auto& sc = d.get<app::SelfCheckOps>();
  for (bool en : {false, true}) {
    SCOPED_TRACE(en ? "en" : "zh");
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    app_test::edit(sc) = longest_selfcheck();
    w.resize(800, 500);
    flush();
    ASSERT_EQ(w.size(), QSize(800, 500));
    QWidget* dialog = find("modal-selfcheck");
    ASSERT_NE(dialog, nullptr);
    const QRect card(dialog->mapTo(&w, QPoint(0, 0)), dialog->size());
    EXPECT_TRUE(w.rect().adjusted(0, 8, 0, -8).contains(card))
        << card.y() << " + " << card.height();
    views_test::expect_rows_apart(dialog);
    // Every text shows at least one whole line, and none reaches past the card's inner edge.
    const QRect inner = dialog->rect().adjusted(20, 20, -20, -20);
    for (auto* x : dialog->findChildren<QWidget*>()) {
      auto* l = qobject_cast<QLabel*>(x);
      auto* f = dynamic_cast<fit_text::FitText*>(x);
      if ((!l && !f) || !x->isVisibleTo(dialog)) continue;
      const QString text = l ? l->text() : f->text();
      if (text.isEmpty()) continue;
      EXPECT_GE(x->height(), QFontMetrics(x->font()).height()) << text.toStdString();
      const QRect at(x->mapTo(dialog, QPoint(0, 0)), x->size());
      EXPECT_LE(at.right(), inner.right()) << text.toStdString();
    }
    expect_bar_beside_rows(find("modal-selfcheck"), true);

    // Whether `id` shows whole in the window (a button's shadow reaches past it: only its own
    // box counts).
    const auto wholly_seen = [&](const char* id) {
      QWidget* x = find(id);
      return x && x->visibleRegion().intersected(x->rect()) == QRegion(x->rect()) &&
             w.rect().contains(QRect(x->mapTo(&w, QPoint(0, 0)), x->size()));
    };
    // Wheels the dialog until `id` shows whole in the window; false when it never does.
    const auto bring_into_view = [&](const char* id) {
      for (int turn = 0; turn < 40; ++turn) {
        QWidget* x = find(id);
        if (!x) return false;
        if (wholly_seen(id)) return true;
        const QRect at(x->mapTo(&w, QPoint(0, 0)), x->size());
        // A wheel turned over the middle of the card reaches the first scrolling box under the
        // pointer (a sent event is not passed on to the parents as the system's is).
        const QPoint centre = dialog->mapTo(&w, dialog->rect().center());
        QWidget* under = w.childAt(centre);
        while (under && !qobject_cast<QAbstractScrollArea*>(under)) under = under->parentWidget();
        if (!under || !dialog->isAncestorOf(under)) return false;
        QWidget* port = static_cast<QAbstractScrollArea*>(under)->viewport();
        const int notches = at.top() < card.top() + card.height() / 2 ? 120 : -120;
        QWheelEvent wheel(port->mapFrom(&w, centre), w.mapToGlobal(centre), {}, {0, notches},
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(port, &wheel);
        flush();
      }
      return false;
    };
    for (const char* id : {"selfcheck-pick-volume", "selfcheck-speed-probe"}) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(bring_into_view(id));
      views_test::expect_room_around_label(find(id), 16, 8);
    }
    ASSERT_TRUE(bring_into_view("selfcheck-risk-ack"));
    drive.click_seen("selfcheck-risk-ack");
    EXPECT_TRUE(sc.state().risk_ack) << "the switch took the click where it shows";
    EXPECT_TRUE(wholly_seen("selfcheck-risk-ack")) << "the redrawn body kept its scroll place";
    // Tab from the bottom of the body round to the register button at its top: the body scrolls
    // the focused control into view.
    for (int tab = 0; tab < 20 && QApplication::focusWidget() != find("selfcheck-pick-volume");
         ++tab) {
      QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
      QTest::keyClick(at, Qt::Key_Tab);
      flush();
    }
    ASSERT_EQ(QApplication::focusWidget(), find("selfcheck-pick-volume"));
    EXPECT_TRUE(wholly_seen("selfcheck-pick-volume"));
    ASSERT_TRUE(bring_into_view("selfcheck-cancel"));
    drive.click_seen("selfcheck-cancel");
    EXPECT_FALSE(sc.state().model) << "Cancel took the click where it shows";
  }
  w.resize(1280, 800);
  flush();
  for (bool en : {false, true}) {
    SCOPED_TRACE(en ? "en, 1280 x 800" : "zh, 1280 x 800");
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    app_test::edit(sc) = longest_selfcheck();
    flush();
    expect_bar_beside_rows(find("modal-selfcheck"), false);
  }
}

// A flagship download from the discover list against an engine that asks for the model's terms on
// every download check that lacks the consent: after the user agreed, the first check, the
// re-check of another drive and the speed test all carry it, so none of them comes back with the
// terms ("no result") in place of its verdict.
struct SelfCheckFlow : views_test::WindowTest {
  std::filesystem::path fixtures =
      std::filesystem::temp_directory_path() / ("selfcheck-flow-" + std::to_string(::getpid()));
  size_t calls_before = 0;

  SelfCheckFlow() : WindowTest({}, 3000, 3000) {}
  void SetUp() override {
    notice::reset_for_tests();
    std::filesystem::create_directories(fixtures);
    std::ofstream(fixtures / "download-check.json") << R"({"frontier": true,
      "checks": [{"id": "memory", "ok": true, "message": "64 GB needed, 128 GB here"},
                 {"id": "volume_fs", "ok": true}, {"id": "volume_space", "ok": true},
                 {"id": "volume_not_system", "ok": true},
                 {"id": "download_eligible", "ok": true, "message": "820 MB/s"},
                 {"id": "runtime_profile", "ok": true, "message": "1.9 GB/s"}],
      "placement": {"target": "volume", "volume": "vol-a", "builtinFreeBytes": 250000000000}})";
    for (const auto& [name, value] :
         {std::pair{"ORVALIS_DOUBLE_DISCOVER_FAMILIES", std::string("12")},
          std::pair{"ORVALIS_DOUBLE_FIXTURES", fixtures.string()},
          std::pair{"ORVALIS_DOUBLE_CHECK_NOTICE", std::string("1")}})
      serve::engine::set_env_var(name, value);
    calls_before = views_test::double_calls().size();
    show_window(1280, 800);
    d.navigate(nav::Page::Models);
    flush();
  }
  void TearDown() override {
    for (const char* name : {"ORVALIS_DOUBLE_DISCOVER_FAMILIES", "ORVALIS_DOUBLE_FIXTURES",
                             "ORVALIS_DOUBLE_CHECK_NOTICE"})
      serve::engine::set_env_var(name, std::nullopt);
    d.get<app::SelfCheckOps>().close();
    notice::reset_for_tests();
    std::filesystem::remove_all(fixtures);
  }
  bool wait(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms) {
      flush();
      QTest::qWait(20);
    }
    flush();
    return done();
  }
  // This test's download checks of `model`, in order.
  std::vector<std::string> checks_of(const std::string& model) const {
    std::vector<std::string> out;
    const auto all = views_test::double_calls();
    for (size_t i = calls_before; i < all.size(); ++i)
      if (all[i].starts_with("--json download " + model + " --check")) out.push_back(all[i]);
    return out;
  }
};

TEST_F(SelfCheckFlow, EveryCheckAfterTheUserAgreedCarriesTheConsent) {
  const std::string model = "Fam0-1b-q8_0";
  const QString install = QString::fromStdString("dl-more-chat-" + model);
  const auto& sc = d.get<app::SelfCheckOps>().state();
  drive.click_seen(QStringLiteral("models-view-discover"));
  ASSERT_TRUE(wait([&] { return shown(install); }));
  drive.click_seen(install);
  ASSERT_TRUE(wait([&] { return shown(QStringLiteral("notice-agree")); }))
      << "the engine asks for the terms first";
  drive.click_seen(QStringLiteral("notice-agree"));
  ASSERT_TRUE(wait([&] { return sc.model && !sc.checking; })) << "the self-check opens";
  EXPECT_EQ(sc.selected, "vol-a");
  EXPECT_FALSE(sc.error) << sc.error->to_text();
  EXPECT_TRUE(sc.volume_ok) << "the first drive's check gave its verdict";

  // Another drive: its check runs again.
  drive.click_seen(QStringLiteral("vol-internal"));
  ASSERT_TRUE(wait([&] { return sc.selected == "internal" && !sc.checking; }));
  EXPECT_FALSE(sc.error) << sc.error->to_text();
  EXPECT_TRUE(sc.volume_ok);

  // The speed test.
  ASSERT_TRUE(shown(QStringLiteral("selfcheck-speed-probe")));
  drive.click_seen(QStringLiteral("selfcheck-speed-probe"));
  ASSERT_TRUE(wait([&] { return !sc.probing; }));
  EXPECT_FALSE(sc.error) << sc.error->to_text();
  EXPECT_TRUE(sc.speed_probed) << "the speed test gave its figures";
  bool speed_shown = false;
  for (auto* l : find(QStringLiteral("modal-selfcheck"))->findChildren<QLabel*>())
    speed_shown |= l->isVisibleTo(&w) && l->text() == QStringLiteral("820 MB/s");
  EXPECT_TRUE(speed_shown) << "the write speed shows";

  const std::string base = "--json download " + model + " --check";
  const std::string consent = " --accept-notice=lic@2";
  EXPECT_EQ(checks_of(model), (std::vector<std::string>{
                                  base,
                                  base + consent,
                                  base + consent + " --probe-path /mnt/fast",
                                  base + consent + " --probe-path internal",
                                  base + consent + " --probe-path internal --speed-probe",
                              }));

  // The download itself, once the risk is acknowledged, carries it too.
  drive.click_seen(QStringLiteral("selfcheck-risk-ack"));
  drive.click_seen(QStringLiteral("selfcheck-download"));
  EXPECT_FALSE(sc.model) << "the download took over from the self-check";
  const auto& dl = d.get<app::DownloadsOps>().state();
  ASSERT_TRUE(wait([&] { return !dl.downloading; }));
  EXPECT_FALSE(dl.error) << dl.error->second.to_text();
  std::vector<std::string> jobs;
  const auto all = views_test::double_calls();
  for (size_t i = calls_before; i < all.size(); ++i)
    if (all[i].starts_with("--json download " + model) && !all[i].contains("--check"))
      jobs.push_back(all[i]);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].contains(consent)) << jobs[0];
}

}  // namespace

// At the smallest window the client allows (960 x 600, and 800 x 500 on a display that small),
// every dialog keeps its rows apart.
TEST_F(Dialogs, EachDialogKeepsItsRowsApartAtTheSmallestWindow) {
  struct Case {
    const char* id;
    std::function<void()> open, close;
  };
  const std::vector<Case> cases{
      {"modal-notice", [&] { ASSERT_TRUE(d.get<app::NoticeOps>().open(prompt())); },
       [&] { d.get<app::NoticeOps>().cancel(); }},
      {"modal-import", [&] { d.get<app::ImportOps>().open(); },
       [&] { d.get<app::ImportOps>().close(); }},
      {"modal-selfcheck", [&] { app_test::edit(d.get<app::SelfCheckOps>()) = selfcheck(); },
       [&] { d.get<app::SelfCheckOps>().close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    c.open();
    for (const QSize size : {QSize(960, 600), QSize(800, 500)}) {
      SCOPED_TRACE(size.height());
      w.resize(size);
      flush();
      ASSERT_EQ(w.size(), size);
      QWidget* dialog = find(c.id);
      ASSERT_NE(dialog, nullptr);
      ASSERT_TRUE(dialog->isVisible());
      views_test::expect_rows_apart(dialog);
    }
    c.close();
    w.resize(1280, 800);
    flush();
  }
}
