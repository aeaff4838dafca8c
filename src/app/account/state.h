// The signed-in account as the engine reported it and the last sign-in error. Changed only by
// AccountOps.
#pragma once

#include <optional>
#include <string>

namespace vestral_desktop::app {

struct AuthStatus {
  std::string email;
};

struct AccountState {
  std::optional<AuthStatus> auth;
  std::optional<std::string> login_error;
};

}  // namespace vestral_desktop::app
