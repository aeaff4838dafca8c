#include "app/account/rules.h"

namespace vestral_desktop::app::account {

bool apply_first_stage(AccountState& s, uint64_t gen, const serve::auth::StatusAnswer& answer) {
  const bool complete = answer.status && answer.status->complete();
  s.signed_in = answer.signed_in;
  s.auth_known = true;
  if (s.auth && answer.status && s.auth->email == answer.status->email) {
    // Same account: an incomplete local answer keeps the details a full answer stored earlier.
    if (complete) {
      s.auth = answer.status;
      s.auth_detail_gen = gen;
    }
  } else {
    s.auth = answer.status;
    s.auth_detail_gen = complete ? gen : 0;
  }
  s.auth_verifying = answer.signed_in && !complete;
  return s.auth_verifying;
}

void apply_full_stage(AccountState& s, uint64_t gen, const serve::auth::StatusAnswer& full) {
  // Never signs out, never switches accounts, never overwrites details a newer refresh stored.
  if (s.auth && full.status && s.auth->email == full.status->email && full.status->complete() &&
      full.signed_in && s.signed_in && gen > s.auth_detail_gen) {
    s.auth = full.status;
    s.auth_detail_gen = gen;
  }
  if (s.auth_gen == gen) s.auth_verifying = false;
}

AccountBody account_body(const AccountState& s) {
  if (s.auth) return AccountBody::Account;
  // A sign-in in progress is shown even before the first refresh has answered.
  if (s.auth_known || s.logging_in || s.login_user_code) return AccountBody::SignIn;
  return AccountBody::Loading;
}

std::optional<std::string> account_notice(const AccountState& s) {
  if (!s.auth || s.auth->available) return std::nullopt;
  return s.auth_verifying ? "account.detail_loading" : "account.offline_notice";
}

LoginButtons login_buttons(bool busy, bool has_code) {
  if (has_code) return {LoginCta::None, true};
  if (busy) return {LoginCta::Preparing, false};
  return {LoginCta::Start, false};
}

std::string account_display_name(std::string_view email) {
  const size_t at = email.find('@');
  return std::string(at == std::string_view::npos ? email : email.substr(0, at));
}

}  // namespace vestral_desktop::app::account
