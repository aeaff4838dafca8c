// The search page offscreen, driven by element id: scope chips, the search and stop buttons, the
// one state note, hit rows, the knowledge-base rows with their buttons and progress, the confirm
// card; and a gallery of the page (empty, hits, error, updating) and of the section (indexing,
// confirm card) in both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/core/desktop.h"
#include "app/kb/ops.h"
#include "app/settings/ops.h"
#include "looks_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/chip_flow.h"
#include "ui/text_blocks.h"
#include "ui/theme.h"
#include "views/frame.h"
#include "views/text.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using data::kb::KbEntry;
using serve::kb_search::SearchHit;

struct KbPage : views_test::WindowTest {
  KbPage() : WindowTest({}, 500, 500) {}
  app::KbOps& kb = d.get<app::KbOps>();

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 1100);
    d.navigate(nav::Page::Embed);
    flush();
  }
  void TearDown() override {
    kb.tear_down_all();
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }
  // A button, row or chip drawn inside a painted list: the list and the target's area in it.
  struct Target {
    QWidget* list = nullptr;
    QRect rect;
  };
  // The painted lists of the page (they have no meta-object of their own to look them up by).
  template <typename List>
  std::vector<List*> lists() {
    std::vector<List*> out;
    for (QWidget* x : w.findChildren<QWidget*>())
      if (auto* list = dynamic_cast<List*>(x)) out.push_back(list);
    return out;
  }
  Target target(const QString& id) {
    const std::string key = id.toStdString();
    for (auto* list : lists<ui::TextBlocks>())
      if (list->isVisible())
        if (const QRect r = list->target_rect(key); !r.isEmpty()) return {list, r};
    for (auto* chips : lists<ui::ChipFlow>())
      if (chips->isVisible())
        if (const QRect r = chips->chip_rect(key); !r.isEmpty()) return {chips, r};
    return {};
  }
  // A widget that is shown, or a painted target inside the part of its list in view.
  bool shown(const QString& id) {
    if (find(id)) return true;
    const Target t = target(id);
    return t.list && t.list->visibleRegion().intersects(t.rect);
  }
  // A widget that is shown, or a painted target anywhere in its list.
  bool offered(const QString& id) { return find(id) || target(id).list; }
  // The label of a painted button.
  QString label(const QString& id) {
    for (auto* list : lists<ui::TextBlocks>())
      for (size_t i = 0; i < list->size(); ++i)
        for (const auto& item : list->block(i).right)
          if (item.id == id.toStdString()) return item.text;
    return {};
  }
  void scroll_to_end(const QString& area) {
    auto* scroll = w.findChild<QScrollArea*>(area);
    ASSERT_NE(scroll, nullptr) << area.toStdString();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    flush();
  }
  QString text(const QString& id) {
    auto* l = qobject_cast<QLabel*>(find(id));
    return l ? l->text() : QString();
  }
  void click(const QString& id) {
    if (QWidget* x = find(id)) {
      QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    } else {
      const Target t = target(id);
      ASSERT_NE(t.list, nullptr) << id.toStdString();
      QTest::mouseClick(t.list, Qt::LeftButton, {}, t.rect.center());
    }
    flush();
  }
  void fill_kbs() {
    auto& s = app_test::edit(kb);
    s.kbs = {KbEntry{"/home/u/notes", "ready", "embed-small", 1, 42, false},
             KbEntry{"/home/u/papers/", "ready", "embed-large", 2, 9000, false},
             KbEntry{"/home/u/new", "pending", "", 3, 0, false},
             KbEntry{"/home/u/half", "indexing", "embed-small", 4, 10, true},
             KbEntry{"/home/u/broken", "failed", "", 5, 0, false}};
  }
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
  void save(const std::string& name, bool light, bool en) {
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "search";
    std::filesystem::create_directories(out);
    const std::string file = name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png";
    EXPECT_TRUE(w.grab().save(QString::fromStdString((out / file).string())));
    looks_probe::check_looks(&w, file);
  }
};

