// The example buttons of the capability pages: each fills its page's input (or inputs) with the
// next built-in example in the interface language, and does nothing while its page is busy.
// Holds no state of its own; the pick's memory is the process-wide LAST of app/examples/examples.h.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/feature.h"

namespace vestral_desktop::app {

class ExamplesOps : public Feature {
 public:
  using Feature::Feature;

  void fill_translate_example();
  void fill_chat_example();
  void fill_vision_example();
  void fill_science_example();
  void fill_search_example();
  void fill_tts_example();
  void fill_music_example();
  void fill_decision_example();

  // Writes text i into input i; nothing (and a warning) when the counts differ.
  bool set_all(std::initializer_list<std::string_view> ids, const std::vector<std::string>& texts);

 private:
  void fill(uint8_t kind, std::string_view input_id);
};

}  // namespace vestral_desktop::app
