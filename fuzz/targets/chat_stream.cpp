// The streamed chat reply (server-sent events).
#include "stream_check.h"
#include "support/text.h"

namespace {

// Reads every chunk as a whole document: what the reader's one pass over the common chunk must
// match event for event.
struct DocumentReader : serve::chat::SseReader {
  explicit DocumentReader(const serve::chat::EventSender& tx) : SseReader(tx, Chunks::Documents) {}
};

}  // namespace

FUZZ_TARGET(chat_stream) {
  fuzz::check_stream<serve::chat::SseReader>(bytes);
  const auto events = fuzz::stream_events<serve::chat::SseReader>({bytes});
  fuzz::expect(events == fuzz::stream_events<DocumentReader>({bytes}),
               "chunks read in one pass give the events of their documents");
  // Whatever the engine wrote, what reaches the answer is text.
  for (const auto& ev : events)
    if (const auto* token = std::get_if<serve::chat::Token>(&ev))
      fuzz::expect(dessaro_core::text::valid_utf8(token->text), "a token is UTF-8");
}
