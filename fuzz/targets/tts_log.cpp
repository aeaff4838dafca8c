// The two logs of a speech-synthesis job: standard output and standard error, cut at the first
// NUL.
#include "app/tts/parse.h"
#include "fuzz.h"

FUZZ_TARGET(tts_log) {
  namespace tts = vestral_desktop::app::tts;
  const size_t nul = std::min(bytes.find('\0'), bytes.size());
  const std::string_view out = bytes.substr(0, nul);
  const std::string_view err = bytes.substr(std::min(nul + 1, bytes.size()));
  const auto outcome = tts::outcome_of(true, out, err);
  if (const auto* done = std::get_if<tts::TtsDone>(&outcome)) (void)tts::unfinished_line(*done);
  (void)tts::outcome_of(false, out, err);
  (void)tts::latest_progress(out);
}
