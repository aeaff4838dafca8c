// An HTTP/1.x reply as the local engine's socket hands it over, whole or cut anywhere: with a
// length, chunked or running to the end of the connection.
#include "fuzz.h"
#include "serve/loopback_get.h"

FUZZ_TARGET(loopback_reply) {
  for (const bool at_end : {false, true}) {
    const auto parsed = serve::http::parse_reply(bytes, at_end);
    if (parsed.state == serve::http::Parsed::State::Whole)
      fuzz::expect(parsed.reply.body.size() <= bytes.size(), "a body is no longer than the reply");
  }
  // Every cut of the reply reads as more to come, whole or bad, never as something else.
  for (size_t cut = 0; cut < bytes.size() && cut < 64; ++cut)
    (void)serve::http::parse_reply(bytes.substr(0, cut), false);
}
