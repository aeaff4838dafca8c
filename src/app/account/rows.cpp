// What the account feature adds to the shell's tables: the sign-in state read on entering the page
// and at start.
#include "app/account/ops.h"
#include "app/core/desktop.h"

namespace vestral_desktop::app {

FeatureRows AccountOps::rows() {
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Account, [](Desktop& d, bool) { d.get<AccountOps>().refresh_auth(); }},
  };
  static constexpr StartupRow STARTUP[] = {
      {"refresh_auth", [](Desktop& d) { d.get<AccountOps>().refresh_auth(); }},
  };
  return {.page_entries = ENTRIES, .startup = STARTUP};
}

}  // namespace vestral_desktop::app
