// The search page offscreen, driven by element id: scope chips, the search and stop buttons, the
// one state note, hit rows, the knowledge-base rows with their buttons and progress, the confirm
// card; and a gallery of the page (empty, hits, error, updating) and of the section (indexing,
// confirm card) in both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <filesystem>

#include "app/desktop.h"
#include "app/kb/ops.h"
#include "app/settings/ops.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;
using data::kb::KbEntry;
using serve::kb_search::SearchHit;

// The fixture runs a real Desktop and MainWindow on default preferences. A test writes into the
// knowledge-base state through app_test::edit(kb), calls flush() so that the page is rendered from
// it, then looks widgets up by object name. In the other direction, click() sends a mouse click
// and flushes, and the test reads the outcome from kb.state(). Widgets must not be looked up
// between an edit and its flush, since the page still shows the earlier state then.
struct SearchPage : ::testing::Test {
  // Declared before w and kb because both are built from it; members are destroyed in reverse
  // order, so the window goes before the Desktop it refers to.
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  app::KbOps& kb = d.get<app::KbOps>();

  void SetUp() override {
    // Set before the window shows and the page is entered, so it already holds for whatever those
    // steps start. It outlives the fixture, hence the reset in TearDown.
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    w.resize(1280, 1100);
    w.show();
    d.navigate(nav::Page::Embed);
    flush();
  }
  // The operations are torn down and flushed while the window and Desktop still exist, so late
  // results have somewhere to land. The variable is cleared last, after that work has drained.
  void TearDown() override {
    kb.tear_down();
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }
  // A finished worker may post a result whose handling starts more work, so waiting and event
  // handling alternate three times. Each wait gives up after 500 ms without failing, so a longer
  // job can still be running on return. The second event pass handles what render() itself posted.
  void flush() {
    for (int i = 0; i < 3; ++i) {
      QThreadPool::globalInstance()->waitForDone(500);
      QCoreApplication::processEvents();
    }
    d.render();
    QCoreApplication::processEvents();
  }
  // Several widgets may carry the same name, so the first visible one is taken. Null means either
  // that none was built or that all are hidden. A widget merely scrolled out of sight still counts
  // as visible in Qt.
  QWidget* find(const QString& id) {
    for (QWidget* x : w.findChildren<QWidget*>(id))
      if (x->isVisible()) return x;
    return nullptr;
  }
  bool shown(const QString& id) { return find(id) != nullptr; }
  // The flush after the jump lets the page build the rows for the new position. A failed ASSERT
  // here leaves only this helper, and the calling test goes on.
  void scroll_to_end(const QString& area) {
    auto* scroll = w.findChild<QScrollArea*>(area);
    ASSERT_NE(scroll, nullptr) << area.toStdString();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    flush();
  }
  // A missing widget, a hidden one and one that is not a QLabel all give an empty string, the same
  // as a label without text.
  QString text(const QString& id) {
    auto* l = qobject_cast<QLabel*>(find(id));
    return l ? l->text() : QString();
  }
  void click(const QString& id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id.toStdString();
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  // Replaces the list with five bases, ids 1 to 5. Only 1 and 2 are ready, which the chip checks
  // rely on; 3 is pending, 4 indexing and 5 failed.
  void fill_kbs() {
    auto& s = app_test::edit(kb);
    s.kbs = {KbEntry{"/home/u/notes", "ready", "embed-small", 1, 42, false},
             KbEntry{"/home/u/papers/", "ready", "embed-large", 2, 9000, false},
             KbEntry{"/home/u/new", "pending", "", 3, 0, false},
             KbEntry{"/home/u/half", "indexing", "embed-small", 4, 10, true},
             KbEntry{"/home/u/broken", "failed", "", 5, 0, false}};
  }
  // The three hits differ in their last two flags: both set, only the first, only the second. One
  // snippet holds line breaks and a tab, another is 300 characters with no place to break. The
  // skipped entry is base 4 of fill_kbs().
  void fill_hits() {
    auto& s = app_test::edit(kb);
    s.search_query = "research notes";
    s.search_hits = {SearchHit{"/home/u/notes/plan.md", "A plan\n\n for the\tquarter.", 1, 0.8f,
                               0.91f, true, true},
                     SearchHit{"/home/u/papers/vectors.pdf", std::string(300, 'x'), 2, 0.4f,
                               std::nullopt, true, false},
                     SearchHit{"/home/u/notes/only-keyword.txt", "keyword hit", 1, 0.7f,
                               std::nullopt, false, true}};
    s.search_skipped = {{"/home/u/half", 4}};
  }
  // Only the writing of the picture is checked; nothing compares it with a reference. For example,
  // ("search-hits", true, false) gives search/search-hits-light-zh.png.
  void save(const std::string& name, bool light, bool en) {
    const auto out = std::filesystem::path(ORVALIS_TEST_OUTPUT_DIR) / "search";
    std::filesystem::create_directories(out);
    const std::string file = name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png";
    EXPECT_TRUE(w.grab().save(QString::fromStdString((out / file).string())));
  }
};

TEST_F(SearchPage, scope_chips_follow_ready_bases_and_choose_without_searching) {
  EXPECT_TRUE(shown("body-search"));
  // The number is 2^64 - 1, an id no listed base here has. This chip stands for no chosen base: it
  // shows even with an empty list, and clicking it below empties search_scope.
  EXPECT_TRUE(shown("scope-18446744073709551615"));
  EXPECT_FALSE(shown("scope-1"));
  EXPECT_TRUE(shown("kb-empty"));
  fill_kbs();
  flush();
  EXPECT_TRUE(shown("scope-1"));
  EXPECT_TRUE(shown("scope-2"));
  EXPECT_FALSE(shown("scope-3")) << "bases that are not ready get no chip";
  const auto gen = kb.state().search_gen;
  click("scope-2");
  EXPECT_EQ(kb.state().search_scope, 2);
  EXPECT_TRUE(kb.state().search_scope_set);
  EXPECT_EQ(kb.state().search_gen, gen) << "a chip does not search";
  click("scope-18446744073709551615");
  EXPECT_FALSE(kb.state().search_scope);
}

TEST_F(SearchPage, rows_show_pills_buttons_and_the_running_job) {
  fill_kbs();
  flush();
  // Base 1 is ready and offers a re-index, while pending base 3 offers a first index.
  EXPECT_EQ(find("kb-index-1") ? static_cast<QAbstractButton*>(find("kb-index-1"))->text() : "",
            QString::fromStdString(std::string(i18n::tr("kb.btn.reindex"))));
  EXPECT_EQ(static_cast<QAbstractButton*>(find("kb-index-3"))->text(),
            QString::fromStdString(std::string(i18n::tr("kb.btn.index"))));
  // The last row is below the list's 360 px: it comes in when the list scrolls to it.
  scroll_to_end("kb-list");
  EXPECT_TRUE(shown("kb-del-5"));
  EXPECT_TRUE(shown("kb-add"));

  auto& s = app_test::edit(kb);
  // Entry 3 still says "pending" in the list, so its cancel button has to come from kb_indexing
  // and not from the entry's status.
  s.kb_indexing = 3;
  s.kb_index_chunks = 7;
  flush();
  EXPECT_TRUE(shown("kb-cancel-3"));
  EXPECT_FALSE(shown("kb-index-1")) << "no index buttons while a job runs";
  EXPECT_FALSE(shown("kb-del-1"));
  EXPECT_FALSE(shown("kb-add"));
  EXPECT_TRUE(shown("kb-open-1"));

  app_test::edit(kb).kb_indexing.reset();
  // A cancel under way blocks less than a running job: the index buttons stay away, but adding a
  // base is possible again.
  app_test::edit(kb).kb_cancelling = true;
  flush();
  EXPECT_FALSE(shown("kb-index-1")) << "none while a cancel runs";
  EXPECT_TRUE(shown("kb-add"));
}

TEST_F(SearchPage, search_button_turns_into_stop_and_notes_follow_the_state) {
  fill_kbs();
  auto& s = app_test::edit(kb);
  s.search_busy = true;
  s.search_query = "ab";
  flush();
  EXPECT_FALSE(shown("kb-search"));
  EXPECT_TRUE(shown("kb-search-stop"));
  EXPECT_EQ(text("search-note"), QString::fromStdString(std::string(i18n::tr("cap.search.busy"))));
  EXPECT_TRUE(shown("search-short-note"));
  click("kb-search-stop");
  EXPECT_FALSE(kb.state().search_busy);
  EXPECT_TRUE(shown("kb-search"));
  // The query is still "ab" and there are no hits, so once the search stops the note changes from
  // busy to empty.
  EXPECT_EQ(text("search-note"), QString::fromStdString(std::string(i18n::tr("kb.search.empty"))));

  app_test::edit(kb).search_error = i18n::Message::verbatim("index broken");
  flush();
  EXPECT_FALSE(shown("search-note")) << "an error hides the empty note";
  click("search-err-dismiss");
  EXPECT_FALSE(kb.state().search_error);

  fill_hits();
  flush();
  EXPECT_TRUE(shown("kb-hit-0"));
  EXPECT_TRUE(shown("kb-hit-2"));
  EXPECT_FALSE(shown("kb-hit-3"));
  EXPECT_TRUE(shown("search-in-all"));

  // The clear button in the scope row empties the page; while a search runs it does nothing.
  d.input("input-search")->set_text(QStringLiteral("ab"));
  app_test::edit(kb).search_busy = true;
  flush();
  click("transform-clear-search");
  EXPECT_FALSE(kb.state().search_hits.empty()) << "busy: the click is ignored";
  app_test::edit(kb).search_busy = false;
  flush();
  click("transform-clear-search");
  EXPECT_TRUE(kb.state().search_hits.empty());
  EXPECT_TRUE(kb.state().search_query.empty());
  // The field was given "ab" above, so its being empty now is the work of the click.
  EXPECT_TRUE(d.input("input-search")->text().isEmpty());
}

TEST_F(SearchPage, long_lists_build_the_rows_in_view_and_bring_in_rows_scrolled_to) {
  {
    auto& s = app_test::edit(kb);
    // Base ids run from 1 and hit rows are numbered from 0, so the last names are kb-row-400 and
    // kb-hit-1999. Every base is ready, which makes each a candidate for a scope chip too.
    for (int64_t id = 1; id <= 400; ++id)
      s.kbs.push_back(
          KbEntry{"/home/u/kb-" + std::to_string(id), "ready", "embed-small", id, id, false});
    s.search_query = "q";
    for (int i = 0; i < 2000; ++i)
      s.search_hits.push_back(SearchHit{"/home/u/f-" + std::to_string(i) + ".md", "snippet", 1,
                                        0.5f, std::nullopt, true, false});
  }
  flush();
  // Counts widgets that exist, hidden ones included, unlike find(). The anchored pattern takes
  // only the prefix followed by digits, so other names that share the prefix stay out.
  const auto built = [this](const char* prefix) {
    return w.findChildren<QWidget*>(QRegularExpression(QString("^") + prefix + "\\d+$")).size();
  };
  EXPECT_TRUE(shown("kb-row-1"));
  EXPECT_TRUE(shown("kb-hit-0"));
  EXPECT_TRUE(shown("scope-1"));
  EXPECT_EQ(find("kb-row-400"), nullptr);
  EXPECT_EQ(find("kb-hit-1999"), nullptr);
  // An upper bound, not an exact count, since the number of rows built depends on their height and
  // the space in view.
  EXPECT_LT(built("kb-row-"), 20);
  EXPECT_LT(built("kb-hit-"), 40);
  EXPECT_LT(built("scope-"), 40) << "chips past the page's width wait too";

  // The list of knowledge bases scrolled to its end: the last row comes in with its buttons.
  scroll_to_end("kb-list");
  ASSERT_TRUE(shown("kb-index-400"));
  EXPECT_EQ(static_cast<QAbstractButton*>(find("kb-index-400"))->text(),
            QString::fromStdString(std::string(i18n::tr("kb.btn.reindex"))));
  EXPECT_TRUE(shown("kb-del-400"));
  EXPECT_EQ(find("kb-row-1"), nullptr);

  // The page scrolled to its end: the last hit, with its percentage.
  scroll_to_end("content");
  ASSERT_TRUE(shown("kb-hit-1999"));
  bool percent = false;
  // Each hit was given 0.5f, which must read "50%". The label is found by its text among the row's
  // visible labels.
  for (QLabel* l : find("kb-hit-1999")->findChildren<QLabel*>())
    percent = percent || (l->isVisible() && l->text() == "50%");
  EXPECT_TRUE(percent);
  // Checked again after the jump: rows left behind must be given up, or the count would grow with
  // scrolling.
  EXPECT_LT(built("kb-hit-"), 40);

  // A progress tick of a row in view still reaches it.
  app_test::edit(kb).kb_indexing = 400;
  app_test::edit(kb).kb_index_chunks = 3;
  flush();
  // Row 400 is still built because kb-list was left at its end; scrolling the page did not move it
  // back.
  EXPECT_TRUE(shown("kb-cancel-400"));
}

TEST_F(SearchPage, confirm_card_asks_and_cancels) {
  fill_kbs();
  // The card follows kb_estimate alone, so setting it is enough to open the card, and cancelling
  // must empty it again.
  app_test::edit(kb).kb_estimate = app::PendingEstimate{2, {9000, 5400, true}};
  flush();
  ASSERT_TRUE(shown("kb-confirm"));
  click("kb-confirm-cancel-0");
  EXPECT_FALSE(kb.state().kb_estimate);
  EXPECT_FALSE(shown("kb-confirm"));
}

// Six pictures in each of four combinations, 24 files. Within a round each step edits the state
// the previous one left, so the order of the steps matters.
TEST_F(SearchPage, gallery_in_both_themes_and_languages) {
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      {
        auto& s = app_test::edit(kb);
        // Starts the round from a fresh state; otherwise the estimate and progress left by the
        // previous round would show in the "empty" picture.
        s = app::KbState{};
      }
      flush();
      save("search-empty", light, en);

      fill_kbs();
      fill_hits();
      app_test::edit(kb).search_scope.reset();
      app_test::edit(kb).search_timings = timings::Timings{42.0, std::nullopt, 80, 120, 0};
      flush();
      save("search-hits", light, en);

      {
        auto& s = app_test::edit(kb);
        // The query from fill_hits() stays, so the error is pictured for a search that was made.
        // The verbatim text is the same in both languages, while kb_error is worded in the current
        // one.
        s.search_hits.clear();
        s.search_skipped.clear();
        s.search_timings.reset();
        s.search_error = i18n::Message::verbatim("index broken\nsee the engine log");
        s.kb_error = i18n::Message::tr("serve.err.unreachable_plain");
      }
      flush();
      save("search-error", light, en);

      {
        auto& s = app_test::edit(kb);
        s.search_error.reset();
        s.kb_error.reset();
        s.search_updating = true;
      }
      flush();
      save("search-updating", light, en);

      {
        auto& s = app_test::edit(kb);
        s.search_updating = false;
        // Without a query or an update the search part is at rest, leaving the knowledge-base
        // section as the subject of the last two pictures.
        s.search_query.clear();
        s.kb_indexing = 2;
        s.kb_index_progress = data::kb::KbIndexProgress{5, 10, 0, 0, 90};
      }
      flush();
      save("section-indexing", light, en);

      {
        auto& s = app_test::edit(kb);
        // The job ends before the estimate is set, so the confirm card is not pictured beside a
        // running index.
        s.kb_indexing.reset();
        s.kb_estimate = app::PendingEstimate{2, {9000, 5400, true}};
      }
      flush();
      save("section-confirm", light, en);
    }
}

}  // namespace
