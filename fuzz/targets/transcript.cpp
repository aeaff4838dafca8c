// A transcription reply (text, timed words) through to the subtitle files made of it.
#include "serve/asr_calls.h"
#include "subtitle_check.h"

FUZZ_TARGET(transcript) {
  const serve::transcribe::Sender send = [&] {
    return std::optional(serve::transcribe::Reply{200, std::string(bytes)});
  };
  const auto attempt = serve::transcribe::attempt_with(
      send, [](std::chrono::seconds) {}, true);
  const auto* result = std::get_if<serve::transcribe::ChunkResult>(&attempt);
  if (!result) return;
  const auto cues = subtitle::group_sentences(result->words, result->text);
  fuzz::check_subtitles(cues, {});
}
