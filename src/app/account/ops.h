// The account feature: the sign-in state read from the engine tool (a two-stage refresh), the
// sign-out, and the device-code sign-in whose child runs in `login_slot` so that a cancel or the
// tear-down can end it. Called by the start-up table, page entry (fine-tuning, account), the
// account page and the sign-in card.
#pragma once

#include "app/account/state.h"
#include "app/core/feature.h"
#include "app/core/job_slot.h"

namespace vestral_desktop::app {

class AccountOps : public FeatureOps<AccountState> {
 public:
  using FeatureOps::FeatureOps;

  void refresh_auth();
  void logout();
  void dismiss_login_error() { edit().login_msg.reset(); }

  void start_device_login();
  void cancel_login();

  void tear_down(TearDownStep step) override {
    if (step == TearDownStep::JobSlot) login_slot.kill_and_reap();
  }

  JobSlot login_slot;

 private:
  void apply_first_stage(uint64_t gen, serve::auth::StatusAnswer answer);
  void apply_full_stage(uint64_t gen, serve::auth::StatusAnswer answer);
  void apply_login_event(uint64_t gen, serve::auth::LoginEvent ev);
  void end_login_run();
};

}  // namespace vestral_desktop::app
