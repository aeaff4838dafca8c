// Small UTF-8 text helpers shared by the records: Unicode white-space trimming, splitting into
// characters and simple case mapping. Used by the parsers and rules of this folder only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace data::text {

// `s` without Unicode white space at either end (a view into `s`): the libraries' trim.
using dessaro_core::text::trim;

// True when `s` holds at least one character that is not white space.
bool has_visible(std::string_view s);

// One slice of `s` per character; a byte that does not start a valid UTF-8 sequence is a
// character of its own, so joining the slices always gives back `s` byte for byte.
std::vector<std::string_view> chars(std::string_view s);

// One number per character of `chars`, equal exactly when the characters' bytes are equal
// (the code point, or a value above the Unicode range for a stray byte).
std::vector<uint32_t> char_keys(const std::vector<std::string_view>& chars);

// Number of characters as `chars` counts them.
size_t char_count(std::string_view s);

// Full lower-casing of the scripts the catalog uses (Latin, Greek, Cyrillic, Armenian,
// full-width Latin); other characters stay as they are.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

std::string ascii_lower(std::string_view s);
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace data::text
