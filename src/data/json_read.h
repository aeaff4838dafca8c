// Lenient readers of one member of an engine reply: a member of the wrong JSON type counts as
// missing, so one bad value never fails a whole record. Used by every parser in this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace data::json_read {

using nlohmann::json;

// The member `key` of `obj`, or null when `obj` is no object or lacks it.
const json* member(const json& obj, std::string_view key);

std::optional<std::string> str(const json& obj, std::string_view key);
// A string member with at least one byte; none for an empty string too.
std::optional<std::string> nonempty_str(const json& obj, std::string_view key);
std::string str_or(const json& obj, std::string_view key, std::string_view fallback = {});
std::optional<bool> flag(const json& obj, std::string_view key);
bool flag_or(const json& obj, std::string_view key, bool fallback);

// A JSON integer written without sign or fraction; anything else (negative, 3.0, "3") is none.
std::optional<uint64_t> count(const json& value);
std::optional<uint64_t> count(const json& obj, std::string_view key);

// The string elements of an array member, in order; none when the member is not an array.
std::optional<std::vector<std::string>> str_list(const json& obj, std::string_view key);
std::vector<std::string> str_list_or_empty(const json& obj, std::string_view key);

// The same readers over a member already found (null: missing).
std::optional<std::string> str(const json* value);
std::optional<bool> flag(const json* value);
std::optional<std::vector<std::string>> str_list(const json* value);

// Arrays and objects nested deeper than this make a document unreadable: the library copies and
// writes values recursively, and a hostile reply must not run a thread out of stack. The same
// bound as the fast parser's, so both readers of one document agree.
inline constexpr std::size_t MAX_DEPTH = 1024;

// Parses bytes as JSON without throwing; none for anything that is not a JSON document or nests
// deeper than MAX_DEPTH. A number too large for a double reads as null, so it spoils only the
// member that holds it (the library would reject the whole document).
std::optional<json> parse(std::string_view bytes);
// The same as a value: the document, or a discarded value (is_discarded()) for none.
json parse_value(std::string_view bytes);

// The members named `keys` of a document, read as parse() reads it but in one pass that builds
// only them, so a large reply costs no more than the members kept: none for every input parse()
// refuses; for an object, an object of those of its members it has (the last of equal keys, as
// parse() keeps); for an array, an empty array; for another value, that value.
std::optional<json> parse_members(std::string_view bytes,
                                  std::initializer_list<std::string_view> keys);

// The bytes parse() hands the library: none when they nest deeper than MAX_DEPTH, else the bytes
// themselves or, when a number in them overflows a double, a copy in `storage` with each such
// number written as null.
std::optional<std::string_view> tamed(std::string_view bytes, std::string& storage);

// Runs the handler `sax` (the library's SAX interface) over the bytes as parse() would read them,
// building no document: false for every input parse() refuses. A handler that wants the same
// verdict as parse() returns true from each of its events but parse_error.
template <class Sax>
bool sax_parse(std::string_view bytes, Sax& sax) {
  std::string storage;
  const std::optional<std::string_view> t = tamed(bytes, storage);
  return t && json::sax_parse(t->begin(), t->end(), &sax);
}

// For log lines and error envelopes, where a member nested too deep must not hide the members
// beside it: the bytes with every array or object that opens deeper than `max_depth` (at most
// MAX_DEPTH) written as null (its brackets must still pair up outside strings), and each number
// no double holds too; none when the bytes need neither, or when a part too deep never closes (no
// document either way).
std::optional<std::string> pruned(std::string_view bytes, std::size_t max_depth = MAX_DEPTH);
// parse() of the pruned bytes.
std::optional<json> parse_pruned(std::string_view bytes);

// For a parser that refuses integers past 64 bits (the fast one of the generation log): the bytes
// with each such integer written as a fraction, which reads as the same number as a double, and
// each number no double holds as null; none when the bytes need neither.
std::optional<std::string> widened(std::string_view bytes);

// The scalar handlers of a check that reads a document's shape alone (its keys, its nesting) in
// one pass that builds nothing: the check inherits these and adds its own object, array and key
// handlers. (The library's parser with a callback looks through the whole parent at every
// object's end, which is quadratic for a list of objects.)
struct ShapePass {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

}  // namespace data::json_read
