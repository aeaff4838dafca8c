/*
 * Sends audio and other files to the engine as multipart forms and turns the JSON replies into
 * text, words or speaker segments. For a transcription, resplit_transcribe() hands samples to an
 * attempt that builds a WAV and a form, attempt_with() repeats the request while the engine is
 * busy, and parse_success() reads the answer; a TooLarge result travels back up and causes the
 * split. Diarization and multipart_json() post once, without retry or split. The functions that
 * call post() open curl first to report why that failed, since post() itself only returns nothing.
 */
#include "serve/asr_calls.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "audio/wav.h"
#include "data/json_read.h"
#include "serve/curl_lazy.h"
#include "serve/endpoint.h"
#include "serve/listener_owner.h"
#include "support/read_file.h"
#include "support/text.h"

namespace serve::transcribe {

using nlohmann::json;
using subtitle::SpeakerSeg;
using subtitle::WordTs;

namespace {

// Limits one POST, not a whole transcription: each retry and each split part gets a new 300
// seconds.
constexpr std::chrono::seconds TRANSCRIBE_LIMIT{300};
constexpr std::chrono::seconds DIARIZE_LIMIT{2280};
// Counted in samples at the 16 kHz rate that transcribe_pcm_at() gives the WAV. Audio this short
// or shorter is not split.
constexpr size_t ONE_SECOND = 16000;

std::atomic<uint64_t> diarize_seq{0};

// Only Unicode white space (the ideographic space a Chinese keyboard types included).
bool blank(std::string_view s) { return dessaro_core::text::trim(s).empty(); }

void text_field(std::string& out, std::string_view boundary, std::string_view name,
                std::string_view value) {
  // The value goes out raw, so the caller has to choose a boundary that does not occur in it.
  out.append("--").append(boundary).append("\r\n");
  out.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
  out.append(value).append("\r\n");
}

std::string escape_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // A quote or a line break would end the quoted name in the part's header, so a"b.wav goes out as
  // a%22b.wav. A percent sign already in the name stays as it is.
  for (const char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

void file_head(std::string& out, std::string_view boundary, std::string_view file_name) {
  out.append("--").append(boundary).append("\r\n");
  // Ends with the blank line after the part's headers, so the file's bytes must follow directly;
  // closing() supplies the line break after them.
  out.append("Content-Disposition: form-data; name=\"file\"; filename=\"")
      .append(escape_file_name(file_name))
      .append("\"\r\nContent-Type: application/octet-stream\r\n\r\n");
}

std::string closing(std::string_view boundary) {
  return std::string("\r\n--").append(boundary).append("--\r\n");
}

bool holds(std::span<const uint8_t> bytes, std::string_view needle) {
  const auto* b = reinterpret_cast<const char*>(bytes.data());
  return std::string_view(b, bytes.size()).find(needle) != std::string_view::npos;
}

std::string random_boundary() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device rd;
  std::string b = "----OrvalisDesktopBoundary";
  // 24 hex digits of four bits each give 96 random bits.
  for (int i = 0; i < 24; ++i) b += HEX[rd() % 16];
  return b;
}

std::optional<float> number(const json& v) {
  // Integers pass as well, so a start of 2 reads as 2.0. A null or a string gives nothing.
  if (!v.is_number()) return std::nullopt;
  return static_cast<float>(v.get<double>());
}

// A POST whose body goes out as consecutive pieces with an explicit length (no copy, no
// "Expect: 100-continue"). Nothing on a transport failure.
struct Pieces {
  // These are views only: the strings and bytes behind them must live until post() returns.
  std::vector<std::string_view> parts;
  size_t index = 0;
  size_t offset = 0;
};

size_t read_pieces(char* buf, size_t size, size_t count, void* user) {
  auto& p = *static_cast<Pieces*>(user);
  const size_t room = size * count;
  size_t written = 0;
  // Fills the buffer across the borders of the pieces. With pieces of 3 and 5 bytes and room for
  // 6, the first call writes 3 + 3 and stops at index 1, offset 3; the next writes the last 2, and
  // a further one returns 0, the end of the body. An empty piece copies nothing and is stepped
  // over.
  while (written < room && p.index < p.parts.size()) {
    const auto part = p.parts[p.index];
    const size_t n = std::min(room - written, part.size() - p.offset);
    std::copy_n(part.data() + p.offset, n, buf + written);
    written += n;
    p.offset += n;
    if (p.offset == part.size()) {
      ++p.index;
      p.offset = 0;
    }
  }
  return written;
}

size_t append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // curl takes any count other than the one it passed in as a write error and aborts the transfer.
  return size * count;
}

std::optional<Reply> post(const std::string& url, const std::vector<std::string>& headers,
                          std::vector<std::string_view> parts, std::chrono::seconds limit) {
  if (!curl_lazy::open()) return std::nullopt;  // each caller has said why already
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
  if (!curl) return std::nullopt;
  Pieces pieces{std::move(parts)};
  curl_off_t length = 0;
  // Has to equal what read_pieces() will deliver, since curl goes by this total when it sends the
  // body.
  for (const auto p : pieces.parts) length += static_cast<curl_off_t>(p.size());
  Reply reply;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  // No CURLOPT_POSTFIELDS is set, so curl pulls the body from this callback.
  curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, read_pieces);
  curl_easy_setopt(curl.get(), CURLOPT_READDATA, &pieces);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, length);
  // Covers the whole transfer, including connecting and waiting for the reply.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(limit).count()));
  // Keeps curl's timeouts from using signals, as a program with several threads needs.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");  // loopback only
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // A name with nothing after the colon tells curl to drop a header it would add by itself.
  list = curl_slist_append(list, "Expect:");
  // curl keeps the pointer and does not copy the list, so the list must stay alive until the
  // transfer is over.
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(
      list, curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  // A refusal ends the call before the request is performed and looks to the caller like a
  // transport failure.
  if (!listener::guard(curl.get(), url)) return std::nullopt;
  // An HTTP error status is not a failure here: it comes back as a Reply for the caller to judge.
  if (curl_easy_perform(curl.get()) != CURLE_OK) return std::nullopt;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

ErrorBody error_of(const Reply& r) { return error_body(static_cast<uint16_t>(r.status), r.body); }

Attempt parse_success(const std::string& body, bool words) {
  const json reply = data::json_read::parse_value(body);
  // Only "text" is required. When words, incomplete or hotwords_ignored is missing or has the
  // wrong type, it is passed over and the chunk still succeeds.
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("text") ||
      !reply["text"].is_string())
    return i18n::Message::tr("serve.err.bad_response");
  ChunkResult r;
  r.text = reply["text"].get<std::string>();
  if (words && reply.contains("words") && reply["words"].is_array())
    r.words = parse_words(reply["words"]);
  if (auto t = vestral_desktop::timings::Timings::parse(reply)) r.timings.push_back(*t);
  if (const auto inc = reply.find("incomplete"); inc != reply.end() && inc->is_object()) {
    // A missing code gives null, and comparing null or a number with a string is merely false, so
    // an odd reply does not throw. An unknown code leaves r.incomplete at its default.
    const auto code = inc->value("code", json());
    if (code == "repeat_trimmed")
      r.incomplete = Incomplete::RepeatTrimmed;
    else if (code == "output_limit")
      r.incomplete = Incomplete::OutputLimit;
  }
  if (const auto hw = reply.find("hotwords_ignored"); hw != reply.end() && hw->is_object())
    r.hotwords_ignored = hw->value("code", json()) == "hotwords_ignored";
  return r;
}

