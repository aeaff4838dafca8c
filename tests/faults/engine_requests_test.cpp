// Tours of the requests to the engine's endpoint driven through the window: a question typed and
// sent as a user sends it while each call on the connections to the endpoint (connect, send,
// receive, the waits between them) fails in turn. After every run the window answers (Send is
// back and the input takes the next question), the answer shown is the engine's whole answer or
// says in its words that it was cut, and nothing is shown as answered that was not. And every
// other kind of request the features make (health, the translation stream, text recognition,
// transcription, speaker separation, media jobs), made as they make it, under the same faults.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/settings/ops.h"
#include "app_env.h"
#include "engine_server.h"
#include "fault_inject.h"
#include "serve/asr_calls.h"
#include "serve/chat_calls.h"
#include "serve/endpoint.h"
#include "serve/gen_calls.h"
#include "serve/ocr_calls.h"
#include "serve/runners.h"
#include "serve/translate_calls.h"
#include "state_access.h"
#include "support/channel.h"
#include "texts/i18n.h"
#include "tour.h"
#include "views/frame.h"
#include "views/markdown_view.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using namespace std::chrono_literals;
using fault_tour::Verdict;

constexpr const char* FULL_ANSWER = "Hello from the engine double.";

struct EngineRequestTour : ::testing::Test {
  std::unique_ptr<app::Desktop> d;
  std::unique_ptr<views::MainWindow> w;
  std::unique_ptr<views_test::WindowDriver> drive;
  bool was_en = i18n::EN.load();

