// The translation page with what the engine's translation stream really sends: a translation and
// error texts long enough to wrap in both scripts, and the route's failures; the source text as
// long. The translate button comes back, no busy text outlives the answer, and every state fits.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/settings/ops.h"
#include "app/translate/ops.h"
#include "fit_probe.h"
#include "scroll_sweep.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "sweep.h"
#include "sweep_states.h"
#include "texts/i18n.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using namespace std::chrono_literals;

struct TranslateSweep : views_test::WindowTest {
  TranslateSweep() : WindowTest("translate-sweep") {}
  bool was_en = i18n::EN.load();
  std::filesystem::path script = std::filesystem::path(std::getenv("HOME")) / "translate-sweep.sse";

  static void stop_server() {
    serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    for (int i = 0; i < 100 && serve::status::health_within(100ms); ++i)
      std::this_thread::sleep_for(50ms);
  }
  // The double's server, started again: it reads its switches when it starts.
  static void serve_up() {
    stop_server();
    ASSERT_FALSE(serve::status::health_within(100ms)) << "an earlier server is still up";
    serve::engine::start_detached({"serve", "--port", std::to_string(serve::port())});
    bool up = false;
    for (int i = 0; i < 250 && !(up = serve::status::health_within(200ms)); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(up) << "the double did not start";
  }
  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_TRANSLATE_SCRIPT", script.string());
    serve_up();
    show_window(1280, 860);
    d.get<app::CatalogOps>().refresh();
    d.get<app::DefaultsOps>().refresh();
    flush();
    flush();
  }
  void TearDown() override {
    stop_server();
    for (const char* v : {"ORVALIS_DOUBLE_TRANSLATE_SCRIPT", "ORVALIS_DOUBLE_TRANSLATE_STATUS",
                          "ORVALIS_DOUBLE_TRANSLATE_CODE", "ORVALIS_DOUBLE_TRANSLATE_MESSAGE",
                          "ORVALIS_DOUBLE_TRANSLATE_DROP_AFTER", "ORVALIS_DOUBLE_TRANSLATE_PACE_MS",
                          "ORVALIS_DOUBLE_TRANSLATE_STALL_MS"})
      serve::engine::set_env_var(v, std::nullopt);
    d.get<app::SettingsOps>().set_language(was_en ? "en" : "zh");
    i18n::EN = was_en;
  }
  void language(bool en) {
    i18n::EN = en;
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  }
  // The stream's reply lines; none: the route's built-in answer.
  void answer(const std::vector<std::string>& lines) {
    std::filesystem::remove(script);
    if (lines.empty()) return;
    std::ofstream out(script);
    for (const auto& l : lines) out << l << "\n";
  }
  // `expect`: a text the answer shows once it came (the translation, or the error's words).
  void walk(const std::string& state, const std::string& source, const std::string& expect) {
    auto& ops = d.get<app::TranslateOps>();
    for (bool en : {false, true}) {
      language(en);
      const std::string at = state + (en ? " en" : " zh");
      SCOPED_TRACE(at);
      d.navigate(nav::Page::Translate);
      flush();
      d.input("input-translate-source")->set_text(QString::fromStdString(source));
      flush();
      drive.click_seen("btn-translate");
      (void)QTest::qWaitFor(
          [&] {
            flush();
            return !ops.state().running;
          },
          30000);
      EXPECT_FALSE(ops.state().running) << at;
      EXPECT_NE(ops.state().output.shown().find(expect), std::string::npos)
          << at << ": " << ops.state().output.shown();
      EXPECT_TRUE(shown("btn-translate")) << at;
      for (const auto& busy : sweep_states::busy_shown(&w)) ADD_FAILURE() << busy;
      fit_probe::check_sizes(&w, at);
    }
  }
};

TEST_F(TranslateSweep, long_translations_and_long_errors_fit) {
  const std::string zh = sweep::long_text(true), en = sweep::long_text(false);
  const auto delta = [](const std::string& text) {
    return "data: {\"type\": \"delta\", \"text\": \"" + text + "\"}";
  };
  answer({delta(zh), delta(en), "data: {\"type\": \"done\"}", "data: [DONE]"});
  walk("long translation", zh + en, zh + en);
  answer({});
  for (const auto& [status, message] :
       {std::pair{"500", zh}, std::pair{"404", en}, std::pair{"400", zh + en}}) {
    serve::engine::set_env_var("ORVALIS_DOUBLE_TRANSLATE_STATUS", status);
    serve::engine::set_env_var("ORVALIS_DOUBLE_TRANSLATE_CODE", "bad_request");
    serve::engine::set_env_var("ORVALIS_DOUBLE_TRANSLATE_MESSAGE", message);
    serve_up();
    // A missing route is the client's own words (the engine is older); the rest the engine's.
    walk(std::string("error ") + status, en,
         std::string(status) == "404" ? std::string() : message.substr(0, 30));
  }
}