void real_sleep(std::chrono::seconds s) { std::this_thread::sleep_for(s); }

}  // namespace

Multipart build_multipart(std::string_view model, std::span<const uint8_t> file,
                          std::string_view file_name, bool words, bool punctuate,
                          const std::optional<std::string>& context) {
  // A context of white space alone is left out of the form altogether.
  const bool send_context = context && !blank(*context);
  std::string boundary(BOUNDARY);
  // Looks in the model, the file's bytes and a context that will be sent. BOUNDARY is used unless
  // it occurs in one of them; then random ones are drawn until none clashes, because a boundary
  // inside the data would cut the form at that point.
  const auto clashes = [&](std::string_view b) {
    return model.find(b) != std::string_view::npos || holds(file, b) ||
           (send_context && context->find(b) != std::string::npos);
  };
  while (clashes(boundary)) boundary = random_boundary();

  Multipart m;
  m.body.reserve(file.size() + 512);
  text_field(m.body, boundary, "model", model);
  if (words) {
    text_field(m.body, boundary, "response_format", "verbose_json");
    text_field(m.body, boundary, "timestamp_granularities[]", "word");
  }
  if (punctuate) text_field(m.body, boundary, "punctuate", "true");
  if (send_context) text_field(m.body, boundary, "context", *context);
  file_head(m.body, boundary, file_name);
  m.body.append(reinterpret_cast<const char*>(file.data()), file.size());
  m.body.append(closing(boundary));
  m.content_type = "multipart/form-data; boundary=" + boundary;
  return m;
}

