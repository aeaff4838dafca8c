// Tours of the requests to the engine's endpoint driven through the window: a question typed and
// sent as a user sends it while each call on the connections to the endpoint (connect, send,
// receive, the waits between them) fails in turn. After every run the window answers (Send is
// back and the input takes the next question), the answer shown is the engine's whole answer or
// says in its words that it was cut, and nothing is shown as answered that was not.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/settings/ops.h"
#include "app_env.h"
#include "fault_inject.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "state_access.h"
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
    serve::engine::start_detached({"serve", "--port", std::to_string(serve::port())});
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
    serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    for (int i = 0; i < 100 && serve::status::health_within(100ms); ++i)
      std::this_thread::sleep_for(50ms);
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
  EXPECT_GT(figures.points, 0) << "the question made none of the calls the tour fails";
  EXPECT_EQ(figures.lost, 0);
  EXPECT_EQ(figures.silent, 0);
  EXPECT_EQ(figures.false_done, 0);
  for (const auto& line : figures.findings) ADD_FAILURE() << line;
}

}  // namespace