// Each key of the stream's events left out in turn, and each value at its ends: the two
// translation pieces, the end with its model, cut-off flag and speed figures, and an error.
TEST_F(TranslateSweep, every_key_of_the_stream_events_left_out_or_at_its_ends) {
  using nlohmann::json;
  const std::string zh = sweep::long_text(true), en = sweep::long_text(false);
  const std::vector<json> events = {
      {{"type", "delta"}, {"text", zh}},
      {{"type", "delta"}, {"text", en}},
      {{"type", "done"},
       {"model", "double-translate"},
       {"truncated", false},
       {"timings",
        {{"tok_per_s", 31.5},
         {"decode_tok_per_s", 40.0},
         {"ttft_ms", 80},
         {"elapsed_ms", 400},
         {"load_ms", 120}}}},
  };
  struct State {
    std::string name;
    std::vector<json> events;
    std::string expect;  // shown once the stream ended
  };
  std::vector<State> states;
  for (size_t e = 0; e < events.size(); ++e) {
    std::vector<std::string> paths;
    const std::function<void(const json&, const std::string&)> collect =
        [&](const json& node, const std::string& at) {
          for (auto it = node.begin(); node.is_object() && it != node.end(); ++it) {
            paths.push_back(at + "/" + it.key());
            collect(it.value(), at + "/" + it.key());
          }
        };
    collect(events[e], "");
    // An edit of one piece leaves the other one's words to be shown.
    const std::string expect = e == 0 ? en : zh;
    for (const auto& path : paths) {
      const json::json_pointer ptr(path);
      auto dropped = events;
      dropped[e][ptr.parent_pointer()].erase(ptr.back());
      states.push_back({std::to_string(e) + path + " drop", dropped, expect});
      for (const auto& end : sweep_states::ends_of(events[e][ptr])) {
        auto set = events;
        set[e][ptr] = json::parse(end.substr(1));
        states.push_back({std::to_string(e) + path + " " + end, set, expect});
      }
    }
  }
  // An error event halfway, with each of its keys left out.
  const json error = {{"type", "error"}, {"error", {{"code", "internal"}, {"message", zh + en}}}};
  for (const std::string path : {"", "/type", "/error", "/error/code", "/error/message"}) {
    json e = error;
    if (!path.empty()) {
      const json::json_pointer ptr(path);
      e[ptr.parent_pointer()].erase(ptr.back());
    }
    states.push_back({"error" + path + " drop", {events[0], e, events[1], events[2]}, zh});
  }
  auto& ops = d.get<app::TranslateOps>();
  for (size_t i = 0; i < states.size(); ++i) {
    const auto& [name, lines, expect] = states[i];
    SCOPED_TRACE(name);
    std::vector<std::string> sse;
    for (const auto& l : lines) sse.push_back("data: " + l.dump());
    sse.push_back("data: [DONE]");
    answer(sse);
    // The languages in turn, one per state: each key is read alike in both.
    language(i % 2 == 1);
    d.navigate(nav::Page::Translate);
    flush();
    d.input("input-translate-source")->set_text(QString::fromStdString(en));
    flush();
    drive.click_seen("btn-translate");
    // A loaded machine may take its time: the wait is on the turn's end.
    (void)QTest::qWaitFor(
        [&] {
          flush();
          return !ops.state().running;
        },
        30000);
    EXPECT_FALSE(ops.state().running) << name;
    EXPECT_NE(ops.state().output.shown().find(expect.substr(0, 30)), std::string::npos)
        << name << ": " << ops.state().output.shown();
    EXPECT_TRUE(shown("btn-translate")) << name;
    for (const auto& busy : sweep_states::busy_shown(&w)) ADD_FAILURE() << name << ": " << busy;
    fit_probe::settle();
    fit_probe::check_fits(&w, name);
  }
}

