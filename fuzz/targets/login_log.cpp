// The device sign-in: its stage stream (before the first NUL, grown by repetition) read from an
// open file as from the child's pipe, and login.log (after the NUL) for a stream that ended
// without a result.
#include <vector>

#include "fuzz.h"
#include "serve/auth_calls.h"

FUZZ_TARGET(login_log) {
  namespace auth = serve::auth;
  const auto [stream, log] = fuzz::split_nul(bytes);
  const std::string out = fuzz::amplified(stream);
  fuzz::with_file(log, ".log", [&](const std::string& log_path) {
    fuzz::with_fd(out, [&](int fd) {
      std::vector<auth::LoginEvent> events;
      auth::read_login_stream(dessaro_core::UniqueFd(fd), log_path,
                              [&](auth::LoginEvent ev) { events.push_back(std::move(ev)); });
      fuzz::expect(!events.empty(), "a sign-in stream always ends with an event");
      for (const auto& ev : events) (void)ev.message.to_text();
    });
  });
  (void)auth::abnormal_end_message(log).to_text();
}
