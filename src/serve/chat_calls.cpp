/*
 * Sends a chat request to the engine's HTTP endpoint and turns the streamed answer into events for
 * an EventSender. The request body is built from the turns, posted, and the arriving bytes go
 * through SseReader: feed splits them into lines, handle_line decodes a line, and handle_pieces
 * sends the text. Common chunks take a light SAX pass, while chunks with special keys are read as
 * whole documents. The reader's phase decides whether reading goes on, and finish must run once
 * after the stream to send the closing event. A request that fails before streaming is answered
 * with one Error, without finish.
 */
#include "serve/chat_calls.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "data/json_read.h"
#include "serve/endpoint.h"
#include "serve/http_get.h"
#include "support/text.h"
#include "texts/engine_errors.h"
#include "texts/i18n.h"
#include "texts/warning.h"

namespace serve::chat {

namespace jr = data::json_read;
namespace txt = dessaro_core::text;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// The note the pane appends after a partial answer, and the note that is the whole turn.
const std::string NOTE_MARKER = "\n\n" + std::string(i18n::WARNING_PREFIX);
constexpr std::string_view NOTE_ONLY = i18n::WARNING_PREFIX;

// The four hexadecimal digits at `at`, when there are four.
std::optional<unsigned> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + unsigned(d);
  }
  return v;
}

// UTF-16 writes a character above U+FFFF as a high half directly followed by a low half; either
// one alone, or the two in the wrong order, is no character.
bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The payload with every "\u" escape of a surrogate that has no partner (a lone half, or a pair
// an engine split between two chunks) written as U+FFFD: the JSON reader refuses the whole chunk
// for one; none when there is no such escape.
std::optional<std::string> lone_surrogates_replaced(std::string_view payload) {
  // `copied` marks how far the payload has been written to `out`. Text is copied only when a
  // replacement is made, so a payload without lone halves costs a scan and no allocation.
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = payload.find('\\'); i != std::string_view::npos; i = payload.find('\\', i)) {
    if (i + 1 >= payload.size()) break;
    const auto u = payload[i + 1] == 'u' ? hex4(payload, i + 2) : std::nullopt;
    if (!u) {
      i += 2;  // any other escape, "\\" included
      continue;
    }
    if (is_high(*u) && i + 7 < payload.size() && payload[i + 6] == '\\' && payload[i + 7] == 'u') {
      if (const auto lo = hex4(payload, i + 8); lo && is_low(*lo)) {
        i += 12;  // a whole pair
        continue;
      }
    }
    if (is_high(*u) || is_low(*u)) {
      out.append(payload.substr(copied, i - copied)).append("\\ufffd");
      copied = i + 6;
    }
    i += 6;
  }
  // Zero means nothing was replaced, since any replacement sets `copied` to at least 6.
  if (copied == 0) return std::nullopt;
  out.append(payload.substr(copied));
  return out;
}

