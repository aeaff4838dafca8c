// Lenient readers of single members of an engine JSON reply: a member of the wrong type reads as
// absent, so one bad field never spoils the rest of a reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace serve::json_fields {

using nlohmann::json;

// The member when `doc` is an object holding it, else null.
const json* member(const json& doc, std::string_view key);

std::optional<std::string> string_of(const json& doc, std::string_view key);
// A string whose text is not empty.
std::optional<std::string> non_empty_string_of(const json& doc, std::string_view key);
std::optional<bool> bool_of(const json& doc, std::string_view key);
// Only a non-negative integer counts (a float, a negative number or a text does not).
std::optional<uint64_t> u64_of(const json& doc, std::string_view key);

// Parses `text` as one JSON document; nothing when it is not JSON.
std::optional<json> parse(std::string_view text);

// UTF-8 decoding with invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims ASCII and Unicode white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace serve::json_fields
