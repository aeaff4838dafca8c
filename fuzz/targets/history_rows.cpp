// Stored history rows, written by the engine as well as by the client: each NUL-separated piece is
// one message's meta text (the first byte of a piece picks its role and whether it has text),
// rebuilt into a conversation pane with its citations, compression marks and media placeholders,
// and written back out. The whole input is also the reply of a session's export.
#include <string>

#include "app/convo/export.h"
#include "app/convo/history.h"
#include "fuzz.h"
#include "history/store_rows.h"

FUZZ_TARGET(history_rows) {
  namespace rows = kelvarn_history::store::rows;
  kelvarn_history::SessionDetail detail;
  detail.meta = rows::parse_meta(bytes);
  (void)rows::json_str(detail.meta);
  std::string_view rest = bytes;
  while (!rest.empty() && detail.messages.size() < 64) {
    const auto [piece, after] = fuzz::split_nul(rest);
    rest = after;
    const auto [pick, meta] = fuzz::take_byte(piece);
    kelvarn_history::Message message;
    message.role = pick & 1 ? kelvarn_history::Role::Assistant : kelvarn_history::Role::User;
    kelvarn_history::Artifact text;
    if (!(pick & 2)) text.content = "words";
    text.meta = rows::parse_meta(meta);
    (void)rows::json_str(text.meta);
    message.artifacts.push_back(std::move(text));
    detail.messages.push_back(std::move(message));
  }
  namespace history = vestral_desktop::history;
  const auto convo = history::detail_to_convo(detail);
  for (const auto& [at, cited] : convo.cites) {
    fuzz::expect(at < convo.messages.size(), "a citation belongs to a message");
    (void)data::kb_cite::to_json(cited).dump();
  }
  (void)history::detail_compressed(detail);
  (void)history::detail_images(detail);
  (void)vestral_desktop::convo_export::exported_path(bytes);
}
