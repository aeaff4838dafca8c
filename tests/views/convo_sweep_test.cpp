// The chat page's history window with the history users really keep: session titles long enough
// to wrap in both scripts, none, one and 100,000 sessions in the store; the list opened, grown by
// its more row and a long-titled session restored. The History button and the list's rows stay
// shown, and every state fits the window.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/logs/ops.h"
#include "app/settings/ops.h"
#include "fit_probe.h"
#include "history/store.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "state_access.h"
#include "sweep.h"
#include "sweep_states.h"
#include "texts/i18n.h"
#include "views/markdown_view.h"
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

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The chat page with what the engine's chat stream really sends: answers of thousands of words
// in both scripts, a line of 100 KB, long code, a wide table and long links, citations with long
// passages and file names, an error halfway with a long message, and the last chunk with each of
// its keys left out or at its ends. The transcript, the answer's copy and save buttons and the
// input stay usable, nothing busy outlives the stream, and every state fits.
struct ChatStreamSweep : views_test::WindowTest {
  ChatStreamSweep() : WindowTest("chat-stream-sweep") {}
  bool was_en = i18n::EN.load();
  std::filesystem::path script =
      std::filesystem::path(std::getenv("HOME")) / "chat-stream-sweep.sse";

  static void stop_server() {
    serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    for (int i = 0; i < 100 && serve::status::health_within(100ms); ++i)
      std::this_thread::sleep_for(50ms);
  }
  void SetUp() override {
    stop_server();
    ASSERT_FALSE(serve::status::health_within(100ms)) << "an earlier server is still up";
    // Read at every request: each state writes its own.
    serve::engine::set_env_var("ORVALIS_DOUBLE_CHAT_SCRIPT", script.string());
    serve::engine::start_detached({"serve", "--port", std::to_string(serve::port())});
    bool up = false;
    for (int i = 0; i < 250 && !(up = serve::status::health_within(200ms)); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(up) << "the double did not start";
    show_window(1280, 860);
    data::CatalogModel chat;
    chat.id = "double-chat";
    chat.category = "chat";
    chat.slots = {"chat-main"};
    app_test::edit(d.get<app::CatalogOps>()).models = {chat};
    app_test::edit(d.get<app::CatalogOps>()).installed_ids = {"double-chat"};
    flush();
  }
  void TearDown() override {
    stop_server();
    serve::engine::set_env_var("ORVALIS_DOUBLE_CHAT_SCRIPT", std::nullopt);
    d.get<app::SettingsOps>().set_language(was_en ? "en" : "zh");
    i18n::EN = was_en;
  }
  void language(bool en) {
    i18n::EN = en;
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  }
  void answer(const std::vector<json>& chunks) {
    std::ofstream out(script, std::ios::trunc);
    for (const auto& c : chunks) out << c.dump() << "\n";
    ASSERT_TRUE(out.flush());
  }
  static json content(const std::string& text) {
    return {
        {"model", "double-chat"},
        {"choices", {{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}}}};
  }
  static json reasoning(const std::string& text) {
    return {{"choices", {{{"index", 0}, {"delta", {{"reasoning_content", text}}}}}}};
  }
  // The last chunk as engines send it: the finish reason, the speed figures and the token counts.
  static json last_chunk() {
    return {{"model", "double-chat"},
            {"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}}},
            {"timings",
             {{"tok_per_s", 42.5},
              {"decode_tok_per_s", 50.0},
              {"ttft_ms", 120},
              {"elapsed_ms", 900},
              {"load_ms", 300}}},
            {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 340}, {"total_tokens", 352}}}};
  }
  // `text` cut into pieces of about `n` characters, on character boundaries.
  static std::vector<json> pieces(const std::string& text, size_t n) {
    std::vector<json> out;
    const QString all = QString::fromStdString(text);
    for (qsizetype at = 0; at < all.size(); at += qsizetype(n))
      out.push_back(content(all.mid(at, qsizetype(n)).toStdString()));
    return out;
  }
  app::ConvoOps& convo() { return d.get<app::ConvoOps>(); }

