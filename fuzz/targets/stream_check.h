// Streamed replies read whole and read in two pieces cut anywhere must give the same events.
#pragma once

#include <vector>

#include "fuzz.h"
#include "serve/chat_calls.h"

namespace fuzz {

// The events a reader of type Reader sends for `body` fed in the given pieces.
template <class Reader>
std::vector<serve::chat::StreamEvent> stream_events(std::vector<std::string_view> pieces) {
  auto [tx, rx] = dessaro_core::chan::channel<serve::chat::StreamEvent>();
  {
    Reader reader(tx);
    for (const std::string_view piece : pieces)
      if (!reader.feed(piece)) break;
    reader.finish(true);
  }
  std::vector<serve::chat::StreamEvent> out;
  while (auto ev = rx.try_recv()) out.push_back(std::move(*ev));
  return out;
}

template <class Reader>
void check_stream(std::string_view bytes) {
  const auto [cut_byte, body] = take_byte(bytes);
  const size_t cut = body.empty() ? 0 : cut_byte * body.size() / 256;
  const auto whole = stream_events<Reader>({body});
  const auto pieces = stream_events<Reader>({body.substr(0, cut), body.substr(cut)});
  expect(whole == pieces, "a reply read in pieces gives the events of the whole");
  expect(!whole.empty(), "a reply always ends with an event");
}

}  // namespace fuzz
