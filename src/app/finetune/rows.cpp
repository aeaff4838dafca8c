// What the finetune feature adds to the shell's tables: what entering the page reads and the
// fine-tuned models read at start.
#include "app/account/ops.h"
#include "app/core/desktop.h"
#include "app/finetune/ops.h"

namespace vestral_desktop::app {

FeatureRows FinetuneOps::rows() {
  // The sign-in state is re-read on every visit, also when the page is already shown.
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Finetune,
       [](Desktop& d, bool) {
         d.get<AccountOps>().refresh_auth();
         d.get<FinetuneOps>().ft_open();
       }},
  };
  static constexpr StartupRow STARTUP[] = {
      {"ft_refresh_models", [](Desktop& d) { d.get<FinetuneOps>().ft_refresh_models(); }},
  };
  return {.page_entries = ENTRIES, .startup = STARTUP};
}

}  // namespace vestral_desktop::app