TEST_F(KbPage, scope_chips_follow_ready_bases_and_choose_without_searching) {
  EXPECT_TRUE(shown("body-search"));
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

// "Open folder" hands the desktop the folder itself, as every other open-folder control does: "~/"
// is the home folder, "sub/../" is resolved, and a folder that is gone opens nothing.
TEST_F(KbPage, open_folder_reveals_the_resolved_folder_and_nothing_for_a_missing_one) {
  namespace fs = std::filesystem;
  const fs::path home = std::getenv("HOME");
  const fs::path bin = home / "reveal-bin";
  const fs::path record = home / "revealed";
  fs::create_directories(bin);
  fs::create_directories(home / "kbdir");
  fs::create_directories(home / "kb-real" / "sub");
  fs::remove(record);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  serve::engine::set_env_var("PATH", bin.string() + ":" + old_path);
  app_test::edit(kb).kbs = {
      KbEntry{(home / "kb-missing").string(), "ready", "embed-small", 1, 3, false},
      KbEntry{"~/kbdir", "ready", "embed-small", 2, 3, false},
      KbEntry{(home / "kb-real" / "sub" / "..").string() + "/", "ready", "embed-small", 3, 3,
              false}};
  flush();
  for (const char* id : {"kb-open-1", "kb-open-2", "kb-open-3"}) click(id);
  const auto lines = [&] {
    std::multiset<std::string> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
  };
  const bool opened = QTest::qWaitFor([&] { return lines().size() >= 2; }, 5000);
  serve::engine::set_env_var("PATH", old_path);
  ASSERT_TRUE(opened) << lines().size();
  EXPECT_EQ(lines(), (std::multiset<std::string>{fs::canonical(home / "kbdir").string(),
                                                 fs::canonical(home / "kb-real").string()}));
}

TEST_F(KbPage, rows_show_pills_buttons_and_the_running_job) {
  fill_kbs();
  flush();
  EXPECT_EQ(label("kb-index-1"), QString::fromStdString(std::string(i18n::tr("kb.btn.reindex"))));
  EXPECT_EQ(label("kb-index-3"), QString::fromStdString(std::string(i18n::tr("kb.btn.index"))));
  // The last row is below the list's 360 px: it comes in when the list scrolls to it.
  scroll_to_end("kb-list");
  EXPECT_TRUE(shown("kb-del-5"));
  EXPECT_TRUE(shown("kb-add"));

  auto& s = app_test::edit(kb);
  s.kb_indexing = 3;
  s.kb_index_chunks = 7;
  flush();
  EXPECT_TRUE(offered("kb-cancel-3"));
  EXPECT_FALSE(offered("kb-index-1")) << "no index buttons while a job runs";
  EXPECT_FALSE(offered("kb-del-1"));
  EXPECT_FALSE(shown("kb-add"));
  EXPECT_TRUE(offered("kb-open-1"));
  auto* rows = dynamic_cast<ui::TextBlocks*>(w.findChild<QWidget*>("kb-rows"));
  ASSERT_NE(rows, nullptr);
  const QString chunks = views::qs(i18n::trf("kb.indexing_progress", {{"n", "7"}}));
  EXPECT_TRUE(rows->texts(2).contains(chunks)) << rows->texts(2).join('|').toStdString();

  // A progress tick redraws the running row alone; the first record brings the bar and counts.
  app_test::edit(kb).kb_index_progress = data::kb::KbIndexProgress{5, 10, 0, 0, std::nullopt};
  flush();
  const QString files = views::qs(i18n::trf("kb.indexing_files", {{"done", "5"}, {"total", "10"}}));
  EXPECT_TRUE(rows->texts(2).contains(files)) << rows->texts(2).join('|').toStdString();
  EXPECT_FALSE(rows->texts(2).contains(chunks));
  EXPECT_FALSE(offered("kb-cancel-1")) << "other rows keep no progress";

  app_test::edit(kb).kb_indexing.reset();
  app_test::edit(kb).kb_cancelling = true;
  flush();
  EXPECT_FALSE(offered("kb-index-1")) << "none while a cancel runs";
  EXPECT_TRUE(shown("kb-add"));
}

// An index run of the engine's, started from the row's button, shows the counts and the time
// left that its progress lines give, the largest the engine can write included.
TEST_F(KbPage, an_index_run_shows_its_counts_and_time_left_at_their_ends) {
  const auto script = std::filesystem::path(std::getenv("HOME")) / "kb-page-eta-job.txt";
  {
    std::ofstream out(script);
    // Long enough to be looked at while it runs; the test stops it.
    for (int i = 0; i < 200; ++i)
      out << R"({"type":"progress","files_done":3,"files_total":18446744073709551615,)"
          << R"("eta_seconds":18446744073709551615})"
          << "\n";
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "50");
  kb.refresh_kbs();
  flush();
  ASSERT_TRUE(offered("kb-index-1")) << "the double lists one ready knowledge base";
  click("kb-index-1");
  const std::string files =
      i18n::trf("kb.indexing_files", {{"done", "3"}, {"total", "18446744073709551615"}});
  // Seconds / 60, rounded up: never wrapped round to a small number.
  const std::string left = i18n::trf("kb.eta_min", {{"n", "307445734561825861"}});
  const QString want = views::qs(files + " · " + left);
  auto* rows = dynamic_cast<ui::TextBlocks*>(w.findChild<QWidget*>("kb-rows"));
  ASSERT_NE(rows, nullptr);
  const bool seen = QTest::qWaitFor(
      [&] {
        flush();
        return rows->size() > 0 && rows->texts(0).contains(want);
      },
      10000);
  EXPECT_TRUE(seen) << (rows->size() ? rows->texts(0).join('|').toStdString() : "no rows");
  if (offered("kb-cancel-1")) click("kb-cancel-1");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return !kb.state().kb_indexing;
      },
      10000));
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
  std::filesystem::remove(script);
}