// The stream as it fails on its way, at the smallest and the largest window in both languages:
// cut after its first piece, slow (each piece shows while the rest is still coming), and stalled
// before its head (the busy text, then a stop that brings the translate button back and lets a
// new run start at once).
TEST_F(TranslateSweep, a_cut_a_slow_and_a_stalled_stream_through_the_window) {
  const std::string zh = sweep::long_text(true), en = sweep::long_text(false);
  const auto delta = [](const std::string& text) {
    return "data: {\"type\": \"delta\", \"text\": \"" + text + "\"}";
  };
  auto& ops = d.get<app::TranslateOps>();
  const auto out = [&] {
    auto* box = qobject_cast<QPlainTextEdit*>(find("translate-output"));
    return box ? box->toPlainText().toStdString() : std::string("(no output box)");
  };
  const auto wait_for = [&](const std::function<bool()>& done) {
    (void)QTest::qWaitFor(
        [&] {
          flush();
          return done();
        },
        30000);
  };
  const auto set = [](const char* name, std::optional<std::string> value) {
    serve::engine::set_env_var(name, std::move(value));
  };
  // A control under the fold is reached as a reader reaches it: the wheel, down to the page's end.
  const auto press = [&](const char* id) {
    QWidget* x = find(id);
    for (QWidget* p = x; x && x->visibleRegion().isEmpty() && p; p = p->parentWidget())
      if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) {
        EXPECT_TRUE(scroll_sweep::wheel_to(&w, area, true)) << id;
        flush();
        break;
      }
    drive.click_seen(id);
  };
  // Cut: the piece that came, then the interruption on a line of its own.
  const auto cut = [&](const std::string& at) {
    press("btn-translate");
    wait_for([&] { return !ops.state().running; });
    EXPECT_EQ(out(), zh + "\n⚠ " + std::string(i18n::tr("serve.err.interrupted")));
    EXPECT_TRUE(shown("btn-translate"));
    EXPECT_FALSE(shown("translate-readout"));
    fit_probe::check_sizes(&w, at);
  };
  // Slow: the first piece shows while the run still goes.
  const auto slow = [&](const std::string&) {
    press("btn-translate");
    wait_for([&] { return out() == "Hello" || !ops.state().running; });
    EXPECT_EQ(out(), "Hello");
    EXPECT_TRUE(shown("btn-translate-stop"));
    wait_for([&] { return !ops.state().running; });
    EXPECT_EQ(out(), "Hello world");
    EXPECT_TRUE(shown("btn-translate"));
  };
  // Stalled: the busy text until a stop, which leaves nothing behind; a new run starts at once.
  const auto stalled = [&](const std::string& at) {
    press("btn-translate");
    EXPECT_EQ(out(), i18n::tr("cap.translate.busy"));
    press("translate-fill-example");
    EXPECT_EQ(d.input("input-translate-source")->text().toStdString(), zh + en);
    fit_probe::check_sizes(&w, at);
    press("btn-translate-stop");
    EXPECT_FALSE(ops.state().running);
    EXPECT_EQ(out(), i18n::tr("cap.translate.output_placeholder"));
    press("btn-translate");
    EXPECT_TRUE(ops.state().running);
    EXPECT_TRUE(shown("btn-translate-stop"));
    press("btn-translate-stop");
    EXPECT_TRUE(shown("btn-translate"));
  };
  struct Failing {
    std::string name;
    std::vector<std::string> lines;
    const char* switch_name;
    std::string value;
    std::function<void(const std::string&)> check;
  };
  const std::string done = "data: {\"type\": \"done\"}";
  const std::vector<Failing> kinds = {
      {"cut",
       {delta(zh), delta(en), done, "data: [DONE]"},
       "ORVALIS_DOUBLE_TRANSLATE_DROP_AFTER",
       "1",
       cut},
      {"slow",
       {delta("Hello"), delta(" world"), done, "data: [DONE]"},
       "ORVALIS_DOUBLE_TRANSLATE_PACE_MS",
       "150",
       slow},
      {"stalled", {}, "ORVALIS_DOUBLE_TRANSLATE_STALL_MS", "60000", stalled},
  };
  for (const auto& kind : kinds) {
    answer(kind.lines);
    set(kind.switch_name, kind.value);
    serve_up();
    // A stalled run, stopped or not, holds its wait on the pool: a flush that waited for the pool
    // to be idle would only wait out its time.
    drive.work_wait_ms = kind.name == "stalled" ? 0 : 2000;
    for (const auto& [width, height] : {std::pair{800, 500}, std::pair{2560, 1440}}) {
      for (bool in_en : {false, true}) {
        const std::string at = kind.name + " " + std::to_string(width) + "x" +
                               std::to_string(height) + (in_en ? " en" : " zh");
        SCOPED_TRACE(at);
        w.resize(width, height);
        language(in_en);
        d.navigate(nav::Page::Translate);
        flush();
        d.input("input-translate-source")->set_text(QString::fromStdString(zh + en));
        flush();
        kind.check(at);
      }
    }
    set(kind.switch_name, std::nullopt);
  }
}

}  // namespace
