/*
 * Turns the exception that ended a thread into text and hands one line to a replaceable sink,
 * standard error by default. The sink is atomic, so it can be swapped while other threads log.
 */
#include "support/guarded_thread.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

namespace dessaro_core::guarded {

namespace {
void to_stderr(std::string_view line) {
  // The precision bounds the print, as a string_view need not end in NUL.
  std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
}
std::atomic<Sink> SINK{&to_stderr};
}  // namespace

// Null restores standard error, so the stored pointer is always callable.
void set_sink(Sink sink) { SINK.store(sink ? sink : &to_stderr); }

namespace detail {

std::string words_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void log_thrown(const std::source_location& where, std::string_view words) {
  try {
    SINK.load()(fmt::format("thread started at {}:{} ended in an exception: {}", where.file_name(),
                            where.line(), words));
  } catch (...) {  // NOLINT(bugprone-empty-catch): the log itself failing ends nothing either
  }
}

}  // namespace detail
}  // namespace dessaro_core::guarded