// choices[0][key] of a chunk, when every step is there.
const json* choice0(const json& chunk, std::string_view key) {
  const json* choices = jr::member(chunk, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  return jr::member((*choices)[0], key);
}

// A non-empty string at choices[0].delta[key].
std::string_view delta_piece(const json& chunk, std::string_view key) {
  const json* delta = choice0(chunk, "delta");
  if (!delta) return {};
  const json* piece = jr::member(*delta, key);
  if (!piece || !piece->is_string()) return {};
  return piece->get_ref<const std::string&>();
}

// The top-level keys handle_chunk reads besides "model" and "choices": a chunk with any of them
// (the last one, an error, progress) is read as a whole document.
constexpr std::array<std::string_view, 8> DOCUMENT_KEYS = {"error",
                                                           "timings",
                                                           "kb",
                                                           "x_video",
                                                           "x_kb_progress",
                                                           "x_prefill_progress",
                                                           "x_context_compressing",
                                                           "x_context_compressed"};

// What handle_chunk takes from a chunk that holds none of DOCUMENT_KEYS.
struct CommonChunk {
  std::optional<std::string> model;          // a string "model"
  std::optional<std::string> finish_reason;  // a string choices[0].finish_reason
  std::string reasoning;                     // choices[0].delta.reasoning_content, "" for none
  std::string content;                       // choices[0].delta.content, "" for none
};

// The library's SAX events of one chunk, keeping only what CommonChunk holds. It reads values the
// way the document does: where a key repeats, the last value decides (the document keeps the last
// one written), and a value of the wrong type counts as missing. Every event but parse_error goes
// on, so the verdict on the bytes is the library's alone.
class CommonChunkPass {
 public:
  CommonChunk chunk;
  bool document_key = false;  // one of DOCUMENT_KEYS at the top

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool binary(json::binary_t&) { return scalar(); }
  // value_slot must run for every string, wanted or not, because it uses up the pending key and
  // clears what a repeated key replaces. The library lets a handler move from the string it
  // passes.
  bool string(json::string_t& s) {
    if (std::string* field = text_field(value_slot())) *field = std::move(s);
    return true;
  }
  // Only an object in the right place gets a role. An object where text is expected, such as
  // "content": {}, opens as Other, so its keys are ignored and the field stays cleared.
  bool start_object(std::size_t) {
    const Slot slot = value_slot();
    open(slot == Slot::Root      ? Role::Root
         : slot == Slot::Choice0 ? Role::Choice0
         : slot == Slot::Delta   ? Role::Delta
                                 : Role::Other);
    return true;
  }
  bool start_array(std::size_t) {
    open(value_slot() == Slot::Choices ? Role::Choices : Role::Other);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // A key only notes what its value will be; the next value event takes that note. Names count
  // only in their own container, so a "content" inside some other object is not mistaken for the
  // answer's text.
  bool key(json::string_t& k) {
    switch (top()) {
      case Role::Root:
        if (k == "model")
          pending_ = Slot::Model;
        else if (k == "choices")
          pending_ = Slot::Choices;
        else if (std::ranges::find(DOCUMENT_KEYS, k) != DOCUMENT_KEYS.end())
          document_key = true;
        break;
      case Role::Choice0:
        if (k == "finish_reason")
          pending_ = Slot::FinishReason;
        else if (k == "delta")
          pending_ = Slot::Delta;
        break;
      case Role::Delta:
        if (k == "content")
          pending_ = Slot::Content;
        else if (k == "reasoning_content")
          pending_ = Slot::Reasoning;
        break;
      case Role::Choices:
      case Role::Other:
        break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // What a value is: the chunk itself, one of the values CommonChunk takes, a container on the
  // way to them, or none of these.
  enum class Slot { None, Root, Model, Choices, Choice0, FinishReason, Delta, Content, Reasoning };
  // The containers that hold such values, by the depth they open at (1 to 4); any other is Other.
  enum class Role { Root, Choices, Choice0, Delta, Other };

  // Needs depth_ of at least 1, since it reads the entry before it. value_slot handles depth 0
  // first, and a key can only come inside an object. Containers below the fourth level are not
  // stored and count as Other.
  Role top() const { return depth_ <= roles_.size() ? roles_[depth_ - 1] : Role::Other; }

  // The slot of the value that starts now. A value in a slot replaces all that an earlier value
  // in the same slot gave, as a repeated key does in the document.
  Slot value_slot() {
    if (depth_ == 0) return Slot::Root;
    Slot slot = Slot::None;
    switch (top()) {
      case Role::Choices:
        // Only the first element of "choices" is taken, whatever its type: if it is a number, a
        // later object does not move up into its place.
        slot = choice0_seen_ ? Slot::None : Slot::Choice0;
        choice0_seen_ = true;
        break;
      case Role::Other:
        break;
      default:
        // Taking the pending slot also empties it, so one key serves one value and the next key
        // starts from None.
        slot = std::exchange(pending_, Slot::None);
        break;
    }
    switch (slot) {
      case Slot::Model:
        chunk.model.reset();
        break;
      // A repeated "choices" drops everything found in the earlier one and lets its own first
      // element count again. Without this the result would mix two arrays, where the document
      // keeps only the last.
      case Slot::Choices:
        chunk.finish_reason.reset();
        chunk.reasoning.clear();
        chunk.content.clear();
        choice0_seen_ = false;
        break;
      case Slot::FinishReason:
        chunk.finish_reason.reset();
        break;
      // A second "delta" replaces the first as a whole: {"content":"a"} followed by
      // {"reasoning_content":"b"} leaves no content. The finish reason sits beside delta and is
      // kept.
      case Slot::Delta:
        chunk.reasoning.clear();
        chunk.content.clear();
        break;
      case Slot::Content:
        chunk.content.clear();
        break;
      case Slot::Reasoning:
        chunk.reasoning.clear();
        break;
      default:
        break;
    }
    return slot;
  }

  // The optional fields are created here, only for a string, so a "model" of null or 5 stays
  // absent rather than becoming an empty string.
  std::string* text_field(Slot slot) {
    switch (slot) {
      case Slot::Model:
        return &chunk.model.emplace();
      case Slot::FinishReason:
        return &chunk.finish_reason.emplace();
      case Slot::Reasoning:
        return &chunk.reasoning;
      case Slot::Content:
        return &chunk.content;
      default:
        return nullptr;
    }
  }

  // A number, boolean or null is never stored, but it still has to pass through value_slot to use
  // up its key and clear an earlier text.
  bool scalar() {
    value_slot();
    return true;
  }
  // The depth is counted past the end of roles_ as well, so that each close matches its open and
  // the outer roles are right again on the way back up.
  void open(Role role) {
    if (depth_ < roles_.size()) roles_[depth_] = role;
    ++depth_;
  }
  bool close() {
    --depth_;
    return true;
  }

  // Four entries suffice because the deepest wanted container, delta, opens at level 4.
  std::array<Role, 4> roles_{};
  std::size_t depth_ = 0;
  Slot pending_ = Slot::None;
  bool choice0_seen_ = false;
};

struct CodeText {
  std::string_view code;
  std::string_view key;
};
// Looked up before the general command-line error texts, so an entry here gives a code its chat
// wording even if the general table knows it too.
constexpr std::array<CodeText, 11> CODE_TEXTS = {{
    {"model_held", "chat.err.model_held"},
    {"swap_paused", "chat.err.swap_paused"},
    {"kb_too_large", "chat.kb.err.too_large"},
    {"kb_cancelled", "chat.kb.err.cancelled"},
    {"input_too_large", "chat.err.too_long"},
    {"kb_digest_needed", "chat.kb.err.digest_needed"},
    {"kb_too_many_calls", "chat.kb.err.too_many_calls"},
    {"unsupported_platform", "cap.vision.video_mac_only"},
    {"model_download_blocked", "chat.err.download_blocked"},
    {"video_unsupported_model", "cap.vision.err.unsupported_model"},
    {"video_unsupported_platform", "cap.vision.video_mac_only"},
}};

// Asks the engine's health once more to tell two cases apart: one that still answers was too slow,
// one that does not is unreachable. The probe can add up to 3 seconds before the error is shown.
i18n::Message failed_transport_text(const std::string& base) {
  return i18n::Message::tr(status::health_within_at(base, 3s) ? "serve.err.slow"
                                                              : "serve.err.unreachable");
}

}  // namespace

// ---- Messages and errors ----

std::string_view assistant_content(std::string_view text) {
  if (const size_t at = text.rfind(NOTE_MARKER); at != std::string_view::npos)
    return text.substr(0, at);
  if (text.starts_with(NOTE_ONLY)) return {};
  return text;
}

// Only assistant turns are stripped; a user's text is sent unchanged even if it contains the
// marker. A turn that was just a note stays in the list with empty content, so the order of roles
// is kept.
ordered_json chat_messages(const std::optional<std::string>& system, std::span<const Turn> turns) {
  ordered_json out = ordered_json::array();
  if (system) out.push_back(ordered_json{{"role", "system"}, {"content", *system}});
  for (const Turn& t : turns) {
    ordered_json m;
    m["role"] = t.is_user ? "user" : "assistant";
    m["content"] = t.is_user ? t.text : std::string(assistant_content(t.text));
    out.push_back(std::move(m));
  }
  return out;
}

// An "error" without a string "message" counts as no error here, and the chunk is then read like
// any other.
std::optional<i18n::Message> stream_error_text(const json& chunk) {
  const json* err = jr::member(chunk, "error");
  if (!err) return std::nullopt;
  auto message = jr::str(*err, "message");
  if (!message) return std::nullopt;
  return chat_error_text(jr::str(*err, "code"), i18n::Message::verbatim(std::move(*message)));
}

// The chat texts come first, then the command-line ones; with no code or an unknown code the
// engine's own message is shown.
i18n::Message chat_error_text(std::optional<std::string> code, i18n::Message message) {
  if (!code) return message;
  for (const auto& [c, key] : CODE_TEXTS)
    if (c == *code) return i18n::Message::tr(std::string(key));
  if (const auto key = vestral_desktop::cli_errors::error_key(*code))
    return i18n::Message::tr(std::string(*key));
  return message;
}

// ---- Requests ----

ordered_json chat_body(const std::string& model, const std::optional<std::string>& system,
                       std::span<const Turn> turns, std::uint64_t max_tokens,
                       const std::optional<ordered_json>& kb) {
  ordered_json body;
  body["model"] = model;
  body["messages"] = chat_messages(system, turns);
  body["stream"] = true;
  if (kb) body["kb"] = *kb;
  if (max_tokens > 0) body["max_tokens"] = max_tokens;
  return body;
}

void chat_stream_kb(const std::string& model, const std::optional<std::string>& system,
                    std::vector<Turn> turns, std::uint64_t max_tokens,
                    std::optional<ordered_json> kb, EventSender tx) {
  stream_chat_body(chat_body(model, system, turns, max_tokens, kb), std::move(tx));
}

void chat_stream(const std::string& model, const std::optional<std::string>& system,
                 std::vector<Turn> turns, std::uint64_t max_tokens, EventSender tx) {
  stream_chat_body(chat_body(model, system, turns, max_tokens, std::nullopt), std::move(tx));
}

Target engine_target() { return {endpoint_base(), auth_header(), {}}; }

void stream_chat_body(const ordered_json& body, EventSender tx) {
  stream_chat_body_to(engine_target(), body, std::move(tx));
}

// Blocks until the stream ends. Each path ends in one closing step: a failed transport or an error
// status sends its Error here, and a streamed reply leaves the last word to reader.finish.
void stream_chat_body_to(const Target& target, const ordered_json& body, EventSender tx) {
  SseReader reader(tx);
  const auto outcome = http::post_streamed(
      target.base + "/v1/chat/completions", {"Authorization: " + target.authorization},
      body.dump(-1, ' ', false, json::error_handler_t::replace), target.limits,
      [&](std::string_view bytes) { return reader.feed(bytes); });
  switch (outcome.kind) {
    case http::StreamOutcome::Kind::TransportFailed:
      // A client error has a text of its own and is shown as it is; only without one is the engine
      // probed for a reason.
      if (!outcome.client_error.empty()) {
        tx.send(Error{i18n::Message::verbatim(outcome.client_error)});
        return;
      }
      tx.send(Error{failed_transport_text(target.base)});
      return;
    case http::StreamOutcome::Kind::ErrorStatus: {
      auto [code, message] = error_body(static_cast<uint16_t>(outcome.status), outcome.error_body);
      tx.send(Error{chat_error_text(std::move(code), std::move(message))});
      return;
    }
    case http::StreamOutcome::Kind::Streamed:
      reader.finish(outcome.body_complete);
      return;
  }
}

bool chat_kb_supported() { return chat_kb_supported_at(endpoint_base(), auth_header()); }

// Any doubt counts as no support: no reply within 3 seconds, a status outside 200 to 299,
// unreadable JSON, or a flag that is missing or not true.
bool chat_kb_supported_at(const std::string& base, const std::string& authorization) {
  const auto reply = http::get(base + "/v1/abilities", 3s, {"Authorization: " + authorization});
  if (!reply || reply->status < 200 || reply->status >= 300) return false;
  const auto doc = jr::parse(reply->body);
  return doc && jr::flag(*doc, "chat_kb") == true;
}

// ---- The read loop ----

bool SseReader::feed(std::string_view bytes) {
  const bool bounded = http::feed_lines(
      partial_, bytes, [this] { return phase_ == Phase::Reading; },
      [this](std::string_view line) { handle_line(line); });
  // Set after the lines were handled and whatever they did to the phase, so a failed feed_lines
  // ends in the error branch of finish.
  if (!bounded) phase_ = Phase::Broken;
  return phase_ == Phase::Reading;
}

// Sends the closing event: Done after [DONE], an Error when the stream ended without it, and
// nothing when the phase is Stopped. It leaves the phase Stopped, so a second call sends nothing.
void SseReader::finish(bool body_complete) {
  // A complete body may end without a final newline, so a last `data: [DONE]` can still sit in
  // partial_. A body that was cut off is not treated this way, as its last line may be half a
  // chunk.
  if (phase_ == Phase::Reading && body_complete && !partial_.empty()) {
    const std::string line = std::exchange(partial_, {});
    handle_line(line);
  }
  switch (phase_) {
    case Phase::SawDone:
      // Delivery no longer matters here: the reply is over either way.
      if (in_reasoning_) tx_.send(Token{"</think>\n"});
      // A finish reason of "length" is passed on as true in Done's first field; any other reason,
      // or none, gives false.
      tx_.send(Done{finish_reason_ == "length", std::move(model_), std::move(timings_),
                    std::move(kb_), video_frames_});
      break;
    case Phase::Reading:
    case Phase::Broken:
      // The wording depends on whether any text arrived: a partial answer was interrupted, while
      // an empty one counts as too slow.
      tx_.send(Error{i18n::Message::tr(got_token_ ? "serve.err.interrupted" : "serve.err.slow")});
      break;
    case Phase::Stopped:
      break;
  }
  phase_ = Phase::Stopped;
}

// A refused event means nobody takes the answer any more. The phase then goes to Stopped, so feed
// ends the reading and finish stays silent; callers must return at once on false.
bool SseReader::send(StreamEvent ev) {
  if (tx_.send(std::move(ev))) return true;
  phase_ = Phase::Stopped;
  return false;
}

void SseReader::handle_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Blank lines, comments and other SSE fields are dropped here; only "data:" lines carry chunks.
  if (line.size() < 5 || !line.starts_with("data:")) return;
  // `decoded` and `paired` hold the text that `line` and `payload` may point into from here on, so
  // both must live until the chunk has been handled.
  std::string decoded;
  if (!txt::valid_utf8(line)) {
    decoded = txt::utf8_lossy(line);
    line = decoded;
  }
  std::string_view payload = txt::trim(line.substr(5));
  if (payload == "[DONE]") {
    phase_ = Phase::SawDone;
    return;
  }
  const std::optional<std::string> paired = lone_surrogates_replaced(payload);
  if (paired) payload = *paired;
  if (chunks_ == Chunks::Common) {
    CommonChunkPass pass;
    // A payload that is not valid JSON is skipped and the stream goes on; one bad chunk does not
    // end the answer.
    if (!jr::sax_parse(payload, pass)) return;
    // When a document key was seen, the pass's findings are thrown away and the payload is parsed
    // again in full, so no text is sent twice.
    if (!pass.document_key) {
      CommonChunk& c = pass.chunk;
      // The first model name stays, while a later finish reason replaces an earlier one;
      // handle_chunk keeps the same rules, and the two paths must agree.
      if (!model_) model_ = std::move(c.model);
      if (c.finish_reason) finish_reason_ = std::move(c.finish_reason);
      handle_pieces(c.reasoning, c.content);
      return;
    }
  }
  const auto chunk = jr::parse(payload);
  if (!chunk) return;
  handle_chunk(*chunk);
}

// A key read here besides "model" and "choices[0]" must be one of DOCUMENT_KEYS.
void SseReader::handle_chunk(const json& chunk) {
  // An error ends the reply: the rest of the chunk is ignored, and the Stopped phase keeps finish
  // from sending a second closing event.
  if (auto text = stream_error_text(chunk)) {
    tx_.send(Error{std::move(*text)});
    phase_ = Phase::Stopped;
    return;
  }
  if (!model_) model_ = jr::str(chunk, "model");
  if (const json* reason = choice0(chunk, "finish_reason"); reason && reason->is_string())
    finish_reason_ = reason->get<std::string>();
  // Timings, citations and the frame count are only stored here and go out with Done; a later
  // chunk that has them replaces them, one without them leaves them alone.
  if (auto t = Timings::parse(chunk)) timings_ = std::move(t);
  if (auto kb = data::kb_cite::parse_kb(chunk)) kb_ = std::move(kb);
  if (const json* video = jr::member(chunk, "x_video")) {
    if (auto frames = jr::count(*video, "frames")) video_frames_ = frames;
  }
  if (const json* progress = jr::member(chunk, "x_kb_progress")) {
    if (!send(KbProgress{jr::count(*progress, "files_done").value_or(0),
                         jr::count(*progress, "files_total").value_or(0)}))
      return;
  }
  if (const json* prefill = jr::member(chunk, "x_prefill_progress")) {
    const auto done = jr::count(*prefill, "done");
    const auto total = jr::count(*prefill, "total");
    // Needs both numbers and a total other than 0, so a receiver can divide by it; otherwise the
    // progress is skipped and the rest of the chunk still counts.
    if (done && total && *total != 0 && !send(Prefill{*done, *total})) return;
  }
  if (const json* c = jr::member(chunk, "x_context_compressing"); c && c->is_object()) {
    if (!send(ContextCompressing{})) return;
  }
  if (const json* c = jr::member(chunk, "x_context_compressed"); c && c->is_object()) {
    if (!send(ContextCompressed{})) return;
  }
  handle_pieces(delta_piece(chunk, "reasoning_content"), delta_piece(chunk, "content"));
}

// Marks reasoning with tags inside one stream of text. Reasoning "a", then "b", then content "c"
// goes out as "<think>\na", "b" and "</think>\n\nc". Reasoning that returns after content opens a
// new block.
void SseReader::handle_pieces(std::string_view reasoning, std::string_view content) {
  if (!reasoning.empty()) {
    std::string token =
        in_reasoning_ ? std::string(reasoning) : "<think>\n" + std::string(reasoning);
    // The flags change before the send, so they describe the text already produced; in a chunk
    // with both kinds, the content below then closes the block just opened.
    in_reasoning_ = true;
    got_token_ = true;
    if (!send(Token{std::move(token)})) return;
  }
  if (!content.empty()) {
    std::string token =
        in_reasoning_ ? "</think>\n\n" + std::string(content) : std::string(content);
    in_reasoning_ = false;
    got_token_ = true;
    if (!send(Token{std::move(token)})) return;
  }
}

}  // namespace serve::chat
