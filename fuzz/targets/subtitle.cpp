// The subtitle writers over cues of any text and any times (NaN, infinite and negative ones
// included): the bytes give each cue's times as raw floats and its text up to a NUL.
#include <cstring>
#include <vector>

#include "subtitle_check.h"

FUZZ_TARGET(subtitle) {
  std::vector<subtitle::WordTs> cues;
  std::vector<subtitle::SpeakerSeg> speakers;
  while (bytes.size() >= 9 && cues.size() < 64) {
    const bool speaker = bytes[0] & 1;
    float times[2];
    std::memcpy(times, bytes.data() + 1, sizeof times);
    bytes.remove_prefix(9);
    const size_t nul = std::min(bytes.find('\0'), bytes.size());
    const std::string text(bytes.substr(0, nul));
    bytes.remove_prefix(std::min(nul + 1, bytes.size()));
    if (speaker)
      speakers.push_back({text, {}, times[0], times[1]});
    else
      cues.push_back({text, std::nullopt, times[0], times[1]});
  }
  fuzz::check_subtitles(cues, speakers);
}
