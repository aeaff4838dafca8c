// The search page and the chat's knowledge-base views with what users' engines send: folder, file
// and model names and snippets long enough to wrap in both scripts, lists of none, one and
// 100,000 knowledge bases and hits, counts, sizes and scores at their ends, and each key of the
// list, estimate, search and digest replies left out in turn. The page's own controls stay shown,
// no busy text outlives its reply, and every state fits the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/kb/ops.h"
#include "app/settings/ops.h"
#include "fit_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "sweep.h"
#include "sweep_states.h"
#include "texts/i18n.h"
#include "views/convo/digest_panel.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

struct KbSweep : views_test::WindowTest {
  KbSweep() : WindowTest("kb-sweep") {}
  bool was_en = i18n::EN.load();
  std::filesystem::path home = std::getenv("HOME");
  app::KbOps& kb = d.get<app::KbOps>();

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 860);
    d.get<app::CatalogOps>().refresh();
    d.get<app::DefaultsOps>().refresh();
    flush();
    flush();
  }
  void TearDown() override {
    kb.tear_down_all();
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    d.get<app::SettingsOps>().set_language(was_en ? "en" : "zh");
    i18n::EN = was_en;
  }
  void language(bool en) {
    i18n::EN = en;
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  }
  // Waits on `done` while the window goes on handling its events, up to `limit`.
  void wait(const std::function<bool()>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      QTest::qWait(50);
      flush();
    }
    flush();
  }
  // The knowledge-base blocks the digest viewer has laid out.
  std::vector<QWidget*> blocks() {
    // Blocks of an earlier page go once the event loop is back at its top.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<QWidget*> out;
    static const QRegularExpression block(QStringLiteral("^chat-kb-view-[0-9]+$"));
    for (QWidget* x : w.findChildren<QWidget*>(block)) out.push_back(x);
    return out;
  }
  // The digest viewer of every ready one of many knowledge bases: one list read for each, off
  // the window's thread, and only a page of blocks laid out, paged through with the pager.
  void many_digests(const std::string& at) {
    const auto targets = app::kb::target_ids(kb.state().kbs, app::kb::KbPick::all());
    ASSERT_GT(targets.size(), 2 * views::convo::kb::DigestPanel::BLOCKS_PER_PAGE) << at;
    const size_t page = views::convo::kb::DigestPanel::BLOCKS_PER_PAGE;
    const auto in_view = [&](int64_t id) {
      return shown(QStringLiteral("chat-kb-view-") + QString::number(id));
    };
    EXPECT_TRUE(shown("chat-kb-pages-page-next")) << at;
    // The pager lies under the box, at the page's foot: the reader scrolls down to it.
    const auto scroll_to = [&](const QString& id) {
      QWidget* x = find(id);
      if (!x) return;
      for (QWidget* p = x->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p); area && area->widget()->isAncestorOf(x)) {
          if (area->objectName() == QStringLiteral("chat-kb-view")) continue;
          area->ensureWidgetVisible(x);
          break;
        }
      flush();
    };
    scroll_to("chat-kb-pages-page-next");
    EXPECT_LE(blocks().size(), page) << at << ": every block laid out at once";
    EXPECT_TRUE(in_view(targets.front())) << at;
    EXPECT_FALSE(in_view(targets[page])) << at;
    drive.click_seen("chat-kb-pages-page-next");
    EXPECT_TRUE(in_view(targets[page])) << at << ": the second page";
    EXPECT_FALSE(in_view(targets.front())) << at;
    scroll_to("chat-kb-pages-page-last");
    drive.click_seen("chat-kb-pages-page-last");
    EXPECT_TRUE(in_view(targets.back())) << at << ": the last page";
    EXPECT_LE(blocks().size(), page) << at;
    const auto* ready = std::get_if<app::kb::DigestReady>(&*kb.state().kb_view);
    ASSERT_NE(ready, nullptr) << at;
    EXPECT_EQ(ready->lists.size(), targets.size()) << at << ": one list per ready target";
  }
  void check(const std::string& where, bool every_size) {
    SCOPED_TRACE(where);
    for (const auto& busy : sweep_states::busy_shown(&w)) ADD_FAILURE() << busy;
    if (every_size) {
      fit_probe::check_sizes(&w, where);
    } else {
      fit_probe::settle();
      fit_probe::check_fits(&w, where);
    }
  }
  // The search page with its list read, its estimate card open and a search answered; then the
  // chat page with the digest viewer of every ready knowledge base open. Each in both languages.
  // `rules` are the sweep's edit in force (the estimate step adds its own to them).
  void walk(const std::string& state, const std::string& rules, bool every_size) {
    for (bool en : {false, true}) {
      language(en);
      const std::string at = state + (en ? " en" : " zh");
      d.navigate(nav::Page::Embed);
      kb.refresh_kbs();
      flush();
      EXPECT_TRUE(shown("kb-add")) << at;
      EXPECT_TRUE(shown("kb-search")) << at;
      EXPECT_TRUE(shown("cap-model-change")) << at;
      check(at + " list", every_size);
      {
        // A warning keeps the estimate's card open instead of starting the job at once.
        sweep::Edit warn("--estimate|/estimates/*/warn|=true\n" + rules);
        kb.kb_start_index(1);
        flush();
      }
      EXPECT_TRUE(kb.state().kb_estimate || kb.state().kb_error || kb.state().kb_indexing) << at;
      if (kb.state().kb_estimate) {
        EXPECT_TRUE(shown("kb-confirm")) << at;
        EXPECT_TRUE(shown("kb-confirm-cancel-0")) << at;
      }
      check(at + " estimate", every_size);
      kb.drop_estimate();
      if (kb.state().kb_indexing) kb.kb_cancel_index();
      flush();
      EXPECT_FALSE(kb.state().kb_indexing) << at;
      d.input("input-search")->set_text("notes");
      kb.do_search();
      flush();
      EXPECT_FALSE(kb.state().search_busy) << at;
      EXPECT_TRUE(shown("kb-search")) << at;
      check(at + " search", every_size);
      d.navigate(nav::Page::Chat);
      flush();
      // Chat's own route says whether it takes knowledge bases: it is not swept here.
      app_test::edit(kb).chat_kb_support = true;
      // All ready ones read one list each, an engine run per list: once, in the first language;
      // the second opens the first knowledge base alone.
      const bool many = kb.state().kbs.size() > 100;
      kb.choose_chat_kb(many && en ? app::kb::KbPick::one(1) : app::kb::KbPick::all());
      flush();
      EXPECT_TRUE(shown("chat-kb-pick")) << at;
      if (!kb.state().kb_view) kb.toggle_chat_kb_view();
      // A long list takes its time to read: until it came, the panel says it is loading.
      wait(
          [&] {
            return !kb.state().kb_view ||
                   !std::holds_alternative<app::kb::DigestLoading>(*kb.state().kb_view);
          },
          many && !en ? std::chrono::minutes(20) : std::chrono::seconds(30));
      if (many && !en) many_digests(at);
      // Without a ready knowledge base there is nothing to read, and the viewer stays closed.
      const bool any_ready = std::ranges::any_of(
          kb.state().kbs, [](const data::kb::KbEntry& e) { return e.status == "ready"; });
      EXPECT_EQ(kb.state().kb_view.has_value(), any_ready) << at;
      check(at + " digests", every_size);
      if (kb.state().kb_view) kb.toggle_chat_kb_view();
      kb.choose_chat_kb(std::nullopt);
      flush();
    }
  }
};

