// A chat question sent through the window while the calls on the history database fail: in turn,
// one call of each run (tour.h), and for good, one error of the system at a time. The turn is
// never lost: the database stays whole and holds it once, at the latest when the fault is over;
// while it is not saved, the history list says so with the system's reason; and a store that is
// sound is never called damaged nor listed as empty.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "../history/mounts.h"
#include "app/catalog/ops.h"
#include "app/convo/history.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/settings/ops.h"
#include "app_env.h"
#include "common/profile.h"
#include "engine_server.h"
#include "fault_inject.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "tour.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace vestral_desktop;
using namespace std::chrono_literals;
using fault_tour::Verdict;

constexpr const char* EARLIER = "A question asked before the disk began to fail";
constexpr const char* QUESTION = "Is this chat kept when the disk fails?";

// The database's own verdict on itself and how many stored messages hold `text`, read over a
// connection of its own.
struct Inspection {
  std::string integrity;
  long holding = -1;
};
Inspection inspect(const fs::path& db, const std::string& text) {
  Inspection out;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    out.integrity = "cannot be opened";
    return out;
  }
  sqlite3_busy_timeout(conn, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    out.integrity = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  st = nullptr;
  if (sqlite3_prepare_v2(conn, "SELECT count(*) FROM history_artifact WHERE content = ?1", -1, &st,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) out.holding = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(conn);
  return out;
}

struct HistoryWindow : ::testing::Test {
  std::unique_ptr<app::Desktop> d;
  std::unique_ptr<views::MainWindow> w;
  std::unique_ptr<views_test::WindowDriver> drive;
  fs::path db;
  bool was_en = i18n::EN.load();

  void SetUp() override {
    i18n::EN = true;
    const auto dir = kelvarn_common::profile::dir();
    ASSERT_TRUE(dir.has_value());
    db = *dir / "orvalis.sqlite";
    // A store that holds a conversation already: a list of none is never true of it.
    if (inspect(db, EARLIER).holding <= 0) {
      ASSERT_TRUE(history::record_chat_turn(std::nullopt, "chat", "double-chat", EARLIER, "Yes.",
                                            std::nullopt, false, {}));
    }
    ASSERT_TRUE(fault_tour::start_engine_server()) << "the double did not start";
    d = std::make_unique<app::Desktop>(
        config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
    data::CatalogModel chat;
    chat.id = "double-chat";
    chat.category = "chat";
    chat.slots = {"chat-main"};
    app_test::edit(d->get<app::CatalogOps>()).models = {chat};
    app_test::edit(d->get<app::CatalogOps>()).installed_ids = {"double-chat"};
    // A turn the store refused is written again soon, so a run ends once the fault is over.
    d->get<app::ConvoOps>().record_retry = 20ms;
    w = std::make_unique<views::MainWindow>(*d);
    drive = std::make_unique<views_test::WindowDriver>(*d, *w, "faults", 0, 0);
    d->get<app::SettingsOps>().set_language("en");
    w->resize(1280, 900);
    w->show();
    d->navigate(nav::Page::Chat);
    drive->flush();
  }
  void TearDown() override {
    fault_inject_disarm();
    drive.reset();
    w.reset();
    d.reset();
    app_test::settle();
    fault_tour::stop_engine_server();
    i18n::EN = was_en;
  }
  app::ConvoOps& ops() { return d->get<app::ConvoOps>(); }
  const app::ConvoPane& pane() { return ops().pane(nav::Pane::Chat); }
  bool until(const std::function<bool()>& done, int ms = 60000) {
    const bool ok = app_test::wait_until(
        [&] {
          d->render();
          return done();
        },
        ms);
    drive->flush();
    return ok;
  }
  QString label(const QString& id) {
    auto* l = qobject_cast<QLabel*>(drive->find(id));
    return l && l->isVisible() ? l->text() : QString();
  }
  QString history_button() {
    auto* b = qobject_cast<QAbstractButton*>(drive->find("convo-history"));
    return b ? b->text() : QString();
  }
  // The store as before the question: the question's sessions gone, a new conversation shown,
  // nothing said about saving.
  void forget_the_question() {
    drive->flush();
    (void)app_test::wait_quiet();
    for (const auto& s : history::list({"chat"}, 1000).sessions)
      if (s.title && *s.title == QUESTION) history::delete_session(s.id);
    ops().new_convo();
    app_test::edit(ops()).unsaved.reset();
    app_test::edit(ops()).store_trouble.reset();
    drive->flush();
  }
  // Types the question, sends it with the Send button, and once the answer has come and its
  // record came back (written, or refused with a reason) opens the history list as a user
  // looking for it would.
  void ask() {
    d->input("input-chat")->set_text(QString::fromStdString(QUESTION));
    drive->flush();
    drive->click_seen("btn-send");
    ASSERT_TRUE(until([&] {
      return !pane().pending && (pane().session_id.has_value() || ops().state().unsaved);
    }));
    if (!ops().state().history_open[size_t(nav::Pane::Chat)]) drive->click_seen("convo-history");
    ASSERT_TRUE(app_test::wait_quiet());
    drive->flush();
  }
};

std::string words_of(int error) {
  return std::error_code(error, std::generic_category()).message();
}

bool says_damaged(const QString& text) { return text.contains("damaged", Qt::CaseInsensitive); }

TEST_F(HistoryWindow, a_question_sent_with_each_call_on_the_history_database_failing_in_turn) {
  QString said;
  QString count;
  bool saved_at_once = false;
  const auto figures = fault_tour::run(
      {"chat question recorded (window)", "all", "*/orvalis.sqlite*",
       [&] { forget_the_question(); },
       [&] {
         ask();
         said = label("chat-hist-unsaved");
         count = history_button();
         saved_at_once = pane().session_id.has_value() && !ops().state().unsaved;
       },
       [&](int failed) {
         Verdict v;
         // The fault is over: a turn the store refused is written by itself, once.
         const bool written = until(
             [&] { return inspect(db, QUESTION).holding == 1 && !ops().state().unsaved; }, 20000);
         const Inspection after = inspect(db, QUESTION);
         v.intact = after.integrity == "ok" && after.holding == 1;
         v.shown = saved_at_once || !said.isEmpty();
         // A sound store is never called damaged nor listed as holding nothing.
         v.honest = written && !says_damaged(said) && count != "History (0)";
         if (failed == 0) v.honest = v.honest && saved_at_once && said.isEmpty();
         v.note = "the database is '" + after.integrity + "' and holds the question " +
                  std::to_string(after.holding) + " times; the list said '" + said.toStdString() +
                  "' under '" + count.toStdString() + "'";
         return v;
       }});
  fault_tour::expect_clean(figures);
}

// One kind of failure at a time, lasting until it is lifted: the list says what it is, with the
// system's words, keeps the stored conversations, and the question is saved once it is lifted.
TEST_F(HistoryWindow, each_kind_of_failure_is_told_as_what_it_is_and_the_turn_saved_after) {
  const struct {
    const char* what;
    const char* ops;
    int error;
    const char* says;
    std::string reason;  // the system's words, or SQLite's where it keeps no errno
  } cases[] = {
      {"a flush to the disk failing", "fsync", EIO,
       "The history disk reports a read or write error", words_of(EIO)},
      {"a write failing", "write", EIO, "The history disk reports a read or write error",
       words_of(EIO)},
      {"no descriptor left to open it", "open", EMFILE, "Too many files are open",
       words_of(EMFILE)},
      {"a read-only disk", "open,write", EROFS, "The history folder or disk is read-only",
       words_of(EROFS)},
      {"a full disk", "write", ENOSPC, "The disk is full", words_of(ENOSPC)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_the_question();
    fault_inject_arm(c.ops, "*/orvalis.sqlite*", 1, 0, c.error, FAULT_INJECT_FAIL);
    ask();
    const QString said = label("chat-hist-unsaved");
    const QString count = history_button();
    fault_inject_disarm();
    EXPECT_TRUE(said.startsWith(c.says)) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromStdString("(" + c.reason + ")")))
        << "the system's reason: " << said.toStdString();
    EXPECT_NE(count, "History (0)") << "the stored conversations are not gone";
    EXPECT_TRUE(until([&] {
      return inspect(db, QUESTION).holding == 1 && label("chat-hist-unsaved").isEmpty();
    })) << "the question is saved once the fault is lifted, and the note goes";
    EXPECT_EQ(inspect(db, QUESTION).integrity, "ok");
  }
}

}  // namespace
