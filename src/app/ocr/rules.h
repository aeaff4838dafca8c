// The OCR page's pure decisions: how one image's outcome lands in the state, the combined
// Markdown, the busy line, and which table markup is simple enough to show as a table.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/ocr/state.h"

namespace vestral_desktop::app::ocr {

// Stores one image's outcome of a run of `total`; answers the Markdown to record in the history.
std::optional<std::string> apply_result(OcrState& s, uint64_t total, const std::string& name,
                                        const serve_ocr::Outcome& outcome);

// The busy text, " · " and the progress of a multi-image run, then " · " and the whole seconds
// since `started` once at least one has passed.
std::string busy_line(const OcrState& s, std::chrono::steady_clock::time_point now);

// Only <table>, <tr> and <td> without attributes, and <td> with rowspan/colspan="digits".
bool is_simple_table(std::string_view markup);

// The element id number of table segment `j` under `base` (0 for a single page, i * 1,000,000
// for item i).
inline uint64_t table_id(uint64_t base, uint64_t j) { return base + j; }

}  // namespace vestral_desktop::app::ocr
