/*
 * Runs the engine's auth commands and turns what they print into account answers and sign-in
 * events. Status text goes from status_from to parse_status, which keeps unreadable text apart
 * from a signed-out answer. For the device sign-in, spawn_device_login opens login.log and starts
 * the child, then read_login_stream splits the child's output into lines for parse_login_line.
 * Both share that log: the child's standard error fills it, and the reader consults it through
 * abnormal_end_message only when no final stage arrived.
 */
#include "serve/auth_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/log.h"
#include "common/tied_child.h"
#include "data/json_read.h"
#include "serve/download_events.h"
#include "serve/engine.h"
#include "serve/runners.h"
#include "serve/stderr_clean.h"
#include "support/fd_io.h"
#include "support/note.h"
#include "support/read_file.h"
#include "support/text.h"

namespace serve::auth {

using dessaro_core::UniqueFd;
using dessaro_core::process::Child;
using dessaro_core::process::Stdio;
using nlohmann::json;

namespace {

// The tool's failure text when it sends none; fixed, in either interface language.
constexpr const char* LOGIN_FAILED = "登录失败";
constexpr size_t REASON_CHARS = 200;
// A stage line is a short JSON object (a code and two addresses); a longer line is no stage line.
// Its bytes are dropped as they come, so an unended line neither fills memory nor is searched
// again at every read.
constexpr size_t MAX_STAGE_LINE = 64 * 1024;

// A missing member and one that is not text both come back empty.
std::string string_member(const json& obj, const char* name) {
  const auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first `n` characters of a UTF-8 text.
std::string first_chars(std::string_view text, size_t n) {
  // Steps by the length the lead byte announces, so a character is not cut in half: for "登录" and n
  // = 1, i goes from 0 to 3. A stray byte counts as one character, and the min keeps a sequence
  // cut short at the end within bounds.
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 1;
    i += std::min(len, text.size() - i);
    ++count;
  }
  return std::string(text.substr(0, i));
}

}  // namespace

std::optional<StatusAnswer> parse_status(std::string_view text) {
  const json doc = data::json_read::parse_value(text);
  if (doc.is_discarded()) return std::nullopt;
  // The order matters: operator[] on a const json needs the key to exist. {"logged_in": "true"}
  // holds text, not a boolean, so it reads as signed out, as does a valid document that is not an
  // object.
  const bool signed_in = doc.is_object() && doc.contains("logged_in") &&
                         doc["logged_in"].is_boolean() && doc["logged_in"].get<bool>();
  if (!signed_in) return StatusAnswer{};
  AuthStatus status{.email = string_member(doc, "email")};
  if (const auto it = doc.find("plan"); it != doc.end() && it->is_string())
    status.plan = it->get<std::string>();
  if (const auto it = doc.find("available"); it != doc.end() && it->is_number())
    status.available = it->get<double>();
  return StatusAnswer{true, std::move(status)};
}

std::optional<StatusAnswer> status_from(const std::vector<std::string>& args) {
  const auto out = engine::engine_cmd_capture(args);
  if (!out) return std::nullopt;
  return parse_status(*out);
}

std::optional<i18n::Message> logout() {
  auto done = engine::engine_run({"auth", "logout"});
  if (done) return std::nullopt;
  return done.error();
}

std::optional<LoginEvent> parse_login_line(std::string_view line) {
  const std::string_view trimmed = dessaro_core::text::trim(line);
  if (trimmed.empty()) return std::nullopt;
  const json doc = data::json_read::parse_value(trimmed);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto stage = doc.find("stage");
  // An object without a textual stage may still be the engine's error envelope; its message
  // becomes an Error event, which read_login_stream counts as a result.
  if (stage == doc.end() || !stage->is_string()) {
    if (auto msg = download_events::envelope_message(trimmed))
      return LoginEvent{.kind = LoginEvent::Kind::Error,
                        .message = i18n::Message::verbatim(std::move(*msg))};
    return std::nullopt;
  }
  const auto& name = stage->get_ref<const std::string&>();
  if (name == "done") return LoginEvent{.kind = LoginEvent::Kind::Done};
  if (name == "error") {
    const auto msg = doc.find("message");
    std::string text =
        msg != doc.end() && msg->is_string() ? msg->get<std::string>() : std::string(LOGIN_FAILED);
    return LoginEvent{.kind = LoginEvent::Kind::Error,
                      .message = i18n::Message::verbatim(std::move(text))};
  }
  // An unknown stage is skipped rather than treated as a failure, so the sign-in goes on.
  if (name != "pending") return std::nullopt;
  LoginEvent ev{.kind = LoginEvent::Kind::Pending,
                .user_code = string_member(doc, "user_code"),
                .verification_uri = string_member(doc, "verification_uri")};
  // The plain address stands in only when the key is absent; a value that is present but not text
  // leaves the field empty.
  ev.verification_uri_complete = doc.contains("verification_uri_complete")
                                     ? string_member(doc, "verification_uri_complete")
                                     : ev.verification_uri;
  return ev;
}

i18n::Message abnormal_end_message(std::string_view log_text) {
  std::optional<std::string> reason;
  // A log that is not valid UTF-8 gives no reason and ends in the plain interrupted message.
  if (dessaro_core::text::valid_utf8(log_text)) {
    reason = engine::panic_message(log_text);
    if (!reason) {
      // Each non-blank line overwrites the one before, so the last one wins.
      for (const std::string_view l : dessaro_core::text::split_cr_lf(log_text)) {
        const std::string_view t = dessaro_core::text::trim(l);
        if (!t.empty()) reason = std::string(t);
      }
    }
  }
  if (!reason || reason->empty()) return i18n::Message::tr("login.device.interrupted");
  return i18n::Message::trf("login.device.crashed",
                            {{"reason", first_chars(*reason, REASON_CHARS)}});
}

std::filesystem::path login_log_path() { return kelvarn_common::log::logs_dir() / "login.log"; }

std::expected<Child, std::error_code> spawn_device_login() {
  const auto path = login_log_path();
  (void)dessaro_log::diag::make_logs_dir(path.parent_path());
  // Never a blocking open: a FIFO under the name would hold the sign-in (and the thread that
  // starts it) until a reader came. Only a regular file takes the child's standard error.
  auto opened =
      dessaro_core::fd_io::open_regular_for_writing(path, O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (!opened) return std::unexpected(opened.error());
  UniqueFd log = std::move(*opened);
  // A log left by an older build may carry wider permissions; the code shown on screen is
  // nobody else's business.
  (void)::fchmod(log.get(), 0600);
  auto command = engine::engine_cli_command();
  command.args({"auth", "login", "--device", "--json"})
      .stdin_mode(Stdio::Null)
      .stdout_mode(Stdio::Piped)
      .stderr_file(std::move(log));
  return vestral_desktop::tied_child::spawn_tied(command);
}

void read_login_stream(UniqueFd out, const std::filesystem::path& log,
                       const std::function<void(LoginEvent)>& send) {
  bool result = false;
  std::string pending;
  char buf[8192];
  bool ok = true;
  bool overlong = false;  // the line being read ran past MAX_STAGE_LINE
  auto take_line = [&](std::string_view line) {
    // With full 8192-byte reads, a 100000-byte line passes the limit at the ninth read (73728
    // bytes): the loop below clears pending and sets overlong. The remaining 26272 bytes then
    // arrive here as a short line, and the exchange drops them and resets the flag for the next
    // line. The size check catches a long line whose newline came in the same read that passed the
    // limit.
    if (std::exchange(overlong, false) || line.size() > MAX_STAGE_LINE) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!dessaro_core::text::valid_utf8(line)) {
      // Stops both loops below; the log then supplies the closing Error unless a result was
      // already sent.
      ok = false;
      return;
    }
    if (auto ev = parse_login_line(line)) {
      if (ev->kind != LoginEvent::Kind::Pending) result = true;
      send(std::move(*ev));
    }
  };
  while (ok) {
    const ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of stream and read errors other than EINTR are handled alike.
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; ok && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      take_line(std::string_view(pending).substr(start, nl - start));
    // Erased only after the loop, because the line views point into pending; what stays is the
    // unfinished line.
    pending.erase(0, start);
    if (pending.size() > MAX_STAGE_LINE) {
      pending.clear();
      overlong = true;
    }
  }
  // A last line without a newline still counts, so a final stage is not lost.
  if (ok && !pending.empty()) take_line(pending);
  // Closed before the log is read, so after an early stop a child still writing gets a broken pipe
  // instead of blocking on a full one.
  out.reset();
  if (result) return;
  send(LoginEvent{.kind = LoginEvent::Kind::Error,
                  .message = abnormal_end_message(dessaro_core::read_private(log).value_or(""))});
}

}  // namespace serve::auth
