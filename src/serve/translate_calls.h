// The streamed translation request to the engine's local endpoint (POST /v1/translate) and the
// choice of the languages it carries. `translate_stream` blocks on a thread of its own and hands
// every outcome to the UI as chat stream events; the translation feature starts it per run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "serve/chat_calls.h"

namespace serve::translate {

using chat::EventSender;

// The request body with its keys in the engine's order: "model", "text", "target", "stream",
// then "source" only when one is given. The text goes exactly as typed.
nlohmann::ordered_json translate_body(const std::string& model, const std::string& text,
                                      const std::string& target,
                                      const std::optional<std::string>& source);

struct RequestLangs {
  std::string target;
  std::optional<std::string> source;
  bool operator==(const RequestLangs&) const = default;
};

// A model with a language list gets the pair as chosen; one without decides from the text alone
// ("en" when ideographs dominate, else "zh") and never sends a source.
RequestLangs request_langs(bool has_language_list, const std::string& target,
                           const std::optional<std::string>& source, std::string_view text);

// Posts one text and sends Token, Done or Error events; after Done or Error nothing more.
void translate_stream(const std::string& model, const std::string& text, const std::string& target,
                      const std::optional<std::string>& source, EventSender tx);
// The same against another endpoint (tests).
void translate_stream_to(const chat::Target& target, const nlohmann::ordered_json& body,
                         EventSender tx);

// The read loop of a translation reply: one event per data line as soon as it is complete. Feed
// the body as it arrives, then call finish() once.
class TranslateReader {
 public:
  explicit TranslateReader(const EventSender& tx) : tx_(tx) {}
  // False once nothing more is wanted: "done", an error event, a line that is not UTF-8, or a
  // receiver that went away.
  bool feed(std::string_view bytes);
  // After the body: sends the closing error when neither "done" nor an error ended the reply.
  void finish(bool body_complete);

 private:
  enum class Phase { Reading, Ended, Broken };
  void handle_line(std::string_view line);
  bool send(chat::StreamEvent ev);

  const EventSender& tx_;
  std::string partial_;
  Phase phase_ = Phase::Reading;
  bool got_text_ = false;
};

}  // namespace serve::translate
