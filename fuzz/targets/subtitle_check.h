// What a subtitle file must hold whatever the cues: valid UTF-8, one block per cue that has a
// length (finite times, the end after the start; no blank line inside a cue's text), "-->" only
// on timing lines, each cue ending after it starts.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "app/asr/subtitle.h"
#include "fuzz.h"
#include "support/text.h"

namespace fuzz {

inline size_t occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

inline void check_subtitles(std::span<const subtitle::WordTs> cues,
                            std::span<const subtitle::SpeakerSeg> speakers) {
  const auto written =
      static_cast<size_t>(std::count_if(cues.begin(), cues.end(), [](const auto& c) {
        return std::isfinite(c.start) && std::isfinite(c.end) && c.start < c.end;
      }));
  const std::string srt = subtitle::to_srt(cues, speakers);
  const std::string vtt = subtitle::to_vtt(cues, speakers);
  for (const std::string& file : {srt, vtt}) {
    expect(dessaro_core::text::valid_utf8(file), "a subtitle file is valid UTF-8");
    expect(occurrences(file, "-->") == written, "every cue has one timing line, text has none");
    expect(file.find('\r') == std::string::npos, "no carriage return in a subtitle file");
  }
  expect(occurrences(srt, "\n\n") == written, "every SRT cue is one block");
  expect(occurrences(vtt, "\n\n") == written + 1, "every WebVTT cue is one block");
  // Each timing line: the start before the end (the stamps have one fixed width up to 99 hours).
  for (std::string_view rest = srt; !rest.empty();) {
    const size_t arrow = rest.find(" --> ");
    if (arrow == std::string_view::npos) break;
    const size_t line_start = rest.rfind('\n', arrow) + 1;
    const size_t line_end = rest.find('\n', arrow);
    const std::string_view start = rest.substr(line_start, arrow - line_start);
    const std::string_view end = rest.substr(arrow + 5, line_end - arrow - 5);
    if (start.size() == end.size()) expect(start < end, "a cue ends after it starts");
    rest.remove_prefix(line_end);
  }
}

}  // namespace fuzz
