// The check of who listens on the engine's port, with the client out of descriptors: a check
// that could not read the kernel's socket tables says so, with the system's words, and never
// takes this user's own engine for another user's program, on the engine page or on the
// settings page.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QLabel>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app_env.h"
#include "engine_server.h"
#include "fault_inject.h"
#include "free_port.h"
#include "serve/endpoint.h"
#include "serve/listener_owner.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using namespace std::chrono_literals;
namespace listener = serve::listener;

// The kernel's socket interface is asked first and the text tables read where it cannot be:
// only when both fail is the owner unknown, and then the errno is the one to tell.
TEST(PortCheck, a_check_that_cannot_read_the_socket_tables_says_why_and_finds_no_foreigner) {
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  test_port::until_listening(server);
  const struct {
    const char* ops;
    int error;
    listener::Owner owner;
    int told;
  } cases[] = {
      {"socket,open", EMFILE, listener::Owner::Unknown, EMFILE},
      {"socket,open", ENFILE, listener::Owner::Unknown, ENFILE},
      {"socket,open", EACCES, listener::Owner::Unknown, EACCES},
      // One way failing, the other answers.
      {"socket", EMFILE, listener::Owner::Mine, 0},
      {"open", EMFILE, listener::Owner::Mine, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ops) + " failing with " +
                 std::error_code(c.error, std::generic_category()).message());
    fault_inject_arm(c.ops, "", 1, 0, c.error, FAULT_INJECT_FAIL);
    const auto check = listener::check_owner("127.0.0.1", uint16_t(port));
    fault_inject_disarm();
    EXPECT_EQ(check.owner, c.owner);
    EXPECT_EQ(check.error, c.told);
  }
  EXPECT_EQ(listener::check_owner("127.0.0.1", uint16_t(port)).owner, listener::Owner::Mine);
  server.stop();
  serving.join();
}

struct PortCheckWindow : ::testing::Test {
  std::unique_ptr<app::Desktop> d;
  std::unique_ptr<views::MainWindow> w;
  std::unique_ptr<views_test::WindowDriver> drive;
  bool was_en = i18n::EN.load();

  void SetUp() override {
    i18n::EN = true;
    ASSERT_TRUE(fault_tour::start_engine_server()) << "the double did not start";
    d = std::make_unique<app::Desktop>(
        config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
    w = std::make_unique<views::MainWindow>(*d);
    drive = std::make_unique<views_test::WindowDriver>(*d, *w, "faults", 0, 0);
    d->get<app::SettingsOps>().set_language("en");
    w->resize(1280, 900);
    w->show();
    d->navigate(nav::Page::Engine);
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
  QString label(const QString& id) {
    auto* l = qobject_cast<QLabel*>(drive->find(id));
    return l && l->isVisible() ? l->text() : QString();
  }
  void refresh() {
    d->get<app::EngineOps>().refresh();
    ASSERT_TRUE(app_test::wait_quiet());
    drive->flush();
  }
  // What the engine page and the settings page's engine tab say of the engine's port.
  std::pair<QString, QString> notes() {
    d->navigate(nav::Page::Engine);
    drive->flush();
    const QString engine_page = label("engine-idle-note");
    d->navigate(nav::Page::Settings);
    drive->flush();
    drive->click_seen("settings-tab-engine");
    const QString settings = label("settings-config-note");
    d->navigate(nav::Page::Engine);
    drive->flush();
    return {engine_page, settings};
  }
};

// The process runs out of descriptors at each call of a status refresh in turn, for the rest of
// the refresh: this user's engine is never called another user's program, and a check of the
// port that could not run says that too many files are open.
TEST_F(PortCheckWindow, running_out_of_descriptors_is_never_told_as_another_users_program) {
  refresh();
  ASSERT_TRUE(d->get<app::EngineOps>().state().running);
  fault_inject_arm("socket,open", "", 0, 0, 0, FAULT_INJECT_FAIL);
  refresh();
  const long points = fault_inject_calls();
  fault_inject_disarm();
  ASSERT_GT(points, 0);
  const std::string port = std::to_string(serve::port());
  const QString too_many = QString::fromStdString(
      "Too many files are open (" + std::error_code(EMFILE, std::generic_category()).message() +
      ") to check who listens on port " + port + ": the client sends it nothing until it can.");
  bool told = false;
  // Which call of a refresh checks the port moves with the background's timing: a sweep that
  // met no check is made again (each sweep checks every point it meets).
  for (int sweep = 0; sweep < 3 && !told; ++sweep) {
    for (long point = 1; point <= points; ++point) {
      SCOPED_TRACE("from call " + std::to_string(point) + " on");
      // Nothing of an earlier refresh still runs for this one to join instead of reading anew.
      ASSERT_TRUE(app_test::wait_quiet());
      fault_inject_arm("socket,open", "", point, 0, EMFILE, FAULT_INJECT_FAIL);
      refresh();
      fault_inject_disarm();
      const auto [engine_page, settings] = notes();
      EXPECT_FALSE(engine_page.contains("another user")) << engine_page.toStdString();
      EXPECT_FALSE(settings.contains("another user")) << settings.toStdString();
      if (d->get<app::EngineOps>().state().port_refusal) {
        EXPECT_EQ(engine_page, too_many);
        EXPECT_TRUE(settings.contains(too_many)) << settings.toStdString();
        told = true;
      }
      // Entering the settings page reads the engine again, which may already find descriptors
      // and clear the refusal: what the engine page said before counts as told.
      if (engine_page == too_many || settings.contains(too_many)) told = true;
      // With descriptors again, the engine is seen running and the note goes.
      refresh();
      EXPECT_TRUE(d->get<app::EngineOps>().state().running);
      EXPECT_FALSE(d->get<app::EngineOps>().state().port_refusal.has_value());
    }
  }
  EXPECT_TRUE(told) << "no refresh met the check of the port out of descriptors";
}

}  // namespace
