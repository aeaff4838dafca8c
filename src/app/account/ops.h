// The account feature: sign-in status and the account page's error. The sign-in process itself
// runs in `login_slot` so that tear-down can end it.
#pragma once

#include "app/account/state.h"
#include "app/feature.h"
#include "app/job_slot.h"

namespace vestral_desktop::app {

class AccountOps : public FeatureOps<AccountState> {
 public:
  using FeatureOps::FeatureOps;
  void dismiss_login_error() { edit().login_error.reset(); }
  void tear_down() override { login_slot.kill_and_reap(); }

  JobSlot login_slot;
};

}  // namespace vestral_desktop::app
