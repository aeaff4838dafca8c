/*
 * Backs the catch handlers of guarded and run_task: extracts an exception's words, logs them with
 * the starting place and wraps them for display.
 */
#include "app/core/background.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <string>

#include "support/guarded_thread.h"

namespace vestral_desktop::app::edge {

std::string what_of(const std::exception_ptr& error) {
  return dessaro_core::guarded::detail::words_of(error);
}

void log_caught(const char* edge, const std::source_location& where, const std::string& what) {
  // guarded calls this from its own catch block, so an exception leaving here would escape guarded
  // too.
  try {
    spdlog::error("{} started at {}:{} ended in an exception: {}", edge, where.file_name(),
                  where.line(), what);
  } catch (...) {  // NOLINT(bugprone-empty-catch): the log itself failing ends nothing either
  }
}

i18n::Message failure_message(const std::string& what) {
  return i18n::Message::tr("task.failed").with_detail(i18n::Message::verbatim(what));
}

}  // namespace vestral_desktop::app::edge
