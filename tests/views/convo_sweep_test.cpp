// The chat page's history window with the history users really keep: session titles long enough
// to wrap in both scripts, none, one and 100,000 sessions in the store; the list opened, grown by
// its more row and a long-titled session restored. The History button and the list's rows stay
// shown, and every state fits the window.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QScrollArea>
#include <QTest>
#include <string>
#include <vector>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/settings/ops.h"
#include "fit_probe.h"
#include "history/store.h"
#include "serve/runners.h"
#include "sweep.h"
#include "sweep_states.h"
#include "texts/i18n.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
namespace hist = kelvarn_history;

struct ConvoSweep : views_test::WindowTest {
  ConvoSweep() : WindowTest("convo-sweep") {}
  bool was_en = i18n::EN.load();
  std::optional<hist::Store> store;
  std::int64_t first_own = 0;  // sessions from this id on are this test's

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    auto opened = hist::open_profile();
    ASSERT_TRUE(opened.has_value());
    store.emplace(std::move(*opened));
    first_own = max_id() + 1;
    show_window(1280, 860);
    d.get<app::CatalogOps>().refresh();
    flush();
  }
  void TearDown() override {
    if (store) exec("DELETE FROM history_session WHERE id >= " + std::to_string(first_own));
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    d.get<app::SettingsOps>().set_language(was_en ? "en" : "zh");
    i18n::EN = was_en;
  }
  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(store->conn(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
  }
  std::int64_t count() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(store->conn(), "SELECT COUNT(*) FROM history_session", -1, &st, nullptr);
    std::int64_t n = 0;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }
  std::int64_t max_id() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(store->conn(), "SELECT COALESCE(MAX(id), 0) FROM history_session", -1, &st,
                       nullptr);
    std::int64_t id = 0;
    if (sqlite3_step(st) == SQLITE_ROW) id = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return id;
  }
  // A chat turn kept under `title`, its question and answer as long as the title.
  std::int64_t record(const std::string& title) {
    hist::RecordTurn turn;
    turn.session = hist::NewSession{"chat", title, {}};
    turn.inputs.push_back(hist::NewArtifact::text("text", title));
    turn.outputs.push_back(hist::NewArtifact::text("text", title + "\n\n" + title));
    turn.model_id = title;
    auto id = store->record_turn(std::move(turn));
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  void language(bool en) {
    i18n::EN = en;
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  }
  app::ConvoOps& convo() { return d.get<app::ConvoOps>(); }
  // The chat page with its history window opened, grown once and closed, and `restore` (when
  // given) read back into the transcript; in both languages, at every size.
  void walk(const std::string& state, std::int64_t restore) {
    for (bool en : {false, true}) {
      language(en);
      const std::string at = state + (en ? " en" : " zh");
      SCOPED_TRACE(at);
      d.navigate(nav::Page::Chat);
      flush();
      ASSERT_TRUE(shown("convo-history")) << at;
      drive.click_seen("convo-history");
      EXPECT_TRUE(shown("convo-history-panel")) << at;
      for (const auto& busy : sweep_states::busy_shown(&w)) ADD_FAILURE() << busy;
      fit_probe::check_sizes(&w, at + " history");
      if (QWidget* more = find("chat-hist-more")) {
        // The more row ends the list: the reader scrolls down to it first.
        for (QWidget* p = more->parentWidget(); p; p = p->parentWidget())
          if (auto* area = qobject_cast<QScrollArea*>(p)) {
            area->ensureWidgetVisible(more);
            break;
          }
        flush();
        const size_t had = convo().pane(nav::Pane::Chat).sessions.size();
        drive.click_seen("chat-hist-more");
        EXPECT_TRUE(shown("convo-history-panel")) << at << ": the list stays open";
        EXPECT_GT(convo().pane(nav::Pane::Chat).sessions.size(), had) << at;
        fit_probe::check_sizes(&w, at + " history grown");
        // Scrolled to its end, the first rows lie above the list, out of sight: a click where
        // one of them lies closes the list and reaches what shows there, not the hidden row.
        if (QWidget* end = find("chat-hist-more"))
          for (QWidget* p = end->parentWidget(); p; p = p->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(p)) {
              area->ensureWidgetVisible(end);
              break;
            }
        flush();
        const std::int64_t kept = count();
        // The first hidden delete control lying within the window, clicked where it lies.
        QPoint spot(-1, -1);
        for (QWidget* x : w.findChildren<QAbstractButton*>())
          if (x->isVisible() && x->objectName().startsWith(QStringLiteral("chat-hist-del-")) &&
              x->visibleRegion().isEmpty())
            if (const QPoint c = x->mapTo(&w, x->rect().center()); w.rect().contains(c)) {
              spot = c;
              break;
            }
        ASSERT_TRUE(w.rect().contains(spot)) << at << ": no row scrolled out above the list";
        QWidget* top = w.childAt(spot);
        ASSERT_NE(top, nullptr);
        QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&w, spot));
        flush();
        EXPECT_EQ(count(), kept) << at << ": no session was deleted";
        EXPECT_FALSE(convo().state().history_open[0]) << at;
      }
      if (convo().state().history_open[0]) convo().toggle_convo_history();
      flush();
      if (restore) {
        convo().restore_convo(restore);
        flush();
        EXPECT_EQ(convo().pane(nav::Pane::Chat).session_id, restore) << at;
        EXPECT_TRUE(shown("convo-history")) << at;
        fit_probe::check_sizes(&w, at + " restored");
        convo().new_convo();
        flush();
      }
    }
  }
};

TEST_F(ConvoSweep, history_of_none_one_and_100000_sessions_with_long_titles_fits) {
  walk("no session", 0);
  const std::int64_t zh = record(sweep::long_text(true));
  walk("one long zh session", zh);
  const std::int64_t en = record(sweep::long_text(false));
  record(sweep::long_text(true) + sweep::long_text(false));
  walk("long en and mixed sessions", en);
  // 100,000 more, older than those, in one write.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO history_session (kind, title, created_at, updated_at) "
      "SELECT 'chat', '" +
      sweep::long_text(false) + " ' || i, i, i FROM n");
  walk("100,000 sessions", zh);
  EXPECT_TRUE(drive.text("convo-history").contains(QStringLiteral("100003")))
      << drive.text("convo-history").toStdString();
}

}  // namespace
