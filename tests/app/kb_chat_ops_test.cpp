// Chat with knowledge bases against the engine double: the "kb" object of the logged chat
// bodies, the reset with a new chat conversation, digest generation with its notices, a stop
// followed by a new start, and the digest viewer's listing (errors per knowledge base, a reply it
// cannot read, only the newest opening shown).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/convo/scroll.h"
#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/kb/ops.h"
#include "app_env.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "texts/i18n.h"

namespace kb_chat_ops_test {

namespace {

using namespace vestral_desktop;
using namespace std::chrono_literals;
using app::kb::KbPick;
using app_test::edit;
using app_test::wait_until;
using data::kb::KbEntry;
namespace fs = std::filesystem;

// Cleared in TearDown only, so a switch that a test sets but that is missing here would stay on
// for the tests after it.
const char* const SWITCHES[] = {
    "ORVALIS_DOUBLE_KB_DIGEST_SCRIPTS", "ORVALIS_DOUBLE_KB_DIGEST_LIST_FAIL",
    "ORVALIS_DOUBLE_FIXTURES",          "ORVALIS_DOUBLE_DELAY_MS",
    "ORVALIS_DOUBLE_JOB_PACE_MS",       "ORVALIS_DOUBLE_CHAT_KB",
    "ORVALIS_DOUBLE_CHAT_STATUS"};

// The id also makes the path, so `kb(5, ...)` is "/home/u/lib5". The status matters most in these
// tests: only a "ready" entry is sent with a chat or used for digests.
KbEntry kb(int64_t id, const char* status) {
  return KbEntry{"/home/u/lib" + std::to_string(id), status, "", id, 0, false};
}

// The bodies of the chat requests the double's server received, in order.
std::vector<nlohmann::ordered_json> chat_bodies() {
  // The ordered type keeps the keys as the log has them. Plain `nlohmann::json` would sort them by
  // name, and the check that "kb" follows "stream" would mean nothing.
  std::vector<nlohmann::ordered_json> out;
  std::ifstream in(app_test::double_log());
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("http")) continue;
    if (j["http"]["path"] != "/v1/chat/completions") continue;
    out.push_back(j["http"]["body"]);
  }
  return out;
}

// `d` stays null until a test calls `make`, so that the test can first set switches and start the
// server; opening the chat page already asks the engine whether it supports knowledge bases.
struct ChatKb : ::testing::Test {
  std::unique_ptr<app::Desktop> d;
  bool served = false;
  bool was_en = i18n::EN.load();
  fs::path scripts = app_test::home() / "digest-scripts";

  void SetUp() override {
    i18n::EN = true;
    app_test::clear_double_log();
    fs::remove_all(scripts);
    fs::create_directories(scripts);
  }
  // The order matters: runs are ended while the Desktop still exists, then it is destroyed and
  // pending work settles. The server goes after its last client, and the loop waits until it stops
  // answering, so that the next test does not meet the old one. The switches are cleared at the
  // end.
  void TearDown() override {
    if (d) d->get<app::KbOps>().tear_down_all();
    d.reset();
    app_test::settle();
    if (served) {
      serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
      for (int i = 0; i < 100 && serve::status::health_within(100ms); ++i)
        std::this_thread::sleep_for(50ms);
    }
    for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
    i18n::EN = was_en;
  }

