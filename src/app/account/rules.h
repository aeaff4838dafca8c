// Pure decisions of the account page (its display name) and the sign-in card, tested by tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/account/state.h"

namespace vestral_desktop::app::account {

// Applies the first-stage status answer of refresh `gen` (already known to be the newest);
// returns whether the full query must follow.
bool apply_first_stage(AccountState& s, uint64_t gen, const serve::auth::StatusAnswer& answer);
// Applies the full answer of refresh `gen`: it only adds details to the account already shown.
void apply_full_stage(AccountState& s, uint64_t gen, const serve::auth::StatusAnswer& full);

// What the account page's body shows.
enum class AccountBody {
  Loading,  // no answer yet
  SignIn,   // the refresh finished without an account: the sign-in card
  Account,  // the account card
};
AccountBody account_body(const AccountState& s);

// The account card's notice line (a text key), or nothing when the details are known.
std::optional<std::string> account_notice(const AccountState& s);

// The sign-in card's button row: the call to action (start, or the inert "preparing" button, or
// none once the code is shown) and whether a cancel is offered. Cancel comes with the code: while
// the code is prepared the inert button is the row's only button.
enum class LoginCta { Start, Preparing, None };
struct LoginButtons {
  LoginCta cta;
  bool cancel;
  bool operator==(const LoginButtons&) const = default;
};
LoginButtons login_buttons(bool busy, bool has_code);

// The account page's display name (before the first "@").
std::string account_display_name(std::string_view email);

}  // namespace vestral_desktop::app::account
