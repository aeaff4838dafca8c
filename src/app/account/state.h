// The signed-in account as the engine reported it, the device sign-in in progress and the last
// account failure. Changed only by AccountOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serve/auth_calls.h"
#include "texts/message.h"

namespace vestral_desktop::app {

using serve::auth::AuthStatus;

struct AccountState {
  std::optional<AuthStatus> auth;  // the account shown; empty unless the last answer signed in
  bool signed_in = false;
  // Signed in, the stored answer lacks the details and the full query has not answered yet.
  bool auth_verifying = false;
  // A refresh that finished signed out (or failed): the page offers sign-in instead of waiting.
  bool auth_known = false;
  uint64_t auth_gen = 0;
  uint64_t auth_detail_gen = 0;  // the refresh whose complete answer is in `auth`; 0: none

  std::optional<i18n::Message> login_msg;  // last sign-in or sign-out failure

  bool logging_in = false;
  std::optional<std::string> login_user_code;
  std::optional<std::string> login_uri;
  std::optional<std::string> login_uri_complete;
  uint64_t login_gen = 0;
};

}  // namespace vestral_desktop::app