TEST_F(KbPage, search_button_turns_into_stop_and_notes_follow_the_state) {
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
  EXPECT_TRUE(d.input("input-search")->text().isEmpty());
}

// The hit list's header lines sit 8 px apart, and the scope keeps 12 px from the clear button.
TEST_F(KbPage, hit_list_lines_and_the_scope_row_keep_their_gaps) {
  fill_kbs();
  fill_hits();
  app_test::edit(kb).search_query = "ab";
  flush();
  QWidget* query = find("search-query");
  QWidget* in_all = find("search-in-all");
  QWidget* short_note = find("search-short-note");
  ASSERT_TRUE(query && in_all && short_note);
  const auto top = [&](QWidget* x) { return x->mapTo(&w, QPoint(0, 0)).y(); };
  EXPECT_EQ(top(in_all) - (top(query) + query->height()), 8);
  EXPECT_EQ(top(short_note) - (top(in_all) + in_all->height()), 8);
  QWidget* chips = w.findChild<QWidget*>("kb-scope");
  QWidget* clear = find("transform-clear-search");
  ASSERT_TRUE(chips && clear);
  EXPECT_EQ(clear->mapTo(&w, QPoint(0, 0)).x() - chips->mapTo(&w, QPoint(chips->width(), 0)).x(),
            12);
}

// The list of knowledge bases sits on its card: down the middle of the list, between the rows
// too, no pixel is the window's paper colour.
TEST_F(KbPage, knowledge_base_list_shows_its_card_between_the_rows) {
  fill_kbs();
  for (bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    flush();
    auto* list = w.findChild<QWidget*>("kb-list");
    ASSERT_NE(list, nullptr);
    const QImage picture = w.grab().toImage();
    const QPoint top = list->mapTo(&w, QPoint(list->width() / 2, 0));
    const QColor paper = theme::PAPER.pick();
    int on_paper = 0;
    for (int y = 0; y < list->height(); ++y)
      on_paper += picture.pixelColor(top + QPoint(0, y)) == paper;
    EXPECT_EQ(on_paper, 0) << "of " << list->height() << " px down the list";
  }
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

TEST_F(KbPage, long_lists_lay_out_the_rows_in_view_and_bring_in_rows_scrolled_to) {
  {
    auto& s = app_test::edit(kb);
    for (int64_t id = 1; id <= 400; ++id)
      s.kbs.push_back(
          KbEntry{"/home/u/kb-" + std::to_string(id), "ready", "embed-small", id, id, false});
    s.search_query = "q";
    for (int i = 0; i < 2000; ++i)
      s.search_hits.push_back(SearchHit{"/home/u/f-" + std::to_string(i) + ".md", "snippet", 1,
                                        0.5f, std::nullopt, true, false});
  }
  flush();
  auto* rows = dynamic_cast<ui::TextBlocks*>(w.findChild<QWidget*>("kb-rows"));
  auto* hits = dynamic_cast<ui::TextBlocks*>(w.findChild<QWidget*>("kb-hits"));
  ASSERT_TRUE(rows && hits);
  EXPECT_TRUE(shown("kb-open-1"));
  EXPECT_TRUE(offered("kb-hit-0"));
  EXPECT_FALSE(offered("kb-hit-2000"));
  EXPECT_TRUE(shown("scope-1"));
  EXPECT_FALSE(shown("kb-open-400"));
  EXPECT_FALSE(shown("kb-hit-1999"));
  EXPECT_LT(rows->shaped(), 20u) << "only the rows painted are laid out";
  EXPECT_LT(hits->shaped(), 40u);

  // The list of knowledge bases scrolled to its end: the last row with its buttons.
  scroll_to_end("kb-list");
  ASSERT_TRUE(shown("kb-index-400"));
  EXPECT_EQ(label("kb-index-400"), QString::fromStdString(std::string(i18n::tr("kb.btn.reindex"))));
  EXPECT_TRUE(shown("kb-del-400"));
  EXPECT_FALSE(shown("kb-open-1"));

  // The page scrolled to its end: the last hit, with its percentage.
  scroll_to_end("content");
  ASSERT_TRUE(shown("kb-hit-1999"));
  EXPECT_TRUE(hits->texts(1999).contains("50%"));
  EXPECT_LT(hits->shaped(), 80u);

  // The running job's row in view: its stop button takes the click.
  app_test::edit(kb).kb_indexing = 400;
  app_test::edit(kb).kb_index_chunks = 3;
  flush();
  ASSERT_TRUE(offered("kb-cancel-400"));
  click("kb-cancel-400");
  EXPECT_FALSE(kb.state().kb_indexing);
}

TEST_F(KbPage, confirm_card_asks_and_cancels) {
  fill_kbs();
  app_test::edit(kb).kb_estimate = app::PendingEstimate{2, {9000, 5400, true}};
  flush();
  ASSERT_TRUE(shown("kb-confirm"));
  click("kb-confirm-cancel-0");
  EXPECT_FALSE(kb.state().kb_estimate);
  EXPECT_FALSE(shown("kb-confirm"));
}

// Until the engine has listed the knowledge bases the section says it is reading them, and a list
// it could not give is its error, never "no knowledge bases yet".
TEST_F(KbPage, the_knowledge_base_list_is_read_before_it_is_called_empty) {
  const std::string loading(i18n::tr("cap.bar.loading"));
  app_test::edit(kb) = app::KbState{};
  flush();
  EXPECT_EQ(text("kb-empty").toStdString(), loading);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "kb list");
  kb.refresh_kbs();
  flush();
  ASSERT_TRUE(kb.state().kb_error.has_value());
  EXPECT_FALSE(shown("kb-empty")) << "a failed list read as an empty one";
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
  app_test::edit(kb).kb_error.reset();
  kb.refresh_kbs();
  flush();
  ASSERT_GT(kb.state().kbs_applied, 0u);
  if (kb.state().kbs.empty()) {
    EXPECT_EQ(text("kb-empty").toStdString(), i18n::tr("kb.empty"));
  }
}

