// The batch panel's pure decisions: which layout the transcription tab shows, the status line,
// each row's text and colour, where dropped paths go, and the stop counter of the poll.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/asr_batch/state.h"

namespace vestral_desktop::app::asr_batch {

enum class Layout { Plain, PanelRunning, PanelDone };
Layout layout(const AsrBatchState& s);

// In the current language; empty for a batch that ended without a summary, a progress count or
// a stop (the error banner speaks for it).
std::string status_line(const AsrBatchState& s);

enum class Tone { Running, Failed, Other };
struct RowText {
  std::string name;    // the input's last path component (the whole input without one)
  std::string status;  // in the current language
  Tone tone = Tone::Other;
};
RowText row_text(const serve::batch_events::Row& row);

// The error the panel shows, in the current language; empty when there is none.
std::string error_text(const AsrBatchState& s);

enum class DropAction { Nothing, Batch, SingleFile };
DropAction drop_action(const std::vector<std::filesystem::path>& paths,
                       const std::function<bool(const std::filesystem::path&)>& is_dir);

// The engine is killed on the eleventh consecutive tick that sees the stop request.
inline constexpr uint32_t FORCE_AFTER_STOP_TICKS = 11;
inline uint32_t next_stop_count(uint32_t count, bool stop_requested) {
  return stop_requested ? count + 1 : 0;
}
inline bool force_kill(uint32_t stop_count) { return stop_count >= FORCE_AFTER_STOP_TICKS; }

}  // namespace vestral_desktop::app::asr_batch
