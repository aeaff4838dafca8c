// The writing workspace: the mode, the streamed answer of the current run with its end figures and
// result note, the run's generation, the slide preview's error, and the writing slots' own state
// (choices waiting for a download, the note under each slot, the running write batch and which
// picker or group is open). Changed only by WriteOps.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/core/records.h"
#include "app/stream/answer.h"
#include "data/write_mode.h"
#include "texts/timings.h"

namespace vestral_desktop::app {

struct WriteState {
  data::write_mode::WriteMode mode = data::write_mode::WriteMode::Proofread;
  stream::Answer output;  // the answer as it streams in, and the error that ended it
  bool running = false;
  uint64_t gen = 0;        // every start, stop, mode change and clear adds 1
  bool truncated = false;  // the run's Done said the answer was cut at the length limit
  std::optional<timings::Timings> timings;
  std::optional<data::write_mode::WriteOutcome> result;
  std::optional<std::string> slide_preview_error;

  // ---- The writing slots ----
  std::map<std::string, std::string> slot_pending;  // slot key -> model waiting for its download
  std::map<std::string, std::string> slot_notes;    // slot key -> note, already in words
  bool slot_writing = false;                        // a write batch runs
  std::optional<std::string> slot_picker;           // the slot whose picker is open
  std::optional<std::string> slot_group;            // the expanded group of the open picker
  bool slots_open = false;                          // the per-step block is expanded
};

}  // namespace vestral_desktop::app
