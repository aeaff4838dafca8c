// The pure decisions of chat with knowledge bases: the choice of a chat request and its wire
// form, the knowledge bases a digest run or listing works on, the lines of a digest run and its
// outcome notice, the digest list reader, and what the picker and the digest panel show. Tested
// by tables; called by KbOps, the conversation submit and the chat knowledge-base views.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data/kb.h"
#include "nav/page.h"
#include "texts/message.h"

namespace vestral_desktop::app::kb {

using data::kb::KbEntry;

// A knowledge base counts when its status is exactly "ready" (no case folding, no trimming).
bool is_ready(const KbEntry& kb);

// The knowledge-base choice of a chat request; "none" is an empty optional.
struct KbPick {
  enum class Kind : uint8_t { All, One };
  Kind kind = Kind::All;
  int64_t id = 0;  // for One

  static KbPick all() { return {}; }
  static KbPick one(int64_t id) { return {Kind::One, id}; }
  bool operator==(const KbPick&) const = default;

  // The pick when it can be used now: One while its knowledge base is listed ready, All while
  // any is ready.
  static std::optional<KbPick> effective(const KbPick& pick, std::span<const KbEntry> kbs);
  // The value of the request's "kb" key: {"ids":[id]} or {"ids":"all"}, then "mode":"digest".
  static nlohmann::ordered_json request(const KbPick& pick, bool digest);
};

// The "kb" value a chat request of `pane` carries, if any: only the chat and science panes, only
// with the engine's support, only for an effective pick.
std::optional<nlohmann::ordered_json> request_kb(nav::Pane pane, bool support,
                                                 const std::optional<KbPick>& pick,
                                                 std::span<const KbEntry> kbs, bool digest);

// The knowledge bases a digest run or listing works on: the chosen ready one, or every ready one
// in list order; empty when the choice is off or not effective.
std::vector<int64_t> target_ids(std::span<const KbEntry> kbs, const std::optional<KbPick>& pick);

// ---- Digest run ----

// A progress line's counts; none unless both are non-negative integers.
struct GenProgress {
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  bool operator==(const GenProgress&) const = default;
};
// One standard-output line of `kb digest`: its progress, or the documents a result line leaves
// without a digest (the lengths of "changed", "too_long" and "malformed").
struct GenLine {
  std::optional<GenProgress> progress;
  std::optional<uint64_t> left_out;
};
GenLine read_gen_line(std::string_view line);

// The failure text of a child that failed: the rest of the first line starting "Error: ", else
// the last non-blank line, else "Failed".
i18n::Message error_of(std::string_view stderr_text);

// The notice at the end of a run: the failure texts win, then a changed chat model, then the
// documents left without a digest, then done. `model_label` is the run model's display label.
i18n::Message gen_outcome(std::span<const i18n::Message> failures, bool model_changed,
                          std::string_view model_label, uint64_t left_out);

// ---- Digest viewer ----

struct DigestDoc {
  std::string status;  // "ok", "failed", "missing" or "not_text"
  std::string path;
  std::optional<std::string> digest;
  bool operator==(const DigestDoc&) const = default;
};
struct DigestList {
  std::string model;
  std::vector<DigestDoc> items;
  bool operator==(const DigestList&) const = default;
};
// The list command's output; none when any rule of its format is broken.
std::optional<DigestList> digest_list_of(std::string_view text);

using DigestResult = std::expected<DigestList, i18n::Message>;
struct DigestLoading {
  uint64_t seq = 0;
  bool operator==(const DigestLoading&) const = default;
};
struct DigestReady {
  uint64_t seq = 0;  // the opening it belongs to
  std::string model;
  std::vector<std::pair<int64_t, DigestResult>> lists;
  bool operator==(const DigestReady&) const = default;
};
using DigestView = std::variant<DigestLoading, DigestReady>;

// At most this many document rows are drawn per knowledge base.
inline constexpr size_t DIGEST_ROWS = 200;

// "3 summarized · 2 not yet summarized · 1 not text" (zero counts after the first left out).
std::string digest_counts(const DigestList& list);
// The model label of the panel head: the label of the first successfully read list's own model
// when that model is not empty and its label differs from its id, else the label of the viewer's
// model.
std::string head_label(const DigestReady& ready,
                       const std::function<std::string(std::string_view)>& label_of);

// ---- Picker ----

struct PickerChoice {
  std::string label;  // a knowledge base's name, or the text of "All" / "None"
  bool active = false;
  bool operator==(const PickerChoice&) const = default;
};
PickerChoice picker_choice(const std::optional<KbPick>& pick, std::span<const KbEntry> kbs);

// The generation control's progress text: "Generating summaries: 3/10 (library 2/3)".
std::string gen_progress_text(uint64_t files_done, uint64_t files_total, size_t kb_index,
                              size_t kb_count);

}  // namespace vestral_desktop::app::kb
