// The four writing modes: their wire keys and labels, which catalog models can serve a mode, the
// HTML slide inside a model's answer, and the note shown under a finished writing run (with the
// proofreading diff). Pure functions; called by the writing page, model selection and menus.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace data {
struct CatalogModel;
}

namespace data::write_mode {

enum class WriteMode : uint8_t { General = 0, Proofread = 1, Typeset = 2, Slides = 3 };

inline constexpr std::array<WriteMode, 4> ALL_MODES{WriteMode::General, WriteMode::Proofread,
                                                    WriteMode::Typeset, WriteMode::Slides};

// Exact, case-sensitive match of the four feature keys.
std::optional<WriteMode> from_feature_key(std::string_view key);
std::string_view feature_key(WriteMode mode);
std::string_view label_key(WriteMode mode);
// The label in the current interface language.
std::string_view label(WriteMode mode);

// True when the model belongs to writing and lists the mode among its features (its `features`
// when the entry had that array, else its `subtasks`).
bool fits_write_mode(const CatalogModel& model, WriteMode mode);

// The HTML document inside a model's answer, as a slice of `answer`; none when there is none or
// the reasoning block never closed.
std::optional<std::string_view> slide_html(std::string_view answer);

// Texts longer than this many characters are not diffed.
inline constexpr size_t DIFF_LIMIT = 1200;

struct WriteOutcome {
  enum class Kind : uint8_t { Unchanged, Edits, DiffSkipped, EmptyOutput, NoSlide };
  using Edit = std::pair<std::string, std::string>;  // (removed, inserted); never both empty

  Kind kind = Kind::Unchanged;
  std::vector<Edit> edits;  // non-empty exactly for Kind::Edits

  bool operator==(const WriteOutcome&) const = default;
};

std::optional<WriteOutcome> write_outcome(WriteMode mode, std::string_view input,
                                          std::string_view output);

}  // namespace data::write_mode