TEST_F(KbPage, gallery_in_both_themes_and_languages) {
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      {
        auto& s = app_test::edit(kb);
        s = app::KbState{};
        s.kbs_applied = 1;  // the engine listed none
      }
      flush();
      EXPECT_TRUE(shown("kb-empty") && !shown("kb-hit-0")) << "search-empty";
      save("search-empty", light, en);

      fill_kbs();
      fill_hits();
      app_test::edit(kb).search_scope.reset();
      app_test::edit(kb).search_timings = timings::Timings{42.0, std::nullopt, 80, 120, 0};
      flush();
      EXPECT_TRUE(shown("kb-hit-0") && shown("search-in-all")) << "search-hits";
      save("search-hits", light, en);

      {
        auto& s = app_test::edit(kb);
        s.search_hits.clear();
        s.search_skipped.clear();
        s.search_timings.reset();
        s.search_error = i18n::Message::verbatim("index broken\nsee the engine log");
        s.kb_error = i18n::Message::tr("serve.err.unreachable_plain");
      }
      flush();
      EXPECT_TRUE(shown("search-err-dismiss") && shown("kb-err-dismiss") && !shown("kb-hit-0"))
          << "search-error";
      save("search-error", light, en);

      {
        auto& s = app_test::edit(kb);
        s.search_error.reset();
        s.kb_error.reset();
        s.search_updating = true;
      }
      flush();
      EXPECT_TRUE(text("search-note") == QString::fromUtf8(i18n::tr("kb.search.updating")))
          << "search-updating";
      save("search-updating", light, en);

      {
        auto& s = app_test::edit(kb);
        s.search_updating = false;
        s.search_query.clear();
        s.kb_indexing = 2;
        s.kb_index_progress = data::kb::KbIndexProgress{5, 10, 0, 0, 90};
      }
      flush();
      EXPECT_TRUE(offered("kb-cancel-2") && !shown("kb-add")) << "section-indexing";
      save("section-indexing", light, en);

      {
        auto& s = app_test::edit(kb);
        s.kb_indexing.reset();
        s.kb_estimate = app::PendingEstimate{2, {9000, 5400, true}};
      }
      flush();
      EXPECT_TRUE(shown("kb-confirm")) << "section-confirm";
      save("section-confirm", light, en);
    }
}

}  // namespace
