#include "app/capability/rows.h"

#include "app/capability/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/speech/ops.h"
#include "app/translate/ops.h"

namespace vestral_desktop::app::capability {

bool sub_busy(const Desktop& d, std::string_view sub_id) {
  for (const auto& r : busy_rows())
    if (r.sub_id == sub_id && r.busy(d)) return true;
  return false;
}

const ClearRow& clear_row(data::domain::Domain feature) { return clear_rows()[size_t(feature)]; }

bool clear_disabled(const Desktop& d, data::domain::Domain feature) {
  const ClearRow& r = clear_row(feature);
  return r.disabled && r.disabled(d);
}

}  // namespace vestral_desktop::app::capability

namespace vestral_desktop::app {

// The capability pages' popups (the translation language pickers, a conversation's history, the
// speech language picker) close on a click anywhere else, which also reaches the control under it.
FeatureRows CapabilityOps::rows() {
  static constexpr ClickAwayRow CLICK_AWAYS[] = {
      {"cap-popup-dismiss",
       [](const Desktop& d) {
         return d.get<TranslateOps>().state().picker != TranslatePicker::None ||
                d.get<ConvoOps>().active_history_open() ||
                d.get<SpeechOps>().state().tts_lang_picker_open;
       },
       [](Desktop& d) {
         d.get<TranslateOps>().open_picker(TranslatePicker::None);
         d.get<ConvoOps>().set_history_open(false);
         d.get<SpeechOps>().set_tts_lang_picker(false);
       },
       true},
  };
  return {.click_aways = CLICK_AWAYS};
}

}  // namespace vestral_desktop::app
