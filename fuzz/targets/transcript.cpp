// A transcription reply the whole way the client takes it: read into the chunk's result, added to
// the run's transcript, cut into the display paragraphs the tab shows, the copy text, and the
// subtitle files made of it.
#include "app/asr/rules.h"
#include "serve/asr_calls.h"
#include "subtitle_check.h"
#include "support/text.h"

FUZZ_TARGET(transcript) {
  const serve::transcribe::Sender send = [&] {
    return std::optional(serve::transcribe::Reply{200, std::string(bytes)});
  };
  const auto attempt = serve::transcribe::attempt_with(
      send, [](std::chrono::seconds) {}, true);
  const auto* result = std::get_if<serve::transcribe::ChunkResult>(&attempt);
  if (!result) return;

  // Two chunks of the same reply, as a run adds them one after the other.
  vestral_desktop::app::AsrState s;
  vestral_desktop::app::asr::apply_chunk(s, 0.f, *result);
  vestral_desktop::app::asr::apply_chunk(s, 30.f, *result);
  for (const auto& [start, text] : s.paragraphs) {
    std::string joined;
    for (const std::string& para : vestral_desktop::app::asr::split_paragraphs(text)) {
      fuzz::expect(dessaro_core::text::valid_utf8(para), "a display paragraph is valid UTF-8");
      joined += para;
    }
    fuzz::expect(joined == text, "the display paragraphs hold the piece's text whole");
  }
  fuzz::expect(dessaro_core::text::valid_utf8(vestral_desktop::app::asr::copy_text(s)),
               "the copy text is valid UTF-8");
  fuzz::check_subtitles(vestral_desktop::app::asr::export_cues(s), {});
}
