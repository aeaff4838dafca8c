// The OCR page's run and results: one image or several read one after another, the single page's
// segments or one block per image, the combined Markdown, and the run's busy line. Changed only by
// OcrOps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "serve/ocr_calls.h"
#include "texts/message.h"
#include "texts/timings.h"

namespace vestral_desktop::app {

// A recognised page of a multi-image run.
struct OcrPage {
  std::vector<serve_ocr::OcrSegment> segments;
  std::string markdown;
  serve::transcribe::Incomplete incomplete = serve::transcribe::Incomplete::None;
  bool operator==(const OcrPage&) const = default;
};

struct OcrItem {
  std::string name;  // the file's display name
  std::variant<OcrPage, i18n::Message> result;
  bool operator==(const OcrItem&) const = default;
};

struct OcrState {
  bool busy = false;
  uint64_t gen = 0;  // +1 at every start and every stop
  // When the current image's request started; none when idle.
  std::optional<std::chrono::steady_clock::time_point> started;
  std::optional<std::pair<uint64_t, uint64_t>> progress;  // (current from 1, total), total >= 2
  std::optional<i18n::Message> chosen;                    // the file's name or "{n} images"
  std::vector<serve_ocr::OcrSegment> segments;            // single-image result
  std::string markdown;  // single-image Markdown, or the combined one of a multi-image run
  std::vector<OcrItem> items;
  std::optional<timings::Timings> timings;
  serve::transcribe::Incomplete incomplete = serve::transcribe::Incomplete::None;
  uint64_t choices = 0;  // +1 when a new choice replaces the results (the page scrolls to the top)
  uint64_t ticks = 0;    // +1 every second of a run, so the busy line's seconds advance
};

}  // namespace vestral_desktop::app
