// The translation page: the language pair, the streamed output of the current run with its end
// figures, the run's generation, the language fallback notice and which language picker is open.
// Changed only by TranslateOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/stream/answer.h"
#include "texts/timings.h"

namespace vestral_desktop::app {

enum class TranslatePicker : uint8_t { None, Source, Target };

struct TranslateState {
  std::string target = "en";
  std::optional<std::string> source;  // none: detect the text's language
  // The last target other than "zh" a swap or a choice stored: where a flip away from "zh" goes.
  std::string foreign = "en";
  stream::Answer output;  // the translation as it streams in, and the error that ended it
  bool running = false;
  bool truncated = false;  // the last finished run was cut at the length limit
  std::optional<timings::Timings> timings;
  uint64_t gen = 0;  // every start and every stop adds 1
  std::optional<std::string> notice;
  uint64_t notice_gen = 0;
  TranslatePicker picker = TranslatePicker::None;
  // The list row the open picker scrolls to, and a counter that grows with every opening so the
  // view scrolls once per opening.
  std::optional<size_t> picker_scroll_row;
  uint64_t picker_opened = 0;
};

}  // namespace vestral_desktop::app
