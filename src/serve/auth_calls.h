// The account as the engine tool keeps it: the `auth status` answers, the sign-out, and the
// device-code sign-in child with the reader of its stage stream. The client never holds a
// credential; every step is an engine command. All calls block; the account feature runs them on
// background tasks and the sign-in reader on a thread of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/process.h"
#include "support/unique_fd.h"
#include "texts/message.h"

namespace serve::auth {

// The details of a signed-in account.
struct AuthStatus {
  std::string email;                // empty when the answer carried no text
  std::optional<std::string> plan;  // only its presence matters: the answer is complete
  std::optional<double> available;  // only its presence matters: the card's notice line
  bool complete() const { return plan.has_value(); }
  bool operator==(const AuthStatus&) const = default;
};

// One status answer: signed in (with the account) or not.
struct StatusAnswer {
  bool signed_in = false;
  std::optional<AuthStatus> status;  // present exactly when signed in
  bool operator==(const StatusAnswer&) const = default;
};

inline const std::vector<std::string> LOCAL_STATUS_ARGS{"auth", "status", "--json", "--local"};
inline const std::vector<std::string> FULL_STATUS_ARGS{"auth", "status", "--json"};

// Reads a status document; only the literal `true` of "logged_in" signs in. Nothing when the
// text is not one JSON document.
std::optional<StatusAnswer> parse_status(std::string_view json);
// Runs one status command and reads it; nothing when the tool failed or printed no JSON.
std::optional<StatusAnswer> status_from(const std::vector<std::string>& args);
// `auth logout`: nothing on success, else the message to show.
std::optional<i18n::Message> logout();

// One event of the device sign-in's stage stream.
struct LoginEvent {
  enum class Kind { Pending, Done, Error };
  Kind kind = Kind::Error;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  i18n::Message message;  // Error only
  bool operator==(const LoginEvent&) const = default;
};

// The event of one stage line; nothing for blank, malformed or unknown lines.
std::optional<LoginEvent> parse_login_line(std::string_view line);
// The message for a stream that ended without a result, from the text of login.log: the crash
// report's message or its last non-blank line (at most 200 characters) inside
// login.device.crashed, else login.device.interrupted.
i18n::Message abnormal_end_message(std::string_view log_text);

// login.log in the logs folder, where the sign-in child's standard error goes.
std::filesystem::path login_log_path();
// Starts `auth login --device --json` tied to the client, standard output piped and standard
// error into a fresh login.log (mode 0600).
std::expected<dessaro_core::process::Child, std::error_code> spawn_device_login();
// Reads the stage stream from `out` until it ends, handing each event to `send` in order. When
// the stream ended without a Done or an Error, sends one Error explaining why (from `log`).
void read_login_stream(dessaro_core::UniqueFd out, const std::filesystem::path& log,
                       const std::function<void(LoginEvent)>& send);

}  // namespace serve::auth
