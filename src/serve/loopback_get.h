// A GET to the local engine over a plain socket (http::get): the health probe and the abilities
// read run moments after every start, and libcurl, with the thirty libraries it brings, would
// then stay mapped for the rest of the run. Loopback only, plain HTTP/1.1, one connection per
// request, the listener checked as every request to the endpoint checks it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/http_get.h"

namespace serve::http {

// The status and body of the reply to a GET of `url` ("http://127.0.0.1:PORT/path", or [::1]
// or localhost) with the whole header lines `headers`, when the whole exchange ends within
// `limit`; nothing on a transport failure, a reply that is no HTTP, a body beyond `max_body`
// bytes, a header line that would break the request's lines, or a listener not found to be this
// user's.
std::optional<Reply> loopback_get(const std::string& url, std::chrono::milliseconds limit,
                                  const std::vector<std::string>& headers = {},
                                  size_t max_body = 1 << 20);

// One HTTP/1.x reply as read off the socket so far: its body has the length its header gives, is
// chunked, or runs to the end of the connection (`at_end`: the peer closed it).
struct Parsed {
  enum class State { More, Whole, Bad } state = State::More;
  Reply reply;  // for Whole
};
Parsed parse_reply(std::string_view raw, bool at_end);

}  // namespace serve::http
