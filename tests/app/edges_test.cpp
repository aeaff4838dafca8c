// No exception leaves the work pool or the UI-post helpers: a task that throws becomes its
// feature's failure result, or its feature's failure step when the result has no failure form (a
// task with neither does not compile); an apply or posted step that throws is logged, and the next
// task still runs and applies; a timer or a queued call that throws ends only its own event.
#include <gtest/gtest.h>

#include <QTimer>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/guarded_application.h"
#include "app/core/ui_post.h"
#include "app/logs/state.h"
#include "app/stream/relay.h"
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
        &d, [] { return std::optional(7); },
        [&](app::Desktop&, std::optional<int> v) { applied = v == 7; });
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

  // A step that reports only its error, or only its words, reports the exception's: an empty
  // optional error would read as success.
  shown.reset();
  app::run_in_background(
      &d, []() -> std::optional<i18n::Message> { throw std::runtime_error("logout"); },
      [&](app::Desktop&, std::optional<i18n::Message> error) {
        shown = error ? error->to_text() : "done";
      });
  ASSERT_TRUE(app_test::wait_until([&] { return shown.has_value(); }));
  EXPECT_EQ(*shown, "This step couldn't finish：logout");

  shown.reset();
  app::run_in_background(
      &d, []() -> i18n::Message { throw std::runtime_error("log gone"); },
      [&](app::Desktop&, i18n::Message words) { shown = words.to_text(); });
  ASSERT_TRUE(app_test::wait_until([&] { return shown.has_value(); }));
  EXPECT_EQ(*shown, "This step couldn't finish：log gone");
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

// Whether a task with this result and no failure step of its own can be started at all.
template <typename Result>
concept starts_without_a_failure_step = requires(app::Desktop* d, Result (*work)(),
                                                 void (*apply)(app::Desktop&, Result)) {
  app::run_in_background(d, work, apply);
};

struct FolderWrite {
  bool written = true;
};

// A result type that can hold no failure, or only one without words (an error code), needs the
// feature's failure step: without one the task does not compile.
static_assert(!starts_without_a_failure_step<FolderWrite>);
static_assert(!starts_without_a_failure_step<bool>);
static_assert(!starts_without_a_failure_step<int>);
static_assert(!starts_without_a_failure_step<std::shared_ptr<FolderWrite>>);
static_assert(!starts_without_a_failure_step<std::expected<int, std::error_code>>);
static_assert(!starts_without_a_failure_step<std::variant<int, std::string>>);
static_assert(starts_without_a_failure_step<std::expected<int, i18n::Message>>);
static_assert(starts_without_a_failure_step<std::expected<int, std::string>>);
static_assert(starts_without_a_failure_step<std::optional<FolderWrite>>);
static_assert(starts_without_a_failure_step<std::variant<int, i18n::Message>>);
static_assert(starts_without_a_failure_step<i18n::Message>);
static_assert(starts_without_a_failure_step<app::ExportOutcome>);

// A result with no failure form is not made up (a default value could read as success): the
// feature's failure step runs with the words instead of the apply step, under the same checks,
// and a task that did not throw still applies.
TEST_F(EdgeTest, a_result_without_a_failure_form_takes_its_features_failure_step) {
  bool applied = false;
  std::optional<std::string> failed;
  app::run_in_background(
      &d, []() -> FolderWrite { throw_disk_error(); },
      [&](app::Desktop&, FolderWrite) { applied = true; },
      app::on_failure([&](app::Desktop&, const i18n::Message& why) { failed = why.to_text(); }));
  ASSERT_TRUE(app_test::wait_until([&] { return failed.has_value(); }));
  EXPECT_FALSE(applied);
  EXPECT_EQ(*failed,
            "This step couldn't finish：filesystem error: directory iterator cannot advance: "
            "Input/output error [/data/models]");

  failed.reset();
  std::optional<bool> written;
  app::run_in_background(
      &d, [] { return FolderWrite{true}; },
      [&](app::Desktop&, FolderWrite o) { written = o.written; },
      app::on_failure([&](app::Desktop&, const i18n::Message& why) { failed = why.to_text(); }));
  ASSERT_TRUE(app_test::wait_until([&] { return written.has_value(); }));
  EXPECT_TRUE(*written);
  EXPECT_FALSE(failed.has_value());

  // A superseded task's failure is dropped like its result, and so is one for a gone state.
  app::Generation gen;
  const auto mine = gen.bump();
  app::run_in_background(
      &d, []() -> bool { throw std::runtime_error("old"); }, [&](app::Desktop&, bool) {},
      app::on_failure([&](app::Desktop&, const i18n::Message& why) { failed = why.to_text(); }),
      [&gen, mine](const app::Desktop&) { return gen.is(mine); });
  gen.bump();
  expect_next_task_applies();
  EXPECT_TRUE(app_test::wait_quiet());
  EXPECT_FALSE(failed.has_value());

  // A failure step that throws is logged like an apply step that throws.
  bool reached = false;
  app::run_in_background(
      &d, []() -> bool { throw std::runtime_error("first"); }, [](app::Desktop&, bool) {},
      app::on_failure([&](app::Desktop&, const i18n::Message&) {
        reached = true;
        throw_disk_error();
      }));
  ASSERT_TRUE(app_test::wait_until([&] { return reached; }));
  expect_next_task_applies();
}

TEST_F(EdgeTest, throwing_apply_steps_pool_tasks_and_posted_steps_end_nothing) {
  bool reached = false;
  app::run_in_background(
      &d, [] { return std::optional(1); },
      [&](app::Desktop&, std::optional<int>) {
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

// A streamed answer's request that throws ends its stream with the words as an error event, after
// whatever it sent, so the turn ends and says what failed; one that returns ends it plainly.
TEST_F(EdgeTest, a_stream_request_that_throws_ends_its_stream_with_the_words) {
  struct Case {
    const char* name;
    bool throws;
    std::vector<std::string> events;  // tokens as their text, errors as "error: <words>"
  };
  const Case cases[] = {
      {"returns", false, {"Hel"}},
      {"throws", true, {"Hel", "error: This step couldn't finish：stream buffer gone"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    bool ended = false;
    app::stream::relay(d,
                       [throws = c.throws](serve::chat::EventSender out) {
                         out.send(serve::chat::Token{"Hel"});
                         if (throws) throw std::runtime_error("stream buffer gone");
                       },
                       {[&](app::Desktop&, const app::stream::Events& evs) {
                          for (const auto& ev : evs) {
                            if (const auto* t = std::get_if<serve::chat::Token>(&ev))
                              seen.push_back(t->text);
                            if (const auto* e = std::get_if<serve::chat::Error>(&ev))
                              seen.push_back("error: " + e->message.to_text());
                          }
                          return true;
                        },
                        [&](app::Desktop&) { ended = true; }});
    ASSERT_TRUE(app_test::wait_until([&] { return ended; })) << c.name;
    EXPECT_EQ(seen, c.events) << c.name;
  }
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
