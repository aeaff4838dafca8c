// What the tts feature adds to the shell's tables: the text to speak, the tab's busy dot and its
// clear.
#include "app/core/desktop.h"
#include "app/tts/ops.h"

namespace vestral_desktop::app {

FeatureRows TtsOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-tts-text", 3, 10, false, {}, Placeholder::of_example(6)},
  };
  static constexpr BusyRow BUSY[] = {
      {"tts", [](const Desktop& d) { return d.get<TtsOps>().state().running; }},
  };
  // A running synthesis is stopped by the clear and its files go.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::tts, ClearPlace::Frame, [](Desktop& d) { d.get<TtsOps>().clear(); },
       [](const Desktop&) { return false; }},
  };
  return {.inputs = INPUTS, .busy = BUSY, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
