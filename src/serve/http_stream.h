// A blocking HTTP POST over libcurl whose success reply is handed over piece by piece as it
// arrives, for the streamed requests to the loopback endpoint. Runs on the request's own thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serve::http {

struct StreamLimits {
  std::chrono::milliseconds connect{5000};
  // The longest wait for data, for the head and for every later piece; a reply that keeps
  // sending may take as long as it likes.
  std::chrono::milliseconds idle{120000};
};

struct StreamOutcome {
  enum class Kind {
    TransportFailed,  // no response head (refused, time-out, broken before the head)
    ErrorStatus,      // status 400 or above; `error_body` holds the whole reply
    Streamed,         // a success head; the body went to the reader
  };
  Kind kind = Kind::TransportFailed;
  long status = 0;
  std::string error_body;
  // Streamed only: the body reached its regular end (false after a read failure, a time-out or
  // when the reader asked to stop).
  bool body_complete = false;
  // TransportFailed before anything was sent: the engine client itself could not be set up (its
  // library could not be opened); the reason, to be shown as it is.
  std::string client_error;
};

// Posts `body` as JSON with the given extra header lines. While the status is a success, every
// piece of the body goes to `on_data`; returning false from it ends the transfer at once.
StreamOutcome post_streamed(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& body, const StreamLimits& limits,
                            const std::function<bool(std::string_view)>& on_data);

// The longest line a streamed reply may send; one event of a reply is far shorter.
inline constexpr size_t MAX_LINE = 8u << 20;

// Cuts a streamed body into LF-ended lines across its pieces: whole lines go to `on_line` while
// `reading()` holds; a tail without its LF waits in `partial` for the next piece. False when a
// line grows past MAX_LINE: the reply is then broken, and what is left of it is not kept.
template <class Reading, class OnLine>
bool feed_lines(std::string& partial, std::string_view bytes, Reading reading, OnLine on_line) {
  while (reading()) {
    const size_t lf = bytes.find('\n');
    if (partial.size() + std::min(lf, bytes.size()) > MAX_LINE) {
      partial.clear();
      return false;
    }
    if (lf == std::string_view::npos) {
      partial.append(bytes);
      return true;
    }
    if (partial.empty()) {
      on_line(bytes.substr(0, lf));
    } else {
      partial.append(bytes.substr(0, lf));
      const std::string line = std::exchange(partial, {});
      on_line(std::string_view(line));
    }
    bytes.remove_prefix(lf + 1);
  }
  return true;
}

}  // namespace serve::http
