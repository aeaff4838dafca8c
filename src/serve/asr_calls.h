// The speech requests to the engine's local endpoint: one chunk transcribed
// (POST /v1/audio/transcriptions), a whole file diarized (POST /v1/diarize) and the generic
// one-file upload that answers JSON. The uploads are hand-built multipart bodies with a fixed field
// order. Everything blocks; callers are background threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "texts/message.h"
#include "texts/timings.h"

namespace subtitle {

// One recognised word (or one subtitle cue); times in seconds from the start of what was sent.
struct WordTs {
  std::string word;
  std::optional<std::string> surface;  // only when the engine sent a non-empty one
  float start = 0;
  float end = 0;
  bool operator==(const WordTs&) const = default;
};

struct SpeakerSeg {
  std::string speaker;  // empty when the engine sent none
  std::string text;
  float start = 0;
  float end = 0;
  bool operator==(const SpeakerSeg&) const = default;
};

}  // namespace subtitle

namespace serve::transcribe {

// Ordered: merging keeps the greater.
enum class Incomplete { None, RepeatTrimmed, OutputLimit };

struct ChunkResult {
  std::string text;
  std::vector<vestral_desktop::timings::Timings> timings;
  std::vector<subtitle::WordTs> words;
  Incomplete incomplete = Incomplete::None;
  bool hotwords_ignored = false;
  bool operator==(const ChunkResult&) const = default;
};

// The engine said the chunk is longer than the model's window.
struct TooLarge {
  bool operator==(const TooLarge&) const = default;
};

using Attempt = std::variant<ChunkResult, TooLarge, i18n::Message>;
using Outcome = std::variant<ChunkResult, i18n::Message>;

inline constexpr std::string_view BOUNDARY = "----OrvalisDesktopBoundaryQwErTy0520";

struct Multipart {
  std::string body;
  std::string content_type;
};

// Fields in order: model; response_format + timestamp_granularities[] (words); punctuate;
// context (when not blank); then the file. The file name is escaped ('"', CR, LF) so it cannot
// end its header early, and when the fixed boundary occurs inside any part a random one is used
// instead, so the body always parses the way it was meant.
Multipart build_multipart(std::string_view model, std::span<const uint8_t> file,
                          std::string_view file_name, bool words, bool punctuate,
                          const std::optional<std::string>& context);

std::vector<subtitle::WordTs> parse_words(const nlohmann::json& array);
std::vector<subtitle::SpeakerSeg> parse_segments(const nlohmann::json& array);

// One HTTP exchange: nothing when no status came back at all.
struct Reply {
  long status = 0;
  std::string body;
};
using Sender = std::function<std::optional<Reply>()>;
using Sleeper = std::function<void(std::chrono::seconds)>;

// One transcription attempt over `send`: 503 is sent again after 1, 2 and 3 s (four sends in
// all) unless its code is "metal_compiler_unavailable"; "input_too_large" is TooLarge.
Attempt attempt_with(const Sender& send, const Sleeper& sleep, bool words);

// Transcribes `samples`, halving a chunk the engine finds too large (at most twice, never one of
// 16000 samples or fewer); the second half's words are shifted by its offset.
Outcome resplit_transcribe(std::span<const int16_t> samples, int depth,
                           const std::function<Attempt(std::span<const int16_t>)>& attempt);

// 16 kHz mono samples to the engine as one WAV chunk, 300 s overall.
Outcome transcribe_pcm(const std::string& model, std::span<const int16_t> samples, bool words,
                       bool punctuate, const std::optional<std::string>& context);
// The same against another base URL (tests).
Outcome transcribe_pcm_at(const std::string& base, const std::string& model,
                          std::span<const int16_t> samples, bool words, bool punctuate,
                          const std::optional<std::string>& context, const Sleeper& sleep);

// "----OrvalisDiarize" + 16 hex digits of epoch nanoseconds + 8 hex digits of a process counter.
std::string diarize_boundary();

// Whole-file speaker segments; the WAV bytes are streamed, not copied. 2280 s overall.
std::variant<std::vector<subtitle::SpeakerSeg>, i18n::Message> diarize_audio(
    const std::string& model, std::span<const uint8_t> wav, const std::string& words_json);
std::variant<std::vector<subtitle::SpeakerSeg>, i18n::Message> diarize_audio_at(
    const std::string& base, const std::string& model, std::span<const uint8_t> wav,
    const std::string& words_json);

// Uploads one file and answers the engine's JSON reply.
std::variant<nlohmann::json, i18n::Message> multipart_json(const std::string& url,
                                                           const std::string& model,
                                                           const std::string& path,
                                                           std::chrono::seconds limit);

}  // namespace serve::transcribe