  // A Desktop whose chat model is "double-chat", on the chat page, with `kbs` listed.
  void make(std::vector<KbEntry> kbs, bool with_model = true) {
    d = std::make_unique<app::Desktop>(
        config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
    // Without a model the catalog is left as the new Desktop has it, which is how a test gets the
    // "no chat model" case.
    if (with_model) {
      data::CatalogModel chat;
      chat.id = "double-chat";
      chat.category = "chat";
      chat.slots = {"chat-main"};
      edit(d->get<app::CatalogOps>()).models = {chat};
      edit(d->get<app::CatalogOps>()).installed_ids = {"double-chat"};
    }
    d->navigate(nav::Page::Chat);
    app_test::settle();  // the entry's probe and list land before the list is set here
    edit(kb_ops()).kbs = std::move(kbs);
  }
  void serve_double() {
    serve::engine::start_detached({"serve", "--port", std::to_string(serve::port())});
    // Set before the health check, so that TearDown also stops a server that was started but did
    // not answer in time.
    served = true;
    for (int i = 0; i < 250 && !serve::status::health_within(200ms); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(serve::status::health_within(500ms)) << "the double did not start";
  }
  app::KbOps& kb_ops() { return d->get<app::KbOps>(); }
  const app::KbState& s() { return kb_ops().state(); }
  // One file per knowledge base, named by its id, holds what the double plays for that digest run.
  // JSON lines are its output, while lines starting with "!" give standard error text, a pause or
  // the exit status. The switch names the directory, so several scripts can be in force at once.
  void script(int64_t id, const std::string& lines) {
    std::ofstream(scripts / std::to_string(id)) << lines;
    serve::engine::set_env_var("ORVALIS_DOUBLE_KB_DIGEST_SCRIPTS", scripts.string());
  }
  std::string note() { return s().kb_gen_note ? s().kb_gen_note->to_text() : "<none>"; }
  bool idle() { return !s().kb_gen.has_value(); }
  // The viewer's listing uses the same subcommand with `--list`; those calls are left out so that
  // only generation runs are counted.
  std::vector<std::string> digest_runs() {
    std::vector<std::string> out;
    for (const auto& c : app_test::double_calls())
      if (c.starts_with("kb digest") && c.find("--list") == std::string::npos) out.push_back(c);
    return out;
  }
};

TEST_F(ChatKb, chat_bodies_carry_the_exact_kb_object) {
  serve_double();
  make({kb(5, "indexing"), kb(7, "ready")});
  ASSERT_TRUE(wait_until([&] { return s().chat_kb_support; })) << "the probe at the chat page";
  // The last two cases must send no "kb" key at all, rather than an empty one: a knowledge base
  // that is still indexing cannot be asked, and digest mode means nothing without a choice.
  const struct {
    std::optional<KbPick> pick;
    bool digest;
    const char* kb;  // nullptr: no "kb" key
  } cases[] = {
      {KbPick::one(7), false, R"({"ids":[7]})"},
      {KbPick::one(7), true, R"({"ids":[7],"mode":"digest"})"},
      {KbPick::all(), false, R"({"ids":"all"})"},
      {KbPick::all(), true, R"({"ids":"all","mode":"digest"})"},
      {KbPick::one(5), false, nullptr},  // still indexing
      {std::nullopt, true, nullptr},
  };
  auto& convo = d->get<app::ConvoOps>();
  size_t sent = 0;
  for (const auto& c : cases) {
    kb_ops().choose_chat_kb(c.pick);
    edit(kb_ops()).kb_digest = c.digest;
    d->input("input-chat")->set_text("Question?");
    convo.do_chat();
    ASSERT_TRUE(wait_until([&] { return !convo.pane(nav::Pane::Chat).pending; }));
    ++sent;
    const auto bodies = chat_bodies();
    // Exactly one more body per question: this also catches a turn that was sent twice, and makes
    // `back()` the body of this turn.
    ASSERT_EQ(bodies.size(), sent);
    const auto& body = bodies.back();
    if (!c.kb) {
      EXPECT_FALSE(body.contains("kb")) << body.dump();
      continue;
    }
    ASSERT_TRUE(body.contains("kb")) << body.dump();
    // As text, so that the order of the keys counts: "kb" right after "stream".
    EXPECT_EQ(body["kb"].dump(), c.kb);
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    const auto at = std::find(keys.begin(), keys.end(), "kb");
    // Guards the step back on the next line, which would be invalid if "kb" were the first key.
    ASSERT_NE(at, keys.begin());
    EXPECT_EQ(*(at - 1), "stream") << body.dump();
  }
}

// The choice is made once: every later turn of the conversation carries it, also after the user
// went to another page and came back (which lists the knowledge bases and asks the engine again).
TEST_F(ChatKb, one_choice_is_carried_by_every_later_turn_and_across_pages) {
  serve_double();
  make({kb(5, "ready"), kb(7, "ready")});
  ASSERT_TRUE(wait_until([&] { return s().chat_kb_support; }));
  kb_ops().choose_chat_kb(KbPick::one(7));
  edit(kb_ops()).kb_digest = true;
  auto& convo = d->get<app::ConvoOps>();
  for (int turn = 0; turn < 3; ++turn) {
    if (turn == 2) {
      d->navigate(nav::Page::Embed);
      d->navigate(nav::Page::Chat);
      app_test::settle();
      // Returning to the page made the app list the knowledge bases again and replaced the ones
      // set by the test, so they are put back before the next question.
      edit(kb_ops()).kbs = {kb(5, "ready"), kb(7, "ready")};
      ASSERT_TRUE(wait_until([&] { return s().chat_kb_support; }));
    }
    d->input("input-chat")->set_text(QStringLiteral("Question %1?").arg(turn));
    convo.do_chat();
    ASSERT_TRUE(wait_until([&] { return !convo.pane(nav::Pane::Chat).pending; }));
    const auto bodies = chat_bodies();
    ASSERT_EQ(bodies.size(), size_t(turn + 1));
    ASSERT_TRUE(bodies.back().contains("kb")) << "turn " << turn << ": " << bodies.back().dump();
    EXPECT_EQ(bodies.back()["kb"].dump(), R"({"ids":[7],"mode":"digest"})") << "turn " << turn;
    // Each finished turn adds a question and an answer, and the new question comes on top: 1, 3
    // and then 5 messages. A conversation begun anew by the page change would send 1 on the last
    // turn.
    EXPECT_EQ(bodies.back()["messages"].size(), size_t(2 * turn + 1)) << "one conversation";
  }
}

TEST_F(ChatKb, a_failed_turn_that_asked_knowledge_bases_lists_them_again) {
  // Has to come before the server starts, because a process takes its environment at launch.
  serve::engine::set_env_var("ORVALIS_DOUBLE_CHAT_STATUS", "500");
  serve_double();
  make({kb(7, "ready")});
  ASSERT_TRUE(wait_until([&] { return s().chat_kb_support; }));
  auto& convo = d->get<app::ConvoOps>();
  const auto lists = [] {
    const auto calls = app_test::double_calls();
    return std::count(calls.begin(), calls.end(), std::string("kb list --json"));
  };
  for (const bool with_kb : {false, true}) {
    kb_ops().choose_chat_kb(with_kb ? std::optional(KbPick::one(7)) : std::nullopt);
    // Any listing begun by the page or the choice has to reach the log before it is cleared;
    // otherwise it would be counted as the failed turn's own.
    app_test::settle();
    app_test::clear_double_log();
    d->input("input-chat")->set_text("Question?");
    convo.do_chat();
    ASSERT_TRUE(wait_until([&] { return !convo.pane(nav::Pane::Chat).pending; }));
    app_test::settle();
    // The turn without knowledge bases fails just the same but must not cause a listing, so the
    // count shows the reason for it and not merely the failure.
    EXPECT_EQ(lists(), with_kb ? 1 : 0) << (with_kb ? "with" : "without") << " knowledge bases";
  }
}

TEST_F(ChatKb, a_chat_epoch_bump_resets_the_choice_but_not_the_support) {
  make({kb(7, "ready")});
  auto& convo = d->get<app::ConvoOps>();
  // Four ways in which the chat's conversation can be replaced. Each has to reset the choice, so a
  // new way belongs in this table too.
  const struct {
    const char* name;
    std::function<void()> bump;
  } cases[] = {
      {"new", [&] { convo.new_convo(); }},
      {"clear", [&] { convo.clear_convo(); }},
      {"restore", [&] { convo.restore_convo(424242); }},
      {"delete the open one",
       [&] {
         // Gives the conversation a session id first, so that the deletion below hits the one that
         // is open.
         edit(convo).convos[0].session_id = 424243;
         convo.delete_convo_session(424243);
       }},
  };
  for (const auto& c : cases) {
    // Every field is filled again for each case, as the case before has just emptied them and a
    // reset that did nothing would otherwise pass.
    auto& st = edit(kb_ops());
    st.chat_kb_support = true;
    st.kb_pick = KbPick::one(7);
    st.kb_digest = true;
    st.kb_picker_open = true;
    st.kb_gen_note = i18n::Message::tr("chat.kb.gen_done");
    st.kb_view = app::kb::DigestLoading{99};
    c.bump();
    EXPECT_FALSE(s().kb_pick) << c.name;
    EXPECT_FALSE(s().kb_digest) << c.name;
    EXPECT_FALSE(s().kb_picker_open) << c.name;
    EXPECT_FALSE(s().kb_gen_note) << c.name;
    EXPECT_FALSE(s().kb_view) << c.name;
    // Support is a fact about the engine and not about the conversation, so it outlives the reset.
    EXPECT_TRUE(s().chat_kb_support) << c.name;
    app_test::settle();
  }
}

TEST_F(ChatKb, coming_back_to_the_chat_page_follows_the_transcripts_end) {
  make({});
  const auto& pane = d->get<app::ConvoOps>().pane(nav::Pane::Chat);
  // What a view showing the chat pane keeps of its transcript's scroll.
  app::convo::TranscriptScroll view;
  // Takes up whatever opening the page in `make` has asked for, and `let_go` then ends the
  // following. Only a new request can turn it on again, so the final check can be credited to the
  // return.
  app::convo::take_asks(view, pane);
  app::convo::let_go(view);
  d->navigate(nav::Page::Models);
  app::convo::take_asks(view, pane);
  EXPECT_FALSE(view.follow_tail);
  d->navigate(nav::Page::Chat);
  app::convo::take_asks(view, pane);
  EXPECT_TRUE(view.follow_tail);
  EXPECT_EQ(view.tail_frames, 3);
}

TEST_F(ChatKb, generation_runs_each_ready_target_in_turn_and_sums_what_is_left) {
  make({kb(1, "ready"), kb(2, "indexing"), kb(3, "ready")});
  script(1,
         "{\"type\":\"progress\",\"files_done\":2,\"files_total\":5}\n"
         "{\"type\":\"result\",\"changed\":[\"a\"],\"too_long\":[\"b\",\"c\"],\"malformed\":[]}\n");
  script(3,
         "not json\n{\"type\":\"result\",\"changed\":[],\"too_long\":[],\"malformed\":[\"d\"]}\n");
  kb_ops().choose_chat_kb(KbPick::all());
  edit(kb_ops()).kb_view = app::kb::DigestLoading{5};
  kb_ops().start_chat_kb_gen();
  ASSERT_TRUE(s().kb_gen);
  // Three are listed and "all" is chosen, but the second is still indexing, so two are counted and
  // run.
  EXPECT_EQ(s().kb_gen->kb_count, 2u);
  EXPECT_EQ(s().kb_gen->model, "double-chat");
  EXPECT_FALSE(s().kb_view) << "a start closes the viewer";
  const auto seq = kb_ops().kb_gen_seq();
  kb_ops().start_chat_kb_gen();  // a second start while one runs
  // The counter moves with each run that starts; an unchanged value shows that the second start
  // was ignored and did not replace the first run.
  EXPECT_EQ(kb_ops().kb_gen_seq(), seq);
  ASSERT_TRUE(wait_until([&] { return idle(); }));
  // The four are summed over both runs and all three lists: one changed and two too long from the
  // first, one malformed from the third. The line "not json" in the third script is skipped and
  // does not fail its run.
  EXPECT_EQ(note(),
            "Summaries are ready, except 4 documents (too long, changed since indexing, or not in "
            "the expected format). You can ask now; the answer will mention them.");
  // One process per knowledge base, in list order.
  EXPECT_EQ(digest_runs(), (std::vector<std::string>{"kb digest 1 --model double-chat --json",
                                                     "kb digest 3 --model double-chat --json"}));
  // No consent arguments, no notice-client variable.
  std::ifstream in(app_test::double_log());
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    // The log holds other calls too; only those whose second argument is "digest" are checked. A
    // line that did not parse contains no "argv" and is passed over as well.
    if (!j.contains("argv") || j["argv"].size() < 2 || j["argv"][1] != "digest") continue;
    EXPECT_TRUE(j["env"]["KELVARN_NOTICE_CLIENT"].is_null()) << line;
  }
}

TEST_F(ChatKb, two_failing_knowledge_bases_give_two_lines_in_target_order) {
  make({kb(1, "ready"), kb(2, "ready")});
  // The reason shown is the first line that starts with "Error: ", without that prefix; the INFO
  // line before it and the later error are dropped.
  script(1, "!err INFO starting\n!err Error: model not found\n!err Error: later\n!exit 2\n");
  // With no "Error: " line the last line of standard error is used, trimmed. The first failure
  // does not keep this second run from happening.
  script(2, "!err first\n!err   last words  \n!exit 1\n");
  kb_ops().choose_chat_kb(KbPick::all());
  kb_ops().start_chat_kb_gen();
  ASSERT_TRUE(wait_until([&] { return idle(); }));
  EXPECT_EQ(note(), "model not found\nlast words");
}

TEST_F(ChatKb, stop_then_start_again_drops_the_old_run) {
  make({kb(1, "ready")});
  // The pause holds the run at 1 of 4, which leaves time for the stop. The lines after it would
  // complete the old run if the stop did not cut it off.
  script(1,
         "{\"type\":\"progress\",\"files_done\":1,\"files_total\":4}\n!sleep 1500\n"
         "{\"type\":\"progress\",\"files_done\":4,\"files_total\":4}\n"
         "{\"type\":\"result\",\"changed\":[],\"too_long\":[],\"malformed\":[]}\n");
  kb_ops().choose_chat_kb(KbPick::one(1));
  kb_ops().start_chat_kb_gen();
  // A total of 4 shows that the tool is running and its output has been read, so the stop hits a
  // live run and not one about to start.
  ASSERT_TRUE(wait_until([&] { return s().kb_gen && s().kb_gen->files_total == 4; }));
  kb_ops().cancel_chat_kb_gen();
  EXPECT_FALSE(s().kb_gen);
  EXPECT_EQ(note(),
            "Stopped. Summaries already written are kept; click Generate summaries to continue.");
  kb_ops().start_chat_kb_gen();
  ASSERT_TRUE(s().kb_gen);
  // Checked before the event loop runs again, so no progress of the new run can have arrived; a 4
  // here would be left over from the stopped one.
  EXPECT_EQ(s().kb_gen->files_total, 0u) << "the new run starts from 0/0";
  ASSERT_TRUE(wait_until([&] { return idle(); }));
  EXPECT_EQ(note(), "Summaries are ready. Ask your whole-library question.");
  EXPECT_EQ(digest_runs().size(), 2u);

  // A stop while idle still bumps the counter and says stopped.
  const auto seq = kb_ops().kb_gen_seq();
  kb_ops().cancel_chat_kb_gen();
  EXPECT_EQ(kb_ops().kb_gen_seq(), seq + 1);
  EXPECT_EQ(note(),
            "Stopped. Summaries already written are kept; click Generate summaries to continue.");
}

TEST_F(ChatKb, no_targets_does_nothing_and_no_model_says_so) {
  make({kb(1, "indexing")}, false);
  kb_ops().choose_chat_kb(KbPick::one(1));
  // With nothing ready to work on, both actions must leave the state untouched. The revision would
  // show a change even if the visible fields ended up the same.
  const auto rev = kb_ops().revision();
  kb_ops().start_chat_kb_gen();
  kb_ops().toggle_chat_kb_view();
  EXPECT_EQ(kb_ops().revision(), rev);
  EXPECT_EQ(kb_ops().kb_gen_seq(), 0u);

  // Now there is a target but no model. The start only leaves a notice: the counter stays at 0 and
  // no run is created. The viewer does not open either.
  edit(kb_ops()).kbs = {kb(1, "ready")};
  kb_ops().start_chat_kb_gen();
  EXPECT_EQ(note(), "No chat model yet. Pick one above, then generate summaries.");
  EXPECT_EQ(kb_ops().kb_gen_seq(), 0u);
  EXPECT_FALSE(s().kb_gen);
  kb_ops().toggle_chat_kb_view();
  EXPECT_FALSE(s().kb_view);
}

TEST_F(ChatKb, viewer_lists_each_target_and_keeps_errors_per_knowledge_base) {
  make({kb(1, "ready"), kb(2, "ready"), kb(3, "ready")});
  const fs::path fixtures = app_test::home() / "digest-fixtures";
  fs::create_directories(fixtures);
  // Valid JSON but of type "progress", so the third listing succeeds as a call and fails as a
  // reply. The first fails in the tool itself, which leaves the second as the one good answer.
  std::ofstream(fixtures / "kb-digest-3.json") << R"({"type":"progress","items":[],"model":"m"})";
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", fixtures.string());
  serve::engine::set_env_var("ORVALIS_DOUBLE_KB_DIGEST_LIST_FAIL", "1");
  edit(kb_ops()).kb_gen_note = i18n::Message::tr("chat.kb.gen_no_model");
  kb_ops().choose_chat_kb(KbPick::all());
  kb_ops().toggle_chat_kb_view();
  ASSERT_TRUE(s().kb_view);
  // The loading state is set by the call itself, before any listing has come back.
  EXPECT_TRUE(std::holds_alternative<app::kb::DigestLoading>(*s().kb_view));
  EXPECT_FALSE(s().kb_gen_note) << "a successful opening clears the no-model notice";
  ASSERT_TRUE(
      wait_until([&] { return std::holds_alternative<app::kb::DigestReady>(*s().kb_view); }));
  const auto& ready = std::get<app::kb::DigestReady>(*s().kb_view);
  EXPECT_EQ(ready.model, "double-chat");
  // Failed listings keep their place, so there is one entry per target and each error stays beside
  // its own id.
  ASSERT_EQ(ready.lists.size(), 3u);
  EXPECT_EQ(ready.lists[0].first, 1);
  ASSERT_FALSE(ready.lists[0].second);
  EXPECT_EQ(ready.lists[0].second.error().to_text(), "no digests for knowledge base 1");
  ASSERT_TRUE(ready.lists[1].second);
  EXPECT_EQ(ready.lists[1].second->model, "double-chat");
  ASSERT_FALSE(ready.lists[2].second);
  EXPECT_EQ(ready.lists[2].second.error(), serve::engine::kb::bad_response());

  kb_ops().toggle_chat_kb_view();
  EXPECT_FALSE(s().kb_view);
}

TEST_F(ChatKb, open_close_open_shows_only_the_newest_listing) {
  make({kb(1, "ready")});
  // Slows the double's answers, so that the first listing is still on its way when the viewer is
  // closed and opened again.
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "400");
  kb_ops().choose_chat_kb(KbPick::one(1));
  kb_ops().toggle_chat_kb_view();
  const auto first = std::get<app::kb::DigestLoading>(*s().kb_view).seq;
  kb_ops().toggle_chat_kb_view();
  EXPECT_FALSE(s().kb_view);
  kb_ops().toggle_chat_kb_view();
  const auto second = std::get<app::kb::DigestLoading>(*s().kb_view).seq;
  // Each opening takes a higher number, and a listing is shown only if its number is that of the
  // current view. This is how the late first answer is told apart from the second.
  EXPECT_GT(second, first);
  ASSERT_TRUE(
      wait_until([&] { return std::holds_alternative<app::kb::DigestReady>(*s().kb_view); }));
  EXPECT_EQ(std::get<app::kb::DigestReady>(*s().kb_view).seq, second);
  app_test::settle();  // the first listing ends too, and is dropped
  EXPECT_EQ(std::get<app::kb::DigestReady>(*s().kb_view).seq, second);
}

}  // namespace

}  // namespace kb_chat_ops_test
