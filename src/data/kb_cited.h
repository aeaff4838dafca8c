// The knowledge-base passages one chat answer cites: read from a reply chunk of the chat stream
// (engine form) or from a stored history meta object (stored form), and written back in the
// stored form. Used by the chat stream, the history adapter and the conversation views.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace data::kb_cite {

struct KbCite {
  std::uint64_t n = 0;  // the number the answer refers to the passage by
  std::string file;
  std::string snippet;
  bool operator==(const KbCite&) const = default;
};

struct KbCited {
  std::vector<KbCite> hits;
  std::uint64_t dropped = 0;                 // found but left out for lack of room
  std::optional<std::uint64_t> digest_docs;  // documents summarised in whole-library mode
  bool operator==(const KbCited&) const = default;
};

// The "kb" member of `value`; absent when there is none. Any "kb" value, null included, gives a
// record; members of the wrong type count as missing.
std::optional<KbCited> parse_kb(const nlohmann::json& value);

// The stored form: "hits" (each "n", "file", "snippet"), "dropped", then "digest_docs" only when
// present. The history database keeps this key order.
nlohmann::ordered_json to_json(const KbCited& cited);

}  // namespace data::kb_cite
