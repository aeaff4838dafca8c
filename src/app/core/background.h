// The one way background work reaches the Desktop state: the blocking part runs on Qt's global
// thread pool, the result is applied on the UI thread only while the state still exists and,
// when a check is given, while the operation's generation is still the current one. Every
// operation that calls the engine or touches files goes through `run_in_background`.
//
// No exception leaves this edge: one thrown by a task (a library call meeting a failing disk, say)
// is logged with the place that started the task and becomes the task's failure: the failure form
// of its result type (the form the type names itself, an empty optional, an error of an expected,
// a message alternative of a variant), or, for a result type without one, the failure step the
// caller hands over with `on_failure`. A task whose result can hold no failure and that names no
// failure step does not compile, so no task can fail without its page saying so. One thrown by an
// apply step is logged and the window goes on.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <concepts>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "texts/message.h"

namespace vestral_desktop::app {

class Desktop;

// Results are posted to the application object; once main has closed posting (right before the
// application object goes) a late result is dropped instead.
inline std::shared_mutex POST_LOCK;
inline bool POSTING_CLOSED = false;
inline void close_posting() {
  std::unique_lock lock(POST_LOCK);
  POSTING_CLOSED = true;
}

namespace edge {

// The words of an exception caught at an edge.
std::string what_of(const std::exception_ptr& error);
// Logs an exception caught at an edge with the place that handed over the step.
void log_caught(const char* edge, const std::source_location& where, const std::string& what);
// What a feature shows for a step that ended in an exception: its heading and the exception's
// words.
i18n::Message failure_message(const std::string& what);

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};
template <typename T>
struct holds_message : std::false_type {};
template <typename... Ts>
struct holds_message<std::variant<Ts...>>
    : std::bool_constant<(std::is_same_v<Ts, i18n::Message> || ...)> {};

// A result type of a feature's own names its failure form with a function beside it, found by
// argument-dependent lookup:  Outcome task_failure(std::type_identity<Outcome>, i18n::Message).
template <typename Result>
concept names_its_failure = requires(i18n::Message why) {
  { task_failure(std::type_identity<Result>{}, why) } -> std::convertible_to<Result>;
};

// The failure form of a task's result type, or nothing when it has none.
template <typename Result>
std::optional<Result> failed_result(const std::string& what) {
  if constexpr (names_its_failure<Result>) {
    return task_failure(std::type_identity<Result>{}, failure_message(what));
  } else if constexpr (std::is_same_v<Result, i18n::Message> ||
                       std::is_same_v<Result, std::optional<i18n::Message>>) {
    return Result(failure_message(what));  // the error of a step that reports only its error
  } else if constexpr (is_optional<Result>::value) {
    return Result{};
  } else if constexpr (is_expected<Result>::value) {
    using E = typename Result::error_type;
    if constexpr (std::is_constructible_v<E, i18n::Message>)
      return Result(std::unexpect, failure_message(what));
    else if constexpr (std::is_constructible_v<E, std::string>)
      return Result(std::unexpect, failure_message(what).to_text());
    else
      return std::nullopt;
  } else if constexpr (holds_message<Result>::value) {
    return Result(failure_message(what));
  } else {
    return std::nullopt;
  }
}

template <typename Result>
consteval bool failure_form_exists() {
  if constexpr (names_its_failure<Result> || is_optional<Result>::value ||
                holds_message<Result>::value || std::is_same_v<Result, i18n::Message>)
    return true;
  else if constexpr (is_expected<Result>::value)
    return std::is_constructible_v<typename Result::error_type, i18n::Message> ||
           std::is_constructible_v<typename Result::error_type, std::string>;
  else
    return false;
}
// Whether a task's result type can carry its failure with the words of it.
template <typename Result>
concept has_failure_form = failure_form_exists<Result>();

// Runs `step`, logging whatever it throws; false when it threw.
template <typename Step>
bool guarded(const char* edge, const std::source_location& where, Step&& step) {
  try {
    step();
    return true;
  } catch (...) {
    log_caught(edge, where, what_of(std::current_exception()));
    return false;
  }
}

}  // namespace edge

// The pool that runs the client's blocking work (engine commands, files, parsing). Not Qt's global
// pool: Qt itself waits on that one from the UI thread (image scaling and conversion), so a hung
// engine command there would stall painting. A task that throws is logged and ends alone.
class WorkPool {
 public:
  explicit WorkPool(QThreadPool* pool) : pool_(pool) {}