std::vector<WordTs> parse_words(const json& array) {
  std::vector<WordTs> out;
  if (!array.is_array()) return out;
  // A bad entry is skipped alone, so one broken word does not cost the others.
  for (const auto& el : array) {
    if (!el.is_object()) continue;
    const auto w = el.find("word");
    if (w == el.end() || !w->is_string()) continue;
    // A missing time becomes null, for which number() gives nothing.
    const auto start = number(el.value("start", json()));
    const auto end = number(el.value("end", json()));
    if (!start || !end) continue;
    WordTs word{w->get<std::string>(), std::nullopt, *start, *end};
    // An empty surface counts as none, so word.surface stays nullopt.
    if (const auto s = el.find("surface");
        s != el.end() && s->is_string() && !s->get<std::string>().empty())
      word.surface = s->get<std::string>();
    out.push_back(std::move(word));
  }
  return out;
}

std::vector<SpeakerSeg> parse_segments(const json& array) {
  std::vector<SpeakerSeg> out;
  if (!array.is_array()) return out;
  for (const auto& el : array) {
    if (!el.is_object()) continue;
    const auto t = el.find("text");
    if (t == el.end() || !t->is_string()) continue;
    const auto start = number(el.value("start", json()));
    const auto end = number(el.value("end", json()));
    if (!start || !end) continue;
    // A segment without a speaker is kept, with an empty name.
    const auto sp = el.find("speaker");
    out.push_back({sp != el.end() && sp->is_string() ? sp->get<std::string>() : std::string(),
                   t->get<std::string>(), *start, *end});
  }
  return out;
}

Attempt attempt_with(const Sender& send, const Sleeper& sleep, bool words) {
  // Counts the requests sent. The first three 503 replies lead to pauses of 1, 2 and 3 seconds and
  // a fourth gives up, so the pauses add up to 6 seconds at most.
  for (int sends = 1;; ++sends) {
    const auto reply = send();
    // A transport failure ends the attempt at once; only a 503 is repeated.
    if (!reply) return status::request_failed_msg();
    if (reply->status == 503) {
      auto err = error_of(*reply);
      // This one also arrives as a 503 but is returned at once with its own message instead of
      // being repeated.
      if (err.code == "metal_compiler_unavailable") return err.message;
      if (sends == 4) return i18n::Message::tr("serve.err.engine_busy_persistent");
      sleep(std::chrono::seconds(sends));
      continue;
    }
    if (reply->status < 200 || reply->status >= 300) {
      auto err = error_of(*reply);
      // Not a final error: resplit_transcribe() takes TooLarge as the sign to halve the samples.
      if (err.code == "input_too_large") return TooLarge{};
      return err.message;
    }
    return parse_success(reply->body, words);
  }
}

