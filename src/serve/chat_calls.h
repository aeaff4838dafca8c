// The streamed chat request to the engine's local endpoint and the pieces the conversation
// feature shares with it: the messages array, the error texts, the knowledge-base support
// question and the event type every streamed request (chat, vision, translation, writing) hands
// to the UI over its channel. The request functions block on their own thread and return
// nothing: all they produce is what they send.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/kb_cited.h"
#include "serve/http_stream.h"
#include "support/channel.h"
#include "texts/message.h"
#include "texts/timings.h"

namespace serve::chat {

using data::kb_cite::KbCite;
using data::kb_cite::KbCited;
using Timings = vestral_desktop::timings::Timings;

// ---- Events, in the order the variants are declared ----
struct Token {
  std::string text;
  bool operator==(const Token&) const = default;
};
// The reply ended normally; always the last event of such a reply.
struct Done {
  bool truncated = false;  // the last finish reason was "length"
  std::optional<std::string> model;
  std::optional<Timings> timings;
  std::optional<KbCited> kb;
  std::optional<std::uint64_t> video_frames;
  bool operator==(const Done&) const = default;
};
// A failure as a message, worded when it is shown (a known code's text key, or the engine's own
// words as they are); always the last event.
struct Error {
  i18n::Message message;
  bool operator==(const Error&) const = default;
};
struct KbProgress {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  bool operator==(const KbProgress&) const = default;
};
struct Prefill {
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // never 0
  bool operator==(const Prefill&) const = default;
};
struct ContextCompressing {
  bool operator==(const ContextCompressing&) const = default;
};
struct ContextCompressed {
  bool operator==(const ContextCompressed&) const = default;
};
using StreamEvent =
    std::variant<Token, Done, Error, KbProgress, Prefill, ContextCompressing, ContextCompressed>;

using EventSender = dessaro_core::chan::Sender<StreamEvent>;
using EventReceiver = dessaro_core::chan::Receiver<StreamEvent>;

// One turn of a conversation.
struct Turn {
  bool is_user = false;
  std::string text;
};

// ---- Messages and errors ----

// What an assistant turn sends back to the engine: the text before the last error note the pane
// appended ("\n\n⚠ "), and nothing at all for a turn that is only a note ("⚠ " at the start),
// so the model never reads our warning as its own words.
std::string_view assistant_content(std::string_view text);

// The "messages" array: the system text first when given (even empty), then one
// {"role", "content"} per turn in order.
nlohmann::ordered_json chat_messages(const std::optional<std::string>& system,
                                     std::span<const Turn> turns);

// The message of an error chunk ({"error": {"message": string, "code"?}}); none for any other
// chunk.
std::optional<i18n::Message> stream_error_text(const nlohmann::json& chunk);

// The message to show for an engine error: a known code's own text, else the engine's message.
i18n::Message chat_error_text(std::optional<std::string> code, i18n::Message message);

// ---- Requests ----

// The body of a chat request: "model", "messages", "stream", then "kb" when given, then
// "max_tokens" when above 0.
nlohmann::ordered_json chat_body(const std::string& model, const std::optional<std::string>& system,
                                 std::span<const Turn> turns, std::uint64_t max_tokens,
                                 const std::optional<nlohmann::ordered_json>& kb);

// The chat and science panes' request (the knowledge-base value is written exactly as given).
void chat_stream_kb(const std::string& model, const std::optional<std::string>& system,
                    std::vector<Turn> turns, std::uint64_t max_tokens,
                    std::optional<nlohmann::ordered_json> kb, EventSender tx);
// The writing feature's request: the same without a knowledge-base value.
void chat_stream(const std::string& model, const std::optional<std::string>& system,
                 std::vector<Turn> turns, std::uint64_t max_tokens, EventSender tx);
// Posts a body its caller built to /v1/chat/completions and streams the reply.
void stream_chat_body(const nlohmann::ordered_json& body, EventSender tx);

// Where a streamed request goes; the functions above use the engine's own endpoint.
struct Target {
  std::string base;  // "http://127.0.0.1:<port>"
  std::string authorization;
  http::StreamLimits limits;
};
Target engine_target();
void stream_chat_body_to(const Target& target, const nlohmann::ordered_json& body, EventSender tx);

// Whether the engine can answer chat from knowledge bases: GET /v1/abilities within 3 s, true
// only for a boolean "chat_kb": true. Blocking; every failure is false.
bool chat_kb_supported();
bool chat_kb_supported_at(const std::string& base, const std::string& authorization);

// ---- The read loop ----

// Turns the bytes of a server-sent-events reply into events on `tx`, one per delta as soon as
// its line is complete. Feed the body as it arrives, then call finish() once.
class SseReader {
 public:
  // How chunks are read. The answer pieces that make up nearly every chunk are read in one pass
  // that builds nothing, any other chunk as a whole document; reading every chunk as a document
  // gives the same events, more slowly, and is there for the comparison of the two.
  enum class Chunks { Common, Documents };
  explicit SseReader(const EventSender& tx, Chunks chunks = Chunks::Common)
      : tx_(tx), chunks_(chunks) {}
  // False once nothing more is wanted: the end marker, an error chunk, a line past its bound, or
  // a receiver that went away. Text that cannot be decoded (bytes that are not UTF-8, a "\u"
  // escape of half a surrogate pair) reads as U+FFFD; the rest of its chunk stays.
  bool feed(std::string_view bytes);
  // After the body: `body_complete` says it reached its regular end (then a last line without a
  // line feed still counts). Sends the closing events.
  void finish(bool body_complete);

 private:
  enum class Phase { Reading, SawDone, Stopped, Broken };
  void handle_line(std::string_view line);
  void handle_chunk(const nlohmann::json& chunk);
  void handle_pieces(std::string_view reasoning, std::string_view content);
  bool send(StreamEvent ev);

  const EventSender& tx_;
  Chunks chunks_;
  std::string partial_;
  Phase phase_ = Phase::Reading;
  std::optional<std::string> model_;
  std::optional<std::string> finish_reason_;
  std::optional<Timings> timings_;
  std::optional<KbCited> kb_;
  std::optional<std::uint64_t> video_frames_;
  bool in_reasoning_ = false;
  bool got_token_ = false;
};

}  // namespace serve::chat