// Long names and texts in both scripts; lists of none, one and 100,000.
TEST_F(KbSweep, long_names_and_lists_of_none_one_and_many_fit) {
  const std::vector<sweep_states::State> states = {
      {"plain", ""},
      {"long zh",
       "kb list|/kbs/*/folder|long:zh\nkb list|/kbs/*/embedModel|long:zh\n"
       "kb search|/hits/*/file|long:zh\nkb search|/hits/*/snippet|long:zh\n"
       "kb digest|/items/*/path|long:zh\nkb digest|/items/*/digest|long:zh\n"
       "kb digest|/model|long:zh"},
      {"long en",
       "kb list|/kbs/*/folder|long:en\nkb list|/kbs/*/embedModel|long:en\n"
       "kb search|/hits/*/file|long:en\nkb search|/hits/*/snippet|long:en\n"
       "kb digest|/items/*/path|long:en\nkb digest|/items/*/digest|long:en"},
      {"long mixed, several of each",
       "kb list|/kbs|repeat:3\nkb list|/kbs/*/folder|long:mixed\n"
       "kb search|/hits|repeat:4\nkb search|/hits/*/file|long:mixed\n"
       "kb search|/hits/*/snippet|long:mixed\nkb digest|/items|repeat:5\n"
       "kb digest|/items/*/path|long:mixed"},
      {"none", "kb list|/kbs|=[]\nkb search|/hits|=[]\nkb digest|/items|=[]"},
  };
  for (const auto& [name, rule] : states) {
    sweep::Edit edit(rule);
    walk(name, rule, true);
  }
  // 100,000 knowledge bases, 2,000 of them ready (the engine's own list, each with its own id and
  // a long name),
  // hits and digests: once each, at the window's own size. The first knowledge base holds the
  // 100,000 digests; the others' lists are short.
  const auto store = home / ".orvalis" / "double-kbs.json";
  {
    nlohmann::json kbs = nlohmann::json::array();
    for (int i = 1; i <= 100000; ++i)
      kbs.push_back(
          {{"id", i},
           {"folder", "/home/u/" + sweep::long_text(i % 2 == 0) + " " + std::to_string(i)},
           // One in fifty ready: "All" reads a list for each of those 2,000 (an engine run each,
           // which at 100,000 would take minutes of the suite), the rest stand in the list.
           {"status", i % 50 == 1 ? "ready" : "failed"},
           {"embedModel", "embed-small"},
           {"chunks", 42},
           {"interrupted", false}});
    std::filesystem::create_directories(store.parent_path());
    std::ofstream(store) << kbs.dump();
  }
  const std::string many = "kb search|/hits|repeat:100000\nkb digest 1 --list|/items|repeat:100000";
  sweep::Edit edit(many);
  walk("100,000 of each", many, false);
  std::filesystem::remove(store);
}

// Each key of the list, estimate, search and digest replies left out, and each value at its ends.
TEST_F(KbSweep, every_key_of_the_replies_left_out_or_at_its_ends) {
  std::vector<sweep_states::State> states;
  {
    sweep::ReplyLog log(home / "kb-sweep-replies.log");
    walk("plain", "", false);
    for (const std::string match : {"kb list", "--estimate", "kb search", "kb digest"}) {
      ASSERT_FALSE(log.replies(match).empty()) << match;
      for (auto& state : sweep_states::of_replies(log, match)) states.push_back(std::move(state));
    }
  }
  for (const auto& [name, rule] : states) {
    sweep::Edit edit(rule);
    walk(name, rule, false);
  }
}

}  // namespace
