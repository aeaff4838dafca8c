// The streamed chat reply (server-sent events).
#include "stream_check.h"
#include "support/text.h"

FUZZ_TARGET(chat_stream) {
  fuzz::check_stream<serve::chat::SseReader>(bytes);
  // Whatever the engine wrote, what reaches the answer is text.
  for (const auto& ev : fuzz::stream_events<serve::chat::SseReader>({bytes}))
    if (const auto* token = std::get_if<serve::chat::Token>(&ev))
      fuzz::expect(dessaro_core::text::valid_utf8(token->text), "a token is UTF-8");
}
