// The batch transcription job as the panel under the speech page's transcription tab shows it:
// the view read from the engine's log, the output folder, the generation and whether a batch is
// running or being stopped. Changed only by AsrBatchOps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "serve/batch_events.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct AsrBatchState {
  serve::batch_events::BatchView view;
  // The error of a failed launch or an engine that ended without one of its own; the view's own
  // `error` holds the engine's envelope.
  std::optional<i18n::Message> launch_error;
  std::optional<std::filesystem::path> out;  // set once the engine child started
  uint64_t gen = 0;                          // +1 at every start
  bool running = false;                      // being launched or running
  bool picking = false;   // the batch's file dialog is open: a single-file run waits for it
  bool stopping = false;  // the user asked the running batch to stop
};

}  // namespace vestral_desktop::app
