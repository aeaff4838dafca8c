// No exception leaves the work pool or the UI-post helpers: a task that throws becomes its
// feature's failure result (or is dropped when its result has no failure form), an apply or
// posted step that throws is logged, and the next task still runs and applies; a timer or a queued
// call that throws ends only its own event.
#include <gtest/gtest.h>

#include <QTimer>
#include <expected>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/guarded_application.h"
#include "app/core/ui_post.h"
#include "app/logs/state.h"
#include "app_env.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
namespace fs = std::filesystem;

// What libstdc++ throws when a folder cannot be read: the exception the disk's failure becomes.
[[noreturn]] void throw_disk_error() {
  throw fs::filesystem_error("directory iterator cannot advance", fs::path("/data/models"),
                             std::make_error_code(std::errc::io_error));
}

struct EdgeTest : ::testing::Test {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  bool was_en = i18n::EN.load();
  void SetUp() override { i18n::EN = true; }
  void TearDown() override { i18n::EN = was_en; }

  // A task that does not throw still arrives after whatever went before it.
  void expect_next_task_applies() {
    bool applied = false;
    app::run_in_background(
        &d, [] { return 7; }, [&](app::Desktop&, int v) { applied = v == 7; });
    EXPECT_TRUE(app_test::wait_until([&] { return applied; }));
  }
};

// Each result type that has a failure form gets it, carrying the exception's words.
TEST_F(EdgeTest, a_throwing_task_becomes_the_failure_its_result_type_can_hold) {
  std::optional<std::string> shown;
  app::run_in_background(
      &d, []() -> std::expected<int, i18n::Message> { throw_disk_error(); },
      [&](app::Desktop&, std::expected<int, i18n::Message> r) {
        shown = r ? "done" : r.error().to_text();
      });
  ASSERT_TRUE(app_test::wait_until([&] { return shown.has_value(); }));
  EXPECT_EQ(*shown,
            "This step couldn't finish：filesystem error: directory iterator cannot advance: "
            "Input/output error [/data/models]");

  shown.reset();
  app::run_in_background(
      &d, []() -> std::expected<void, std::string> { throw std::ios_base::failure("read error"); },
      [&](app::Desktop&, std::expected<void, std::string> r) { shown = r ? "done" : r.error(); });
  ASSERT_TRUE(app_test::wait_until([&] { return shown.has_value(); }));
  EXPECT_TRUE(shown->starts_with("This step couldn't finish：read error")) << *shown;

  shown.reset();
  app::run_in_background(
      &d, []() -> std::variant<int, i18n::Message> { throw std::runtime_error("boom"); },
      [&](app::Desktop&, std::variant<int, i18n::Message> r) {
        shown = std::holds_alternative<i18n::Message>(r) ? std::get<i18n::Message>(r).to_text()
                                                         : "done";
      });
  ASSERT_TRUE(app_test::wait_until([&] { return shown.has_value(); }));
  EXPECT_EQ(*shown, "This step couldn't finish：boom");

  std::optional<bool> empty;
  app::run_in_background(
      &d, []() -> std::optional<int> { throw 42; },  // not even a std::exception
      [&](app::Desktop&, std::optional<int> r) { empty = !r.has_value(); });
  ASSERT_TRUE(app_test::wait_until([&] { return empty.has_value(); }));
  EXPECT_TRUE(*empty);
}

// A feature's own outcome type names its failure form: a log export that threw reads as a failed
// export with the words, so its busy flag clears and the page says what failed.
TEST_F(EdgeTest, a_result_type_that_names_its_failure_form_gets_it) {
  std::optional<app::ExportOutcome> outcome;
  app::run_in_background(
      &d, []() -> app::ExportOutcome { throw std::runtime_error("the logs folder is gone"); },
      [&](app::Desktop&, app::ExportOutcome o) { outcome = std::move(o); });
  ASSERT_TRUE(app_test::wait_until([&] { return outcome.has_value(); }));
  const auto* failed = std::get_if<app::ExportFailed>(&*outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "This step couldn't finish：the logs folder is gone");
}

// A result with no failure form is not made up (a default value could read as success): the
// apply step does not run, and the pool goes on.
TEST_F(EdgeTest, a_result_without_a_failure_form_is_dropped) {
  struct Outcome {
    bool written = true;
  };
  bool applied = false;
  app::run_in_background(
      &d, []() -> Outcome { throw_disk_error(); }, [&](app::Desktop&, Outcome) { applied = true; });
  expect_next_task_applies();
  EXPECT_TRUE(app_test::wait_quiet());
  EXPECT_FALSE(applied);
}

TEST_F(EdgeTest, throwing_apply_steps_pool_tasks_and_posted_steps_end_nothing) {
  bool reached = false;
  app::run_in_background(
      &d, [] { return 1; },
      [&](app::Desktop&, int) {
        reached = true;
        throw_disk_error();
      });
  ASSERT_TRUE(app_test::wait_until([&] { return reached; }));
  expect_next_task_applies();

  app::work_pool().start([] { throw_disk_error(); });
  EXPECT_TRUE(app_test::wait_quiet());
  expect_next_task_applies();

  bool posted = false;
  QPointer<app::Desktop> weak(&d);
  app::post_to_ui(weak, [](app::Desktop&) { throw std::runtime_error("posted"); });
  app::post_to_ui(weak, [&](app::Desktop&) { posted = true; });
  EXPECT_TRUE(app_test::wait_until([&] { return posted; }));
}

// The application object catches at the event loop's edge (this suite runs on the client's own).
TEST_F(EdgeTest, a_throwing_timer_or_queued_call_ends_only_its_own_event) {
  ASSERT_NE(dynamic_cast<app::GuardedApplication*>(QCoreApplication::instance()), nullptr);
  bool after = false;
  QTimer::singleShot(0, [] { throw_disk_error(); });
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { throw std::runtime_error("queued"); },
      Qt::QueuedConnection);
  QTimer::singleShot(5, [&] { after = true; });
  EXPECT_TRUE(app_test::wait_until([&] { return after; }));
}

}  // namespace