Outcome resplit_transcribe(std::span<const int16_t> samples, int depth,
                           const std::function<Attempt(std::span<const int16_t>)>& attempt) {
  auto first_try = attempt(samples);
  if (auto* r = std::get_if<ChunkResult>(&first_try)) return std::move(*r);
  if (auto* m = std::get_if<i18n::Message>(&first_try)) return std::move(*m);
  // Only TooLarge gets this far; a result or a message has already been returned.
  const size_t n = samples.size();
  // The whole, its halves and its quarters are tried at depths 0, 1 and 2, and a quarter that is
  // still too large ends in this error. A clip of 640000 samples, 40 s, goes down to parts of
  // 160000 samples, 10 s, in at most 1 + 2 + 4 = 7 attempts.
  if (n <= ONE_SECOND || depth > 1) return i18n::Message::tr("serve.err.input_too_large");
  const size_t half = n / 2;
  auto a = resplit_transcribe(samples.first(half), depth + 1, attempt);
  // One failed half fails the whole, and the second half is then not sent.
  if (std::holds_alternative<i18n::Message>(a)) return a;
  auto b = resplit_transcribe(samples.subspan(half), depth + 1, attempt);
  if (std::holds_alternative<i18n::Message>(b)) return b;
  auto& first = std::get<ChunkResult>(a);
  auto& second = std::get<ChunkResult>(b);
  ChunkResult merged;
  merged.text = first.text + "\n" + second.text;
  merged.timings = std::move(first.timings);
  merged.timings.insert(merged.timings.end(), second.timings.begin(), second.timings.end());
  merged.words = std::move(first.words);
  // Times in the second half count from its own start. With half = 320000 the shift is 20 s, so a
  // word at 1.5 s moves to 21.5 s. When a half was split itself, the inner call has already
  // shifted its words, and the shifts add up.
  const float shift = static_cast<float>(half) / 16000.0f;
  for (auto w : second.words) {
    w.start += shift;
    w.end += shift;
    merged.words.push_back(std::move(w));
  }
  // std::max keeps the higher enum value, so the order of Incomplete's values decides which mark
  // survives.
  merged.incomplete = std::max(first.incomplete, second.incomplete);
  merged.hotwords_ignored = first.hotwords_ignored || second.hotwords_ignored;
  return merged;
}

Outcome transcribe_pcm_at(const std::string& base, const std::string& model,
                          std::span<const int16_t> samples, bool words, bool punctuate,
                          const std::optional<std::string>& context, const Sleeper& sleep) {
  if (auto ok = curl_lazy::open(); !ok) return i18n::Message::verbatim(ok.error());
  // Runs once for each part, because every part needs a WAV of its own.
  return resplit_transcribe(samples, 0, [&](std::span<const int16_t> part) -> Attempt {
    auto wav = kelvarn_audio::wav::to_wav(part, 16000);
    if (!wav) return i18n::Message::verbatim(wav.error());
    // Built outside the send lambda, so a retry sends the same bytes again. post() only views
    // body, which therefore has to outlive attempt_with().
    const auto body = build_multipart(model, *wav, "chunk.wav", words, punctuate, context);
    const std::vector<std::string> headers = {"Content-Type: " + body.content_type,
                                              "Authorization: " + auth_header()};
    return attempt_with(
        [&] {
          return post(base + "/v1/audio/transcriptions", headers, {body.body}, TRANSCRIBE_LIMIT);
        },
        sleep, words);
  });
}

Outcome transcribe_pcm(const std::string& model, std::span<const int16_t> samples, bool words,
                       bool punctuate, const std::optional<std::string>& context) {
  return transcribe_pcm_at(endpoint_base(), model, samples, words, punctuate, context, real_sleep);
}

std::string diarize_boundary() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch counts as 0, as a negative count has no place in the unsigned
  // number.
  const auto ns = now.count() < 0
                      ? uint64_t{0}
                      : static_cast<uint64_t>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  // Keeps two calls that read the same clock value apart, across threads too, as the counter is
  // atomic.
  const uint64_t seq = diarize_seq.fetch_add(1);
  // The text is 18 fixed characters and 16 + 8 hex digits, 42 in all plus the terminator. The mask
  // below holds seq to its eight digits.
  char buf[64];
  std::snprintf(buf, sizeof buf, "----OrvalisDiarize%016llx%08llx",
                static_cast<unsigned long long>(ns),
                static_cast<unsigned long long>(seq & 0xffffffffULL));
  return buf;
}

