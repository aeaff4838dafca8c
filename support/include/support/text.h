// Small text helpers shared by the libraries and the client: UTF-8 decoding, white-space
// trimming, the quoted debug form of a text used inside error messages, the control-character
// test of paths, and the minutes a time is shown in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dessaro_core::text {

// The code point at the start of `text` and the length of its sequence; none when the text is
// empty or does not start with well-formed UTF-8 (no overlong form, no surrogate, nothing above
// U+10FFFF). The one UTF-8 decoder of the project.
std::optional<std::pair<char32_t, size_t>> first_char(std::string_view text);

// True for every code point with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Trims Unicode white space (line breaks, no-break and ideographic spaces included) at both ends.
std::string_view trim(std::string_view text);

// The text in double quotes with quotes, backslashes and control characters escaped
// ("a\tb" -> "\"a\\tb\""), so an error message shows exactly what was given.
std::string debug_quote(std::string_view text);

// The bytes as UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `cap` bytes of `text`, shortened so no UTF-8 sequence is cut; the whole text when it
// is no longer than `cap`.
std::string_view head(std::string_view text, size_t cap);

// A name or path from outside (a file, a model) as it may stand inside a sentence: wrapped in
// FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE (U+2068, U+2069), so direction controls inside
// it cannot reorder the text around it. A pop inside without its opener is dropped and openers
// left open are closed, so the name cannot end the isolate early or keep it open. Bytes that are
// not UTF-8 are replaced.
std::string isolate(std::string_view name);

// The lines of a text split at every CR and every LF (so CR LF leaves an empty line between).
std::vector<std::string_view> split_cr_lf(std::string_view text);

// The lines of a text split at LF, each without a trailing CR; a text ending in LF ends with an
// empty line.
std::vector<std::string_view> split_lf(std::string_view text);

// True when `bytes` is well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// True when the UTF-8 text holds a code point below U+0020 or from U+007F to U+009F.
bool has_control_char(std::string_view text);

// Whole minutes of `seconds`, rounded up, for a time shown in minutes. Rounded without adding
// first, so the largest counts a reply can carry never wrap round to a small figure.
uint64_t minutes_up(uint64_t seconds);
// The same for a count that may be fractional: 0 for nothing left (a negative count or NaN too);
// a count past the 64-bit range is taken as the largest.
uint64_t minutes_up(double seconds);

}  // namespace dessaro_core::text