  // Sends a question and waits for the turn to end; then what a reader needs is there.
  // `expect`: a text the answer shows (the error's words for a failed turn).
  void turn(const std::string& at, const std::string& expect, bool every_size) {
    SCOPED_TRACE(at);
    const auto& chat = convo().pane(nav::Pane::Chat);
    const size_t had = chat.messages.size();
    d.input("input-chat")->set_text(QString::fromStdString(sweep::long_text(!i18n::EN)));
    drive.click_seen("btn-send");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          flush();
          return !chat.pending && chat.messages.size() == had + 2;
        },
        60000))
        << at << ": the turn did not end";
    flush();
    const size_t last = chat.messages.size() - 1;
    EXPECT_NE(chat.messages[last].text.find(expect), std::string::npos)
        << at << ": " << chat.messages[last].text.substr(0, 300);
    // Nothing still says the answer is on its way.
    EXPECT_FALSE(shown("btn-convo-stop")) << at;
    EXPECT_TRUE(shown("btn-send")) << at;
    for (const auto& [id, text] : sweep::shown_texts(&w))
      for (const char* busy : {"cap.chat.thinking", "chat.kb.view_loading"})
        EXPECT_EQ(text.find(i18n::tr(busy)), std::string::npos) << at << ": " << id;
    for (const auto& busy : sweep_states::busy_shown(&w)) ADD_FAILURE() << at << ": " << busy;
    // The answer's own buttons answer a click where they show, and the input takes a question.
    const QString copy = QStringLiteral("chat-msg-copy-") + QString::number(last);
    const QString save = QStringLiteral("chat-msg-md-") + QString::number(last);
    if (QWidget* area = find("chat-scroll"))
      if (auto* scroll = qobject_cast<QScrollArea*>(area))
        if (QWidget* c = find(copy)) scroll->ensureWidgetVisible(c);
    flush();
    ASSERT_TRUE(shown(copy)) << at;
    EXPECT_TRUE(shown(save)) << at;
    drive.click_seen(copy);
    EXPECT_NE(d.get<app::LogsOps>().copy_state(copy.toStdString()), app::CopyState::None)
        << at << ": the copy button did nothing";
    EXPECT_TRUE(find("input-chat")->isEnabled()) << at;
    if (every_size) {
      fit_probe::check_sizes(&w, at);
    } else {
      fit_probe::settle();
      fit_probe::check_fits(&w, at);
    }
  }
};

// Long answers, citations and errors, in both scripts and both languages.
TEST_F(ChatStreamSweep, long_answers_citations_and_errors_fit) {
  const std::string zh = sweep::long_text(true), en = sweep::long_text(false);
  std::string words;  // thousands of words
  for (int i = 0; i < 300; ++i) words += (i % 2 ? zh : en) + (i % 10 == 9 ? "\n\n" : " ");
  const std::string line(100 * 1024, 'x');
  std::string code = "```cpp\n";
  for (int i = 0; i < 400; ++i)
    code += "auto value_" + std::to_string(i) + " = compute(" + en + ");\n";
  code += "```\n";
  std::string table = "|";
  std::string rule = "|";
  for (int c = 0; c < 24; ++c) {
    table += " " + std::string(c % 2 ? "列名称很长" : "Column") + std::to_string(c) + " |";
    rule += " --- |";
  }
  table += "\n" + rule + "\n";
  for (int r = 0; r < 40; ++r) {
    table += "|";
    for (int c = 0; c < 24; ++c) table += " " + (c % 2 ? zh : en) + " |";
    table += "\n";
  }
  std::string links;
  for (int i = 0; i < 20; ++i)
    links += "[" + (i % 2 ? zh : en) + "](https://example.com/" + std::string(2000, 'p') + "/" +
             std::to_string(i) + ") and https://example.org/" + std::string(1500, 'q') + "\n\n";
  json cites = {
      {"kb",
       {{"hits",
         {{{"n", 1}, {"file", "/docs/" + zh + zh + ".md"}, {"snippet", zh + zh + zh + zh}},
          {{"n", 2}, {"file", "/docs/" + en + en + ".md"}, {"snippet", en + en + en + en}}}},
        {"dropped", 0}}}};

  struct Answer {
    std::string name;
    std::vector<json> chunks;
    std::string expect;
  };
  const auto with_end = [](std::vector<json> chunks) {
    chunks.push_back(last_chunk());
    return chunks;
  };
  std::vector<Answer> answers;
  answers.push_back({"thousands of words", with_end(pieces(words, 400)), en.substr(0, 40)});
  answers.push_back({"a 100 KB line", with_end({reasoning(zh), content(line), content(" " + en)}),
                     line.substr(0, 50)});
  answers.push_back({"long code", with_end(pieces(code, 2000)), "value_399"});
  answers.push_back({"a wide table", with_end(pieces(table, 2000)), "Column22"});
  answers.push_back({"long links", with_end(pieces(links, 2000)), "example.org"});
  {
    std::vector<json> c = {content("Cited [1] and [2]: " + zh + " " + en), cites};
    answers.push_back({"long citations", with_end(c), "Cited"});
  }
  {
    // Halfway, the engine fails with a long message: the answer ends with its words.
    std::vector<json> c = pieces(words.substr(0, 4000), 400);
    c.push_back({{"error", {{"code", "internal"}, {"message", zh + " " + en + " " + zh}}}});
    answers.push_back({"an error halfway", c, zh.substr(0, 30)});
  }
  for (bool en_ui : {false, true}) {
    language(en_ui);
    d.navigate(nav::Page::Chat);
    flush();
    for (const auto& a : answers) {
      answer(a.chunks);
      turn(a.name + (en_ui ? " en" : " zh"), a.expect, true);
    }
    convo().new_convo();
    flush();
  }
}

