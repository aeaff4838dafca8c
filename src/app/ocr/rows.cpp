// What the vision feature adds to the shell's tables: what entering the vision page shows, the OCR
// tab's busy dot and the clears of both tabs.
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/ocr/ops.h"

namespace vestral_desktop::app {

FeatureRows OcrOps::rows() {
  // The vision page shows a conversation on its question tab only.
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Ocr, [](Desktop& d, bool) { d.get<ConvoOps>().show_active_pane(); }},
  };
  static constexpr BusyRow BUSY[] = {
      {"ocr", [](const Desktop& d) { return d.get<OcrOps>().state().busy; }},
  };
  // A run goes on to its end or its stop; the results shown so far stay until then. Vision
  // questions are a conversation page, whose panes clear the conversation: no button of its own,
  // but a clear of the capability empties the OCR results the two tabs share.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::ocr, ClearPlace::Frame, [](Desktop& d) { d.get<OcrOps>().clear(); },
       [](const Desktop& d) { return d.get<OcrOps>().state().busy; }},
      {data::domain::Domain::vision, ClearPlace::None, [](Desktop& d) { d.get<OcrOps>().clear(); },
       nullptr},
  };
  return {.page_entries = ENTRIES, .busy = BUSY, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
