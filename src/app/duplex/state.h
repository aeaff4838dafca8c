// The live voice conversation: its phase, the two levels, what the model said, the error of the
// last conversation and the job's logs and input. Changed only by DuplexOps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "support/unique_fd.h"
#include "texts/message.h"

namespace vestral_desktop::app {

enum class DuplexPhase : uint8_t { Idle = 0, Loading = 1, Live = 2, Ending = 3 };

struct DuplexState {
  using Instant = std::chrono::steady_clock::time_point;

  std::string transcript;  // the model's words, appended as they come
  // Raised whenever the transcript starts over (a new conversation, a clear): while it stays, the
  // transcript only grows at its end, so a view appends what is new instead of showing it whole.
  uint64_t transcript_base = 0;
  double mic_level = 0;
  double model_level = 0;
  bool started = false;                // the engine reported the session running
  std::optional<i18n::Message> error;  // worded when shown
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> logs;  // (out, err)
  std::optional<Instant> end_requested_at;
  uint64_t generation = 0;
  dessaro_core::UniqueFd input;  // the job's standard input, kept for "end\n"
  bool mic_denied = false;       // true only while `error` is the microphone-permission text
  DuplexPhase phase = DuplexPhase::Idle;
};

}  // namespace vestral_desktop::app
