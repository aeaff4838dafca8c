// One chat turn against the engine double's endpoint: a clean turn streams and is recorded once,
// a stopped turn records nothing, an error after a partial answer keeps it with a warning,
// Continue sends the continue prompt after a cut-off answer, a late event after New is dropped,
// quick turns of a new pane land in one stored session, and restore/delete/clear act on history.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "../history/mounts.h"
#include "app/catalog/ops.h"
#include "app/convo/history.h"
#include "app/convo/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/defaults/ops.h"
#include "app/research/ops.h"
#include "app_env.h"
#include "common/profile.h"
#include "history/store.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "test_paths.h"
#include "texts/i18n.h"

namespace convo_turn_test {

namespace {

using namespace vestral_desktop;
using namespace std::chrono_literals;
using app_test::edit;
using app_test::wait_until;

const char* const SWITCHES[] = {"ORVALIS_DOUBLE_CHAT_SCRIPT",     "ORVALIS_DOUBLE_CHAT_RATE",
                                "ORVALIS_DOUBLE_CHAT_DROP_AFTER", "ORVALIS_DOUBLE_CHAT_STALL_MS",
                                "ORVALIS_DOUBLE_CHAT_STATUS",     "ORVALIS_DOUBLE_CHAT_MESSAGE"};

std::string fixture(const char* name) {
  return std::string(test_paths::FIXTURES_DIR) + "/chat/" + name;
}

struct ConvoTurn : ::testing::Test {
  std::unique_ptr<app::Desktop> d;
  bool started = false;
  bool was_en = i18n::EN.load();

  void SetUp() override {
    i18n::EN = true;
    app_test::clear_double_log();
  }
  void TearDown() override {
    d.reset();
    app_test::settle();
    if (started) {
      serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
      // The next test (or the engine tests) starts its own server on the same port.
      for (int i = 0; i < 100 && serve::status::health_within(100ms); ++i)
        std::this_thread::sleep_for(50ms);
    }
    for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
    i18n::EN = was_en;
  }

  // The double's server with the switches set so far, and a Desktop whose chat model is ready.
  void start(std::initializer_list<std::pair<const char*, std::string>> env = {}) {
    for (const auto& [k, v] : env) serve::engine::set_env_var(k, v);
    serve::engine::start_detached({"serve", "--port", std::to_string(serve::port())});
    started = true;
    // Up once it answers: a second look with its own short limit fails when a loaded machine
    // (or ThreadSanitizer) slows the double just then.
    bool up = false;
    for (int i = 0; i < 250 && !(up = serve::status::health_within(200ms)); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(up) << "the double did not start";
    d = std::make_unique<app::Desktop>(
        config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
    data::CatalogModel chat;
    chat.id = "double-chat";
    chat.category = "chat";
    chat.slots = {"chat-main"};
    edit(d->get<app::CatalogOps>()).models = {chat};
    edit(d->get<app::CatalogOps>()).installed_ids = {"double-chat"};
    d->navigate(nav::Page::Chat);
  }

  app::ConvoOps& ops() { return d->get<app::ConvoOps>(); }
  const app::ConvoPane& chat() { return ops().pane(nav::Pane::Chat); }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& t : chat().messages) out.push_back(t.text);
    return out;
  }
  bool idle() { return !chat().pending; }
  // Waits for the pane to go idle and every record to come back.
  void finish() {
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    app_test::settle();
  }
  std::vector<kelvarn_history::SessionSummary> stored() {
    return history::list({"chat", "code"}, 500).sessions;
  }
  template <typename Id>
  bool is_stored(const Id& id) {
    const auto all = stored();
    return std::ranges::any_of(all, [&](const auto& s) { return s.id == id; });
  }
  void send(const std::string& text) {
    d->input("input-chat")->set_text(QString::fromStdString(text));
    ops().do_chat();
  }
};

}  // namespace

TEST_F(ConvoTurn, clean_turn_streams_and_is_recorded_once) {
  start({{"ORVALIS_DOUBLE_CHAT_RATE", "40"}});
  const auto before = stored().size();
  send("Hello?");
  EXPECT_TRUE(d->input("input-chat")->text().isEmpty()) << "an accepted question empties the box";
  EXPECT_TRUE(chat().pending);
  send("second while busy");
  EXPECT_EQ(d->input("input-chat")->text(), "second while busy") << "a busy pane refuses";
  // The answer grows in place before the turn ends.
  ASSERT_TRUE(wait_until([&] { return chat().messages.size() == 2 && chat().pending; }));
  finish();
  ASSERT_EQ(texts(),
            (std::vector<std::string>{
                "Hello?", "<think>\nThinking it over.</think>\n\nHello from the engine double."}));
  EXPECT_TRUE(chat().readout.has_value());
  EXPECT_FALSE(chat().truncated);
  ASSERT_TRUE(chat().session_id.has_value());
  const auto after = stored();
  EXPECT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.front().id, *chat().session_id);
  EXPECT_EQ(after.front().message_count, 2);
  ASSERT_TRUE(wait_until([&] { return !chat().sessions.empty(); }));
  EXPECT_EQ(chat().sessions.front().id, *chat().session_id) << "the list was refreshed";
  EXPECT_EQ(ops().records_started(), 1u);
}