std::variant<std::vector<SpeakerSeg>, i18n::Message> diarize_audio_at(
    const std::string& base, const std::string& model, std::span<const uint8_t> wav,
    const std::string& words_json) {
  if (auto ok = curl_lazy::open(); !ok) return i18n::Message::verbatim(ok.error());
  const auto boundary = diarize_boundary();
  std::string head;
  text_field(head, boundary, "model", model);
  // A words text that contains the boundary would break the form, so it is left out and the
  // request goes without it.
  if (!words_json.empty() && words_json.find(boundary) == std::string::npos)
    text_field(head, boundary, "words", words_json);
  file_head(head, boundary, "audio.wav");
  const auto tail = closing(boundary);
  const std::string_view wav_view(reinterpret_cast<const char*>(wav.data()), wav.size());
  // The length is the same sum post() works out from its pieces, so a piece added to the call
  // below has to be counted here as well.
  const std::vector<std::string> headers = {
      "Content-Type: multipart/form-data; boundary=" + boundary,
      "Content-Length: " + std::to_string(head.size() + wav.size() + tail.size()),
      "Authorization: " + auth_header()};
  // The recording goes out through a view and is not copied into a form string; head, wav and tail
  // all outlive the call.
  const auto reply = post(base + "/v1/diarize", headers, {head, wav_view, tail}, DIARIZE_LIMIT);
  if (!reply) return status::request_failed_msg();
  // Tested before the general error case, which would show the engine's message instead of this
  // one.
  if (reply->status == 413) return i18n::Message::tr("serve.err.diarize_too_large");
  if (reply->status < 200 || reply->status >= 300) return error_of(*reply).message;
  const json body = data::json_read::parse_value(reply->body);
  if (body.is_discarded() || !body.is_object()) return i18n::Message::tr("serve.err.bad_response");
  // A stated reason wins over any segments in the same reply and is shown in the engine's own
  // words.
  if (const auto d = body.find("degraded_reason");
      d != body.end() && d->is_string() && !blank(d->get<std::string>()))
    return i18n::Message::verbatim(d->get<std::string>());
  if (const auto s = body.find("segments"); s != body.end() && s->is_array()) {
    // If all the segments are malformed, the list comes out empty and the checks below decide.
    auto segs = parse_segments(*s);
    if (!segs.empty()) return segs;
  }
  // Speaker turns came back but no usable segments with text, so this is reported as an error and
  // not as an empty result.
  if (const auto s = body.find("speaker_segments"); s != body.end() && s->is_array() && !s->empty())
    return i18n::Message::tr("serve.err.diarize_no_word_ts");
  // With neither kind in the reply, the result is a success that holds no segments.
  return std::vector<SpeakerSeg>{};
}

std::variant<std::vector<SpeakerSeg>, i18n::Message> diarize_audio(const std::string& model,
                                                                   std::span<const uint8_t> wav,
                                                                   const std::string& words_json) {
  return diarize_audio_at(endpoint_base(), model, wav, words_json);
}

std::variant<json, i18n::Message> multipart_json(const std::string& url, const std::string& model,
                                                 const std::string& path,
                                                 std::chrono::seconds limit) {
  if (auto ok = curl_lazy::open(); !ok) return i18n::Message::verbatim(ok.error());
  // A read error comes back as a result: a stream iterator would throw it out of the caller.
  const auto read = dessaro_core::read_bytes(path);
  if (!read) return i18n::Message::trf("serve.err.read_file", {{"e", read.error().message()}});
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(read->data()),
                                       read->size());
  // The engine reads the name as text: one that is no UTF-8 goes as "file".
  const std::string file_name = std::filesystem::path(path).filename().native();
  const bool usable = !file_name.empty() && dessaro_core::text::valid_utf8(file_name);
  const auto body =
      build_multipart(model, bytes, usable ? file_name : "file", false, false, std::nullopt);
  const auto reply =
      post(url, {"Content-Type: " + body.content_type, "Authorization: " + auth_header()},
           {body.body}, limit);
  if (!reply) return status::request_failed_msg();
  if (reply->status < 200 || reply->status >= 300) return error_of(*reply).message;
  json parsed = data::json_read::parse_value(reply->body);
  // Any value that parses is passed on, a bare number or an array included, so the caller has to
  // check the shape.
  if (parsed.is_discarded()) return i18n::Message::tr("serve.err.bad_response");
  return parsed;
}

}  // namespace serve::transcribe