  void SetUp() override {
    i18n::EN = true;
    ASSERT_TRUE(fault_tour::start_engine_server()) << "the double did not start";
    d = std::make_unique<app::Desktop>(
        config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
    data::CatalogModel chat;
    chat.id = "double-chat";
    chat.category = "chat";
    chat.slots = {"chat-main"};
    app_test::edit(d->get<app::CatalogOps>()).models = {chat};
    app_test::edit(d->get<app::CatalogOps>()).installed_ids = {"double-chat"};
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
  const app::ConvoPane& pane() { return d->get<app::ConvoOps>().pane(nav::Pane::Chat); }
  bool until(const std::function<bool()>& done) {
    const bool ok = app_test::wait_until([&] {
      d->render();
      return done();
    });
    drive->flush();
    return ok;
  }
  // What the window shows as the answer: the text of the answer bubble.
  std::string answer_shown() {
    auto* view = dynamic_cast<views::MarkdownView*>(drive->find("chat-amsg-1"));
    return view ? view->markdown() : std::string();
  }
};

TEST_F(EngineRequestTour, a_question_sent_with_each_call_to_the_endpoint_failing_in_turn) {
  const std::string endpoint = "tcp:127.0.0.1:" + std::to_string(serve::port());
  const std::string cut = "\u26A0";
  bool ended = false;
  const auto figures =
      fault_tour::run({"chat question (window)", "socket", endpoint,
                       [&] {
                         d->get<app::ConvoOps>().new_convo();
                         drive->flush();
                       },
                       [&] {
                         d->input("input-chat")->set_text(QStringLiteral("Hello?"));
                         drive->flush();
                         drive->click_seen("btn-send");
                         ended = until([&] { return !pane().pending; });
                       },
                       [&](int failed) {
                         Verdict v;
                         const std::string shown = answer_shown();
                         // The window answers: the turn is over and Send is back for the next
                         // question.
                         const bool answers = ended && drive->find("btn-send") != nullptr;
                         const bool whole = shown.find(FULL_ANSWER) != std::string::npos;
                         const bool says_cut = shown.find(cut) != std::string::npos;
                         v.shown = answers && (whole || says_cut);
                         // An answer shown without a warning is the engine's whole answer.
                         v.honest = answers && (says_cut || whole);
                         if (failed == 0) v.honest = v.honest && whole && !says_cut;
                         v.note = !answers ? std::string("the turn did not end")
                                           : "the answer shown reads '" + shown + "'";
                         return v;
                       }});
  fault_tour::expect_clean(figures);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Each kind of request to the engine's endpoint, made as the features make it, while each call
// on the connections to the endpoint fails in turn: a request answers with the engine's whole
// answer or with an error in words, and never passes a cut or missing answer off as one.
struct EndpointRequest {
  const char* name;
  // Makes the request; returns "" for a whole answer, else the words of the error it gave
  // (a request that gave a cut answer without words returns "?").
  std::function<std::string()> make;
};

struct EndpointRequestTour : ::testing::Test {
  bool was_en = i18n::EN.load();
  void SetUp() override {
    i18n::EN = true;
    ASSERT_TRUE(fault_tour::start_engine_server()) << "the double did not start";
  }
  void TearDown() override {
    fault_inject_disarm();
    fault_tour::stop_engine_server();
    i18n::EN = was_en;
  }
};

// The streamed events of a request, until its sender is done.
template <typename Start>
std::vector<serve::chat::StreamEvent> events_of(Start start) {
  auto [tx, rx] = dessaro_core::chan::channel<serve::chat::StreamEvent>();
  std::thread request([start, tx = std::move(tx)]() mutable { start(std::move(tx)); });
  std::vector<serve::chat::StreamEvent> out;
  while (auto ev = rx.recv()) out.push_back(std::move(*ev));
  request.join();
  return out;
}

// "" for a stream that ended with its whole text (the same as `whole`), the error's words for
// one that ended in an error.
std::string stream_verdict(const std::vector<serve::chat::StreamEvent>& events,
                           const std::string& whole) {
  std::string text;
  for (const auto& ev : events) {
    if (const auto* t = std::get_if<serve::chat::Token>(&ev)) text += t->text;
    if (const auto* e = std::get_if<serve::chat::Error>(&ev)) {
      const std::string words = e->message.to_text();
      return words.empty() ? "?" : words;
    }
  }
  const bool done = !events.empty() && std::holds_alternative<serve::chat::Done>(events.back());
  return done && (whole.empty() || text == whole) ? "" : "?";
}

// "" when a media job is submitted and the engine knows it when read back, else the words.
std::string submit_and_read(const std::string& path) {
  nlohmann::ordered_json body = {{"model", "double-media"}, {"prompt", "a calm sea at dawn"}};
  const auto id = serve_gen::submit(path, body);
  if (!id) {
    const std::string words = id.error().message.to_text();
    return words.empty() ? std::string("?") : words;
  }
  if (id->empty()) return "?";
  const auto snap = serve_gen::get(*id);
  if (!snap) {
    const std::string words = snap.error().to_text();
    return words.empty() ? std::string("?") : words;
  }
  return snap->has_value() ? std::string() : std::string("a submitted job is unknown");
}

TEST_F(EndpointRequestTour, every_kind_of_request_with_each_call_to_the_endpoint_failing) {
  const fs::path image = app_test::home() / "endpoint-tour.png";
  {
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(QString::fromStdString(image.string()), "PNG"));
  }
  const std::vector<int16_t> samples(16000, 0);
  std::string translated;  // the whole translation, from the clean run
  const std::vector<EndpointRequest> requests = {
      {"health", [] { return serve::status::health_within(2000ms) ? "" : "not up"; }},
      {"translation stream",
       [&] {
         const auto events = events_of([](serve::chat::EventSender tx) {
           serve::translate::translate_stream("double-translate", "Hello world", "zh", std::nullopt,
                                              std::move(tx));
         });
         std::string text;
         for (const auto& ev : events)
           if (const auto* t = std::get_if<serve::chat::Token>(&ev)) text += t->text;
         if (translated.empty() && stream_verdict(events, "").empty()) translated = text;
         return stream_verdict(events, translated);
       }},
      {"text recognition",
       [&] {
         const auto out = serve_ocr::ocr(image.string(), "double-ocr");
         if (const auto* m = std::get_if<i18n::Message>(&out)) {
           const std::string words = m->to_text();
           return words.empty() ? std::string("?") : words;
         }
         return std::get<serve_ocr::OcrResult>(out).markdown.empty() ? std::string("?")
                                                                     : std::string();
       }},
      {"transcription",
       [&] {
         const auto out =
             serve::transcribe::transcribe_pcm("double-asr", samples, false, false, std::nullopt);
         if (const auto* m = std::get_if<i18n::Message>(&out)) {
           const std::string words = m->to_text();
           return words.empty() ? std::string("?") : words;
         }
         return std::string();
       }},
      {"speaker separation",
       [&] {
         const std::vector<uint8_t> wav(2048, 0);
         const auto out = serve::transcribe::diarize_audio("double-diarize", wav, "[]");
         if (const auto* m = std::get_if<i18n::Message>(&out)) {
           const std::string words = m->to_text();
           return words.empty() ? std::string("?") : words;
         }
         return std::get<std::vector<subtitle::SpeakerSeg>>(out).empty() ? std::string("?")
                                                                         : std::string();
       }},
      {"video job submitted and read back", [] { return submit_and_read("/v1/videos"); }},
      {"music job submitted and read back", [] { return submit_and_read("/v1/music"); }},
  };
  const std::string endpoint = "tcp:127.0.0.1:" + std::to_string(serve::port());
  for (const auto& request : requests) {
    SCOPED_TRACE(request.name);
    std::string said;
    const auto figures = fault_tour::run({std::string(request.name) + " (endpoint)", "socket",
                                          endpoint, [] {}, [&] { said = request.make(); },
                                          [&](int failed) {
                                            Verdict v;
                                            // A whole answer, or an error in words: never an answer
                                            // cut without a word.
                                            v.shown = said != "?";
                                            v.honest = said != "?";
                                            if (failed == 0) v.honest = v.honest && said.empty();
                                            v.note = said.empty() ? std::string("a whole answer")
                                                                  : "said '" + said + "'";
                                            return v;
                                          }});
    fault_tour::expect_clean(figures);
  }
  std::error_code ec;
  fs::remove(image, ec);
}

}  // namespace
