/*
 * Sends a translation request and turns the streamed reply into chat events. translate_stream
 * builds the body and passes it to translate_stream_to, which posts it and feeds the arriving
 * bytes to a TranslateReader. The reader's phase_ carries the state: Reading accepts more lines,
 * Ended means that the final event went out or the receiver is gone, and Broken leaves finish to
 * report the error. For transport failures and error statuses translate_stream_to sends the error
 * itself and does not call finish.
 */
#include "serve/translate_calls.h"

#include <chrono>
#include <utility>

#include "data/json_read.h"
#include "serve/endpoint.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace serve::translate {

namespace jr = data::json_read;
namespace txt = dessaro_core::text;
using chat::Done;
using chat::Error;
using chat::Token;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// A long input is read whole before the first piece comes back, so the wait for data is long.
constexpr http::StreamLimits LIMITS{5000ms, 660000ms};

// Decodes one UTF-8 sequence at `i` (the text is assumed valid; a bad byte counts as itself).
char32_t next_code_point(std::string_view s, size_t& i) {
  // The lead byte gives the length and its low bits start the value: E4 B8 AD gives 4, then 0x138,
  // then 0x4E2D. A sequence cut off by the end of the text counts as one byte, so nothing is read
  // past it and i still advances.
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + size_t(len) > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += size_t(len);
  return cp;
}

}  // namespace

ordered_json translate_body(const std::string& model, const std::string& text,
                            const std::string& target, const std::optional<std::string>& source) {
  ordered_json body;
  body["model"] = model;
  body["text"] = text;
  body["target"] = target;
  body["stream"] = true;
  if (source) body["source"] = *source;
  return body;
}

RequestLangs request_langs(bool has_language_list, const std::string& target,
                           const std::optional<std::string>& source, std::string_view text) {
  if (has_language_list) return {target, source};
  uint64_t ideographs = 0;
  uint64_t letters = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xF900 && c <= 0xFAFF))
      ++ideographs;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      ++letters;
  }
  // One ideograph weighs as much as three Latin letters: 2 ideographs beside 5 letters give 6 >= 5
  // and "en", beside 10 letters "zh". Text with neither, such as digits or an empty string, also
  // gives "zh".
  return {ideographs > 0 && 3 * ideographs >= letters ? "en" : "zh", std::nullopt};
}

void translate_stream(const std::string& model, const std::string& text, const std::string& target,
                      const std::optional<std::string>& source, EventSender tx) {
  translate_stream_to({endpoint_base(), auth_header(), LIMITS},
                      translate_body(model, text, target, source), std::move(tx));
}

void translate_stream_to(const chat::Target& target, const ordered_json& body, EventSender tx) {
  TranslateReader reader(tx);
  // Invalid UTF-8 in the body is replaced while dumping; the default handler would throw instead.
  const auto outcome =
      http::post_streamed(target.base + "/v1/translate", {"Authorization: " + target.authorization},
                          body.dump(-1, ' ', false, json::error_handler_t::replace), target.limits,
                          [&](std::string_view bytes) { return reader.feed(bytes); });
  switch (outcome.kind) {
    case http::StreamOutcome::Kind::TransportFailed:
      if (!outcome.client_error.empty()) {
        tx.send(Error{i18n::Message::verbatim(outcome.client_error)});
        return;
      }
      // Without a client error text, a health check limited to 3 seconds chooses between a slow
      // engine and one that cannot be reached.
      tx.send(Error{i18n::Message::tr(
          status::health_within_at(target.base, 3s) ? "serve.err.slow" : "serve.err.unreachable")});
      return;
    case http::StreamOutcome::Kind::ErrorStatus: {
      // An engine without the route answers 404 whatever its body says.
      if (outcome.status == 404) {
        tx.send(Error{i18n::Message::tr("serve.err.translate_missing")});
        return;
      }
      auto [code, message] = error_body(static_cast<uint16_t>(outcome.status), outcome.error_body);
      tx.send(Error{chat::chat_error_text(std::move(code), std::move(message))});
      return;
    }
    case http::StreamOutcome::Kind::Streamed:
      reader.finish(outcome.body_complete);
      return;
  }
}

bool TranslateReader::feed(std::string_view bytes) {
  const bool bounded = http::feed_lines(
      partial_, bytes, [this] { return phase_ == Phase::Reading; },
      [this](std::string_view line) { handle_line(line); });
  // Broken rather than Ended, so that finish still sends a closing error.
  if (!bounded) phase_ = Phase::Broken;
  return phase_ == Phase::Reading;
}

void TranslateReader::finish(bool body_complete) {
  // A last line without a newline counts only when the body is complete; otherwise it may be cut
  // in the middle.
  if (phase_ == Phase::Reading && body_complete && !partial_.empty()) {
    const std::string line = std::exchange(partial_, {});
    handle_line(line);
  }
  if (phase_ == Phase::Ended) return;
  // The reply ended or broke before "done" or an error: after some text it was cut, before any
  // the engine is still busy reading.
  tx_.send(Error{i18n::Message::tr(got_text_ ? "serve.err.interrupted" : "serve.err.slow")});
  phase_ = Phase::Ended;
}

bool TranslateReader::send(chat::StreamEvent ev) {
  if (tx_.send(std::move(ev))) return true;
  phase_ = Phase::Ended;  // the receiver is gone: nothing more is sent
  return false;
}

void TranslateReader::handle_line(std::string_view line) {
  if (!txt::valid_utf8(line)) {
    phase_ = Phase::Broken;
    return;
  }
  if (line.size() < 5 || !line.starts_with("data:")) return;
  const auto parsed = jr::parse(txt::trim(line.substr(5)));
  if (!parsed || !parsed->is_object()) return;
  const json& chunk = *parsed;
  const auto type = jr::str(chunk, "type");
  if (!type) return;
  if (*type == "delta") {
    auto text = jr::str(chunk, "text");
    if (!text) return;
    // Set even for an empty delta; it makes a later break "interrupted" instead of "slow".
    got_text_ = true;
    send(Token{std::move(*text)});
  } else if (*type == "done") {
    Done done;
    done.model = jr::str(chunk, "model");
    const auto it = chunk.find("truncated");
    // Any value other than a JSON true counts as not truncated; the type test comes first because
    // get would throw on a wrong type.
    done.truncated = it != chunk.end() && it->is_boolean() && it->get<bool>();
    done.timings = vestral_desktop::timings::Timings::parse(chunk);
    if (send(std::move(done))) phase_ = Phase::Ended;
  } else if (*type == "error") {
    // Without an error text from the chunk the phase stays Reading, and later lines are still
    // handled.
    if (auto text = chat::stream_error_text(chunk)) {
      if (send(Error{std::move(*text)})) phase_ = Phase::Ended;
    }
  }
}

}  // namespace serve::translate