  template <typename Task>
  void start(Task task, std::source_location where = std::source_location::current()) {
    pool_->start([task = std::move(task), where]() mutable {
      edge::guarded("pool task", where, [&] { task(); });
    });
  }
  bool waitForDone(int ms = -1) { return pool_->waitForDone(ms); }
  int activeThreadCount() const { return pool_->activeThreadCount(); }

 private:
  QThreadPool* pool_;
};

inline WorkPool& work_pool() {
  static WorkPool pool = [] {
    auto* p = new QThreadPool;  // lives until the process ends: tasks may outlive main's objects
    p->setMaxThreadCount(std::max(8, QThread::idealThreadCount() * 2));
    return WorkPool(p);
  }();
  return pool;
}

// Whether a result is still wanted when it arrives (for example a generation comparison).
using StillCurrent = std::function<bool(const Desktop&)>;

// The step a feature takes when a task whose result has no failure form ended in an exception:
// `step(desktop, why)` puts the feature in its failure state with `why` shown ("This step couldn't
// finish：…" and the exception's words).
template <typename Step>
struct OnFailure {
  Step step;
};
template <typename Step>
requires std::invocable<Step&, Desktop&, const i18n::Message&> OnFailure<Step> on_failure(
    Step step) {
  return {std::move(step)};
}

namespace edge {

// Runs `work` on the pool, then on the UI thread, while the state exists and the result is
// current, either `apply(result)` or, when `work` threw and the result type has no failure form,
// `fail(why)`.
template <typename Work, typename Apply, typename Fail>
void run_task(Desktop* desktop, Work work, Apply apply, Fail fail, StillCurrent still_current,
              std::source_location where) {
  using Result = std::invoke_result_t<Work&>;
  // Exactly one of the two is set by the time the step reaches the UI thread.
  struct Ended {
    std::optional<Result> result;
    std::optional<i18n::Message> failure;
  };
  QPointer<Desktop> weak(desktop);
  work_pool().start(
      [weak, work = std::move(work), apply = std::move(apply), fail = std::move(fail),
       still_current = std::move(still_current), where]() mutable {
        auto ended = std::make_shared<Ended>();
        try {
          ended->result.emplace(work());
        } catch (...) {
          const std::string what = what_of(std::current_exception());
          log_caught("background task", where, what);
          if constexpr (has_failure_form<Result>)
            ended->result.emplace(std::move(*failed_result<Result>(what)));
          else
            ended->failure.emplace(failure_message(what));
        }
        std::shared_lock lock(POST_LOCK);
        if (POSTING_CLOSED || !QCoreApplication::instance()) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, ended, apply = std::move(apply), fail = std::move(fail),
             still_current = std::move(still_current), where]() mutable {
              guarded("background result", where, [&] {
                if (weak.isNull()) return;
                if (still_current && !still_current(*weak)) return;
                if (ended->result) return apply(*weak, std::move(*ended->result));
                if constexpr (!has_failure_form<Result>) fail(*weak, *ended->failure);
              });
            },
            Qt::QueuedConnection);
      },
      where);
}

struct NoFailureStep {
  void operator()(Desktop&, const i18n::Message&) const {}
};

}  // namespace edge

// Runs `work()` on the thread pool, then `apply(desktop, result)` on the UI thread unless the
// state is gone or `still_current` says the result was superseded. When `work()` throws, `apply`
// gets the failure form of the result (see edge::failed_result). A result type without one does
// not compile here: hand over the feature's failure step with the overload below.
template <typename Work, typename Apply>
requires edge::has_failure_form<std::invoke_result_t<Work&>>
void run_in_background(Desktop* desktop, Work work, Apply apply, StillCurrent still_current = {},
                       std::source_location where = std::source_location::current()) {
  edge::run_task(desktop, std::move(work), std::move(apply), edge::NoFailureStep{},
                 std::move(still_current), where);
}

// The same for a result type without a failure form: when `work()` throws, `failed.step(desktop,
// why)` runs instead of `apply`, under the same checks.
template <typename Work, typename Apply, typename Step>
void run_in_background(Desktop* desktop, Work work, Apply apply, OnFailure<Step> failed,
                       StillCurrent still_current = {},
                       std::source_location where = std::source_location::current()) {
  edge::run_task(desktop, std::move(work), std::move(apply), std::move(failed.step),
                 std::move(still_current), where);
}

// A counter whose value identifies the newest request of one operation.
struct Generation {
  unsigned long long value = 0;
  unsigned long long bump() { return ++value; }
  bool is(unsigned long long v) const { return value == v; }
};

}  // namespace vestral_desktop::app
