// The example buttons of the capability pages: each fills its page's input (or inputs) with the
// next built-in example in the interface language, and does nothing while its page is busy. The
// lists, the inputs they fill and the busy rules are the features' own example rows, gathered by
// the shell. Holds no state of its own; the pick's memory is the process-wide LAST of
// app/examples/examples.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/feature.h"
#include "app/examples/examples.h"

namespace vestral_desktop::app {

class ExamplesOps : public Feature {
 public:
  using Feature::Feature;

  // The button of example list `list` (examples::Kind).
  void fill(uint8_t list);
  // The button of example group `group` (examples::GroupKind).
  void fill_group(uint8_t group);

  void fill_translate_example() { fill(examples::TRANSLATE); }
  void fill_chat_example() { fill(examples::CHAT); }
  void fill_vision_example() { fill(examples::VISION); }
  void fill_science_example() { fill(examples::SCIENCE); }
  void fill_search_example() { fill(examples::SEARCH); }
  void fill_tts_example() { fill(examples::TTS); }
  void fill_music_example() { fill_group(examples::MUSIC); }
  void fill_decision_example() { fill_group(examples::DECISION); }

  // Writes text i into input i; nothing (and a warning) when the counts differ.
  bool set_all(std::span<const std::string_view> ids, const std::vector<std::string>& texts);
};

}  // namespace vestral_desktop::app