// Turns made while another program holds the store locked are not lost: the history list says
// the store is held and they will be saved, the pane's later turn waits behind the first, and
// once the lock goes both are saved by themselves, in order, into one session.
TEST_F(ConvoTurn, turns_made_while_the_store_is_locked_are_saved_once_the_lock_goes) {
  start();
  ops().record_retry = 50ms;
  const auto before = stored().size();
  auto holder = kelvarn_history::open_profile();
  ASSERT_TRUE(holder.has_value());
  ASSERT_EQ(sqlite3_exec(holder->conn(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  send("Kept?");
  ASSERT_TRUE(wait_until([&] { return idle() && ops().state().unsaved.has_value(); }));
  EXPECT_EQ(history::kind_of(ops().state().unsaved), history::SaveTrouble::Locked);
  send("Kept too?");
  ASSERT_TRUE(wait_until([&] { return idle(); }));
  EXPECT_FALSE(chat().session_id) << "nothing is written while the lock is held";
  ASSERT_EQ(sqlite3_exec(holder->conn(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  { auto gone = std::move(*holder); }  // the other program closes the store
  ASSERT_TRUE(wait_until([&] {
    if (!chat().session_id) return false;
    const auto all = stored();
    return all.size() == before + 1 && all.front().message_count == 4;
  }));
  EXPECT_FALSE(ops().state().unsaved.has_value());
  EXPECT_EQ(ops().records_started(), 2u) << "a turn written again counts once";
  const auto detail = history::load(*chat().session_id);
  ASSERT_TRUE(detail.has_value());
  const auto convo = history::detail_to_convo(*detail);
  ASSERT_EQ(convo.messages.size(), 4u);
  EXPECT_EQ(convo.messages[0].text, "Kept?");
  EXPECT_EQ(convo.messages[2].text, "Kept too?");
}

// With the profile folder read-only, the pane's list is read from the intact store read-only
// and the state says why; a turn then is reported unsaved for the read-only folder, not for a
// damaged store, and is kept. The list is writable again once the folder is, and the kept turn
// is saved by itself.
TEST_F(ConvoTurn, a_read_only_profile_folder_lists_the_store_read_only) {
  start();
  ops().record_retry = 50ms;
  send("Kept?");
  finish();
  ASSERT_TRUE(chat().session_id.has_value());
  const auto kept = *chat().session_id;
  const auto dir = kelvarn_common::profile::dir();
  ASSERT_TRUE(dir.has_value());
  {
    history_test::ReadOnlyFolder read_only(*dir);
    if (!read_only.ok()) GTEST_SKIP() << "a read-only bind mount needs root";
    ops().refresh_convo_sessions_at(nav::Pane::Chat);
    ASSERT_TRUE(wait_until([&] { return ops().state().store_read_only; }));
    EXPECT_EQ(history::kind_of(ops().state().store_trouble), history::SaveTrouble::ReadOnly);
    ASSERT_FALSE(chat().sessions.empty());
    EXPECT_EQ(chat().sessions.front().id, kept);
    send("Saved?");
    finish();
    ASSERT_TRUE(wait_until([&] { return ops().state().unsaved.has_value(); }));
    EXPECT_EQ(history::kind_of(ops().state().unsaved), history::SaveTrouble::ReadOnly);
  }
  ops().refresh_convo_sessions_at(nav::Pane::Chat);
  ASSERT_TRUE(wait_until([&] { return !ops().state().store_read_only; }));
  EXPECT_FALSE(ops().state().store_trouble.has_value());
  ASSERT_TRUE(wait_until([&] { return !ops().state().unsaved.has_value(); }))
      << "new turns are saved again";
  ASSERT_EQ(chat().session_id, kept);
  const auto detail = history::load(kept);
  ASSERT_TRUE(detail.has_value());
  const auto convo = history::detail_to_convo(*detail);
  ASSERT_EQ(convo.messages.size(), 4u) << "the turn made while the folder was read-only is kept";
  EXPECT_EQ(convo.messages[2].text, "Saved?");
}

TEST_F(ConvoTurn, stop_records_nothing_and_late_events_are_dropped) {
  start({{"ORVALIS_DOUBLE_CHAT_RATE", "10"}});
  send("Hello?");
  ASSERT_TRUE(wait_until([&] { return chat().messages.size() == 2; }));
  ops().stop_convo();
  EXPECT_FALSE(chat().pending);
  const auto frozen = texts();
  // The stopped turn's stream went on: its next event came, was dropped, and ended the reading.
  ASSERT_TRUE(wait_until([&] { return ops().turns_finished() == 1; }));
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_EQ(texts(), frozen) << "events of the stopped turn never reach the pane";
  EXPECT_EQ(ops().records_started(), 0u);
  EXPECT_FALSE(chat().session_id);
}

// A slow answer is waited for by its request's own thread alone: once a token has reached the
// pane no pool thread sits blocked on the stream for the next one, so a few slow answers cannot
// take the pool from the page.
TEST_F(ConvoTurn, a_slow_answer_keeps_no_pool_thread_waiting) {
  // Long enough to outlast the page's first reads on a loaded machine; stopped after three tokens.
  const auto script = app_test::home() / "slow-answer.sse";
  {
    std::ofstream out(script);
    for (int i = 0; i < 400; ++i)
      out << R"({"choices":[{"delta":{"content":"w "}}]})"
          << "\n";
  }
  start({{"ORVALIS_DOUBLE_CHAT_SCRIPT", script.string()}, {"ORVALIS_DOUBLE_CHAT_RATE", "5"}});
  send("Hello?");
  ASSERT_TRUE(wait_until([&] { return chat().messages.size() == 2; }));
  ASSERT_TRUE(wait_until([&] { return app::work_pool().activeThreadCount() == 0; }));
  for (int token = 0; token < 2; ++token) {
    const std::string before = chat().messages.back().text;
    ASSERT_TRUE(wait_until([&] { return chat().messages.back().text != before; }));
    ASSERT_TRUE(chat().pending);
    EXPECT_EQ(app::work_pool().activeThreadCount(), 0) << "after token " << token;
  }
  ops().stop_convo();
  ASSERT_TRUE(wait_until([&] { return ops().turns_finished() == 1; }));
}

TEST_F(ConvoTurn, new_conversation_drops_the_running_turn) {
  start({{"ORVALIS_DOUBLE_CHAT_RATE", "10"}});
  send("Hello?");
  ASSERT_TRUE(wait_until([&] { return chat().messages.size() == 2; }));
  ops().new_convo();
  EXPECT_TRUE(chat().messages.empty());
  EXPECT_FALSE(chat().pending);
  // The dropped turn's stream went on: its next event came, was dropped, and ended the reading.
  ASSERT_TRUE(wait_until([&] { return ops().turns_finished() == 1; }));
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_TRUE(chat().messages.empty());
  EXPECT_EQ(ops().records_started(), 0u);
}

TEST_F(ConvoTurn, error_after_partial_answer_keeps_it_with_a_warning) {
  start({{"ORVALIS_DOUBLE_CHAT_DROP_AFTER", "3"}});
  send("Hello?");
  finish();
  ASSERT_EQ(chat().messages.size(), 2u);
  const std::string& answer = chat().messages[1].text;
  EXPECT_NE(answer.find("Hello from"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\n\n\u26A0 " + std::string(i18n::tr("serve.err.interrupted"))),
            std::string::npos)
      << answer;
  EXPECT_FALSE(chat().readout);
  EXPECT_EQ(ops().records_started(), 0u);
}

// An engine that writes text the client cannot decode (bytes that are not UTF-8, half a surrogate
// pair in an escape) still gives its answer: those places show U+FFFD, and the turn is kept as
// shown, in the pane and in history.
TEST_F(ConvoTurn, undecodable_answer_text_is_replaced_and_the_answer_kept) {
  // The output folder is made by whichever test writes there first: this one may run alone.
  std::filesystem::create_directories(test_paths::OUTPUT_DIR);
  const std::string script = std::string(test_paths::OUTPUT_DIR) + "/convo-turn-undecodable.sse";
  {
    std::ofstream out(script, std::ios::binary);
    out << R"({"choices":[{"delta":{"content":"Smile \ud83d"}}]})"
        << "\n"
        << R"({"choices":[{"delta":{"content":"\ude00 and "}}]})"
        << "\n"
        << "{\"choices\":[{\"delta\":{\"content\":\"caf\xe9 \xff!\"}}]}\n"
        << R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"
        << "\n";
    ASSERT_TRUE(out.flush()) << "could not write " << script;
  }
  start({{"ORVALIS_DOUBLE_CHAT_SCRIPT", script}});
  send("Say something odd");
  finish();
  const std::string want = "Smile \xEF\xBF\xBD\xEF\xBF\xBD and caf\xEF\xBF\xBD \xEF\xBF\xBD!";
  ASSERT_EQ(texts(), (std::vector<std::string>{"Say something odd", want}));
  ASSERT_TRUE(chat().session_id.has_value()) << "the turn was saved";
  const auto id = *chat().session_id;
  ops().new_convo();
  ops().restore_convo(id);
  finish();
  EXPECT_EQ(texts(), (std::vector<std::string>{"Say something odd", want}));
}

TEST_F(ConvoTurn, continue_after_a_cut_off_answer) {
  start({{"ORVALIS_DOUBLE_CHAT_SCRIPT", fixture("length.sse")}});
  send("Write a long story");
  finish();
  ASSERT_TRUE(chat().truncated);
  ops().continue_convo();
  EXPECT_FALSE(chat().truncated);
  finish();
  ASSERT_EQ(chat().messages.size(), 4u);
  EXPECT_EQ(chat().messages[2].text, std::string(i18n::tr("cap.chat.continue_prompt")));
  EXPECT_TRUE(chat().messages[2].is_user);
  EXPECT_EQ(stored().front().message_count, 4) << "both turns in one session";
}

TEST_F(ConvoTurn, kb_citations_and_compression_reach_the_pane) {
  start({{"ORVALIS_DOUBLE_CHAT_SCRIPT", fixture("kb.sse")}});
  send("What does the library say?");
  finish();
  ASSERT_EQ(chat().messages.size(), 2u);
  EXPECT_EQ(chat().messages[1].text, "Alpha holds [1] and beta [2].");
  ASSERT_EQ(chat().cites.count(1), 1u);
  EXPECT_EQ(chat().cites.at(1).hits.size(), 2u);
  EXPECT_EQ(chat().compressed, (std::set<size_t>{1}));
  // What was stored rebuilds the same pane.
  ops().new_convo();
  const auto id = stored().front().id;
  ops().restore_convo(id);
  EXPECT_TRUE(chat().pending);
  finish();
  EXPECT_EQ(chat().messages.size(), 2u);
  EXPECT_EQ(chat().session_id, id);
  EXPECT_EQ(chat().cites.count(1), 1u);
  EXPECT_EQ(chat().compressed, (std::set<size_t>{1}));
}

TEST_F(ConvoTurn, quick_turns_of_a_new_pane_share_one_session) {
  start();
  const auto before = stored().size();
  send("one");
  // The first turn's write may still be under way when the second turn ends.
  ASSERT_TRUE(wait_until([&] { return idle(); }));
  send("two");
  finish();
  EXPECT_EQ(stored().size(), before + 1);
  EXPECT_EQ(stored().front().message_count, 4);
}

TEST_F(ConvoTurn, delete_and_clear_of_the_open_session) {
  start();
  send("keep me?");
  finish();
  const auto id = *chat().session_id;
  // The session is on disk first, so its absence afterwards is the deletion's doing.
  ASSERT_TRUE(wait_until([&] { return is_stored(id); }));
  ops().delete_convo_session(id);
  EXPECT_TRUE(chat().messages.empty());
  EXPECT_FALSE(chat().session_id);
  EXPECT_TRUE(wait_until([&] { return !is_stored(id); }));

  send("and me?");
  finish();
  const auto id2 = *chat().session_id;
  ASSERT_TRUE(wait_until([&] { return is_stored(id2); }));
  ops().clear_convo();
  EXPECT_TRUE(wait_until([&] { return !is_stored(id2); }));
  EXPECT_TRUE(chat().messages.empty());
}

TEST_F(ConvoTurn, history_paging_applies_only_the_newest_refresh) {
  start();
  ops().toggle_convo_history();
  EXPECT_TRUE(ops().active_history_open());
  ops().more_convo_history();
  ops().more_convo_history();
  EXPECT_EQ(chat().page_limit, 150u);
  app_test::settle();
  ops().toggle_convo_history();
  ops().toggle_convo_history();
  EXPECT_EQ(chat().page_limit, 50u) << "opening again lists 50";
}

TEST_F(ConvoTurn, the_science_pane_asks_its_research_tabs_own_model) {
  start();
  auto& catalog = edit(d->get<app::CatalogOps>());
  for (const char* id : {"sage", "sci"}) {
    data::CatalogModel m;
    m.id = id;
    m.category = "research";
    catalog.models.push_back(m);
    catalog.installed_ids.insert(id);
  }
  edit(d->get<app::DefaultsOps>()).table =
      data::engine_defaults::EngineDefaults::parse(
          R"({"abilities":[)"
          R"({"ability":"research","slot":"research","run_id":"sage","model_installed":true,"features":[)"
          R"({"feature":"deep_research","slot":"research-deep","run_id":"sage","model_installed":true},)"
          R"({"feature":"science","slot":"research-science","run_id":"sci","model_installed":true}]}]})")
          .value();
  d->navigate(nav::Page::Research);
  d->get<app::ResearchOps>().set_research_tab("science");
  ASSERT_EQ(ops().active_convo(), nav::Pane::Science);
  d->input("input-science")->set_text(QStringLiteral("Why is the sky blue?"));
  ops().do_chat();
  ASSERT_TRUE(wait_until([&] { return !ops().pane(nav::Pane::Science).pending; }));
  std::ifstream in(app_test::double_log());
  std::string model;
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("http") && j["http"]["path"] == "/v1/chat/completions")
      model = j["http"]["body"].value("model", "");
  }
  EXPECT_EQ(model, "sci") << "the science slot's model, not the deep-research one";
}

}  // namespace convo_turn_test
