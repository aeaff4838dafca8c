// Threads of a feature's own (a stream request, a child's input writer, a reader beside a job):
// their bodies run under a guard, so nothing they throw ends the process. What a body throws is
// logged with the place that started the thread and handed to the feature's failure step, on that
// thread, which turns it into what the page shows (an error event on the feature's channel, a
// failed run posted to the UI). Every thread the client starts is started here; a check over the
// sources refuses a bare std::thread.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace dessaro_core::guarded {

// Where what a body threw is logged; standard error until the program entry names its log.
using Sink = void (*)(std::string_view line);
void set_sink(Sink sink);

namespace detail {
std::string words_of(const std::exception_ptr& error);
void log_thrown(const std::source_location& where, std::string_view words);
}  // namespace detail

// Runs `body()`; when it throws, logs the words and runs `failed(words)`, whose own throw is
// logged too. Nothing leaves.
template <typename Body, typename Failed>
void run(Body& body, Failed& failed, const std::source_location& where) {
  std::string words;
  try {
    body();
    return;
  } catch (...) {
    words = detail::words_of(std::current_exception());
  }
  detail::log_thrown(where, words);
  try {
    failed(std::as_const(words));
  } catch (...) {
    detail::log_thrown(where, detail::words_of(std::current_exception()));
  }
}

// A thread running `body` under the guard. Starting it may still throw std::system_error (no
// thread to be had), on the calling thread, as std::thread does.
template <typename Body, typename Failed>
std::thread start(Body body, Failed failed,  // guarded-thread: the one place a thread is made
                  std::source_location where = std::source_location::current()) {
  return std::thread(  // guarded-thread: the guard itself
      [body = std::move(body), failed = std::move(failed), where]() mutable {
        run(body, failed, where);
      });
}

// A failure step for a body whose failure the feature reads elsewhere (a child's exit, its log):
// the log line is all there is to do.
inline constexpr auto LOGGED_ONLY = [](const std::string&) {};

}  // namespace dessaro_core::guarded