// The last chunk with each of its keys left out, and each of its values at its ends.
TEST_F(ChatStreamSweep, every_key_of_the_last_chunk_left_out_or_at_its_ends) {
  struct State {
    std::string name;
    json last;
  };
  std::vector<State> states;
  std::vector<std::string> paths;
  const json whole = last_chunk();
  const std::function<void(const json&, const std::string&)> collect = [&](const json& node,
                                                                           const std::string& at) {
    if (node.is_object())
      for (auto it = node.begin(); it != node.end(); ++it) {
        paths.push_back(at + "/" + it.key());
        collect(it.value(), at + "/" + it.key());
      }
    else if (node.is_array())
      for (size_t i = 0; i < node.size(); ++i) collect(node[i], at + "/" + std::to_string(i));
  };
  collect(whole, "");
  for (const auto& path : paths) {
    const json::json_pointer ptr(path);
    json dropped = whole;
    dropped[ptr.parent_pointer()].erase(ptr.back());
    states.push_back({path + " drop", dropped});
    for (const auto& end : sweep_states::ends_of(whole[ptr])) {
      json set = whole;
      set[ptr] = json::parse(end.substr(1));
      states.push_back({path + " " + end, set});
    }
  }
  d.navigate(nav::Page::Chat);
  for (size_t i = 0; i < states.size(); ++i) {
    // The languages in turn, one per state: each key is read alike in both.
    language(i % 2 == 1);
    d.navigate(nav::Page::Chat);
    answer({reasoning(sweep::long_text(true)), content(sweep::long_text(false)), states[i].last});
    turn(states[i].name, sweep::long_text(false).substr(0, 40), false);
    // A fresh conversation now and then keeps the transcript short.
    if (i % 8 == 7) {
      convo().new_convo();
      flush();
    }
  }
}

}  // namespace

// A long chat reopened from the history list, clicked through the window: its answers, long and
// in both scripts, are laid out after their rows are made, and the transcript still lands on the
// last answer, not in the blank place held for the earlier messages.
TEST_F(ConvoSweep, a_reopened_long_chat_shows_its_last_answer) {
  std::string para;
  for (int i = 0; i < 12; ++i)
    para += "这是一段很长的回答文字，用来看它换行 and long answers wrap across many lines. ";
  std::int64_t id = 0;
  for (int t = 0; t < 40; ++t) {
    hist::RecordTurn turn;
    if (t == 0)
      turn.session = hist::NewSession{"chat", "a long chat", {}};
    else
      turn.session = hist::ExistingSession{id};
    turn.inputs.push_back(hist::NewArtifact::text("text", "question " + std::to_string(t)));
    turn.outputs.push_back(
        hist::NewArtifact::text("text", "## Part " + std::to_string(t) + "\n\n" + para +
                                            "\n\n- one\n- two\n\n```\ncode line\n```\n\n" + para));
    turn.model_id = "m";
    auto got = store->record_turn(std::move(turn));
    ASSERT_TRUE(got.has_value());
    id = *got;
  }
  for (bool en : {true, false}) {
    language(en);
    d.navigate(nav::Page::Chat);
    flush();
    drive.click_seen("convo-history");
    const QString row = QStringLiteral("chat-hist-%1").arg(id);
    ASSERT_TRUE(shown(row)) << "en " << en;
    drive.click_seen(row);
    // Nothing but the window's own events and layouts from here on, as on the user's screen: the
    // answers are laid out a slice at a time, and no frame is drawn for the test.
    const auto settled = [&] {
      views_test::settle_layouts();
      for (QFrame* f : w.findChildren<QFrame*>())
        if (auto* v = dynamic_cast<views::MarkdownView*>(f); v && !v->settled()) return false;
      return true;
    };
    const auto at_end = [&](const std::string& when) {
      auto* scroll = static_cast<QScrollArea*>(find("chat-scroll"));
      ASSERT_NE(scroll, nullptr);
      QScrollBar* bar = scroll->verticalScrollBar();
      EXPECT_GE(bar->value(), bar->maximum() - 2) << when;
      QWidget* last = find("chat-amsg-79");
      ASSERT_NE(last, nullptr);
      const QRect seen(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
      EXPECT_TRUE(scroll->viewport()->rect().intersects(seen))
          << when << ": the last answer is out of sight";
    };
    ASSERT_TRUE(QTest::qWaitFor([&] {
      return convo().pane(nav::Pane::Chat).messages.size() == 80 &&
             !convo().pane(nav::Pane::Chat).pending && find("chat-amsg-79") && settled();
    }));
    QCoreApplication::processEvents();
    at_end(en ? "en" : "zh");
    // Narrowed by the reader, the answers wrap onto more lines and are laid out again: the
    // transcript that kept to its end still does.
    show_window(900, 860);
    ASSERT_TRUE(QTest::qWaitFor(settled));
    QCoreApplication::processEvents();
    at_end(std::string(en ? "en" : "zh") + " narrowed");
    show_window(1280, 860);
    convo().new_convo();
    flush();
  }
}
