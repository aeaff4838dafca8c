// The knowledge search's reply: the hits, the knowledge bases the engine left out, the timings,
// and the refusal while a knowledge base is being rebuilt. `parse` turns what the search run
// captured into these records or an error message; the knowledge-base feature calls it from its
// background task through serve::jobs::kb_search.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "texts/message.h"
#include "texts/timings.h"

namespace serve::kb_search {

struct SearchHit {
  std::string file;
  std::string snippet;
  int64_t kb = 0;
  float score = 0;
  std::optional<float> vector_score;  // absent is not the same as 0
  bool matched_vector = true;
  bool matched_keyword = false;
  bool operator==(const SearchHit&) const = default;
};

struct SkippedKb {
  std::string folder;
  int64_t kb = 0;
  // The folder's last component when it is valid text, else the folder, else "[<kb>]".
  std::string name() const;
  bool operator==(const SkippedKb&) const = default;
};

struct KbSearchOut {
  std::optional<vestral_desktop::timings::Timings> timings;
  std::vector<SearchHit> hits;
  std::vector<SkippedKb> skipped;
  bool updating = false;  // refused: a knowledge base is being updated
  bool operator==(const KbSearchOut&) const = default;
};

// `success` is the run's exit status 0; the error's text is the engine's own (verbatim) or
// "bad response".
std::expected<KbSearchOut, i18n::Message> parse(bool success, std::string_view out,
                                                std::string_view err);

// The last component of a path text when it is valid text, else the whole text.
std::string hit_name(std::string_view file);

}  // namespace serve::kb_search
