// What the notice feature adds to the shell's tables: the terms notice.
#include "app/core/desktop.h"
#include "app/notice/ops.h"

namespace vestral_desktop::app {

FeatureRows NoticeOps::rows() {
  static constexpr DialogRow DIALOGS[] = {
      {"modal-notice",
       [](const Desktop& d) { return d.get<NoticeOps>().state().prompt.has_value(); },
       [](Desktop& d, bool) {
         d.get<NoticeOps>().cancel();
         return true;
       }},
  };
  return {.dialogs = DIALOGS};
}

}  // namespace vestral_desktop::app
