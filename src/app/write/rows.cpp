// What the write feature adds to the shell's tables: the text to work on, the busy dots of the
// three writing tabs and its clear.
#include "app/core/desktop.h"
#include "app/write/ops.h"

namespace vestral_desktop::app {

FeatureRows WriteOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-write-text",
       6,
       18,
       false,
       {},
       Placeholder::of_key("cap.write.input_placeholder.proofread")},
  };
  // A writing tab is busy while a run of its own mode streams.
  using data::write_mode::WriteMode;
  static constexpr BusyRow BUSY[] = {
      {"proofread",
       [](const Desktop& d) {
         const auto& s = d.get<WriteOps>().state();
         return s.running && s.mode == WriteMode::Proofread;
       }},
      {"typeset",
       [](const Desktop& d) {
         const auto& s = d.get<WriteOps>().state();
         return s.running && s.mode == WriteMode::Typeset;
       }},
      {"slides",
       [](const Desktop& d) {
         const auto& s = d.get<WriteOps>().state();
         return s.running && s.mode == WriteMode::Slides;
       }},
  };
  // A running writing run is stopped by the clear; the button waits for it all the same.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::write, ClearPlace::Body, [](Desktop& d) { d.get<WriteOps>().clear(); },
       [](const Desktop& d) { return d.get<WriteOps>().state().running; }},
  };
  return {.inputs = INPUTS, .busy = BUSY, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
