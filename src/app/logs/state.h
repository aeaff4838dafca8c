// Files handed to the user and the short copy feedback: the log export's busy flag and outcome,
// and the three copy flashes (general, model id, version) with their sequence counters. Changed
// only by LogsOps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "app/core/copy_flash.h"
#include "texts/message.h"

namespace vestral_desktop::app {

// The outcome of an export: the file written, or why it failed (words of that moment).
struct Exported {
  std::filesystem::path path;
  bool operator==(const Exported&) const = default;
};
struct ExportFailed {
  std::string message;
  bool operator==(const ExportFailed&) const = default;
};
using ExportOutcome = std::variant<Exported, ExportFailed>;
// An export task that ended in an exception reads as a failed export, with the exception's words.
inline ExportOutcome task_failure(std::type_identity<ExportOutcome>, const i18n::Message& why) {
  return ExportFailed{why.to_text()};
}

struct LogsState {
  bool log_export_busy = false;
  std::optional<ExportOutcome> log_export_result;

  std::optional<CopyFlash> copied;
  uint64_t copied_seq = 0;
  std::optional<CopyFlash> models_copied;  // key: the model row
  uint64_t models_copied_seq = 0;
  std::optional<bool> version_copied;
  uint64_t version_copied_seq = 0;
};

}  // namespace vestral_desktop::app
