// The pure decisions of the knowledge-base feature and its views: what an estimate leads to,
// where the search scope goes after a list, the history summary of a search, the page's one
// state note, the row pills and buttons, the progress bar, the hit percentage, and the short
// texts (snippet preview, duration, display name). Tested by tables; called by KbOps and the
// search page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/kb.h"
#include "serve/kb_commands.h"
#include "serve/kb_search.h"

namespace vestral_desktop::app::kb {

using data::kb::KbEntry;

// ---- Operations ----

enum class EstimateRoute : uint8_t { StartNow, Confirm };
// A ready knowledge base with no warning starts at once; anything else asks first.
EstimateRoute estimate_route(std::span<const KbEntry> kbs, int64_t id,
                             const serve::engine::kb::KbEstimate& estimate);

struct Scope {
  std::optional<int64_t> scope;
  bool chosen = false;
  bool operator==(const Scope&) const = default;
};
// The scope after a list: a chosen single scope falls back to all when its knowledge base is
// neither ready nor indexing; an unchosen scope takes the first ready knowledge base.
Scope scope_after_list(std::span<const KbEntry> kbs, Scope now);

// "命中 {n} 个片段：" and the first three hit names joined by "、"; none without hits.
std::optional<std::string> search_summary(std::span<const serve::kb_search::SearchHit> hits);
// The first 40 characters (scalar values) of the query.
std::string history_title(std::string_view query);

// ---- Search page ----

enum class SearchNote : uint8_t { None, Busy, Updating, NoKb, Empty };
struct NoteInputs {
  bool busy = false;
  bool updating = false;
  bool has_error = false;
  bool has_hits = false;
  bool has_query = false;
  size_t ready_kbs = 0;
};
SearchNote search_note(const NoteInputs& in);

size_t ready_count(std::span<const KbEntry> kbs);
// The positions of the first entry of each id, in list order. The engine lists each id once; a
// repeated id would give two rows (or chips) one element id, so it shows once.
std::vector<size_t> first_of_each_id(std::span<const KbEntry> kbs);
// The trimmed query has one or two characters.
bool short_query(std::string_view query);
// The hit's percentage text ("87%"); none when it did not match by vector.
std::optional<std::string> hit_percent(const serve::kb_search::SearchHit& hit);
// White space folded to single spaces; past 140 characters cut with "…".
std::string snippet_preview(std::string_view text);
// The path a hit row may open: an absolute path without control characters or "://".
std::optional<std::string> openable_hit_path(std::string_view file);

// ---- Knowledge-base section ----

enum class Pill : uint8_t { Ready, Indexing, Interrupted, Failed, Pending };
Pill status_pill(const KbEntry& kb);
std::string_view pill_key(Pill p);
// Index and delete buttons show only while no run and no cancel is under way.
bool row_actions_shown(bool indexing, bool cancelling);
std::string_view index_button_key(const KbEntry& kb);
// The filled width of the 96 px progress track.
double bar_fill_px(const data::kb::KbIndexProgress& p, double track = 96.0);
// "12 min", "1.5 h", "2.0 d" in the current language.
std::string human_time(int64_t seconds);
// The last path component (a trailing separator ignored), invalid UTF-8 replaced; the whole text
// for an empty path, a root or a path ending in "..".
std::string kb_name(std::string_view path);
// "<name>-<number>": the element id of a ghost button or chip.
std::string element_id(std::string_view name, uint64_t number);
// The number of an element id made by element_id with this `name`; none for any other text.
std::optional<uint64_t> element_number(std::string_view id, std::string_view name);

}  // namespace vestral_desktop::app::kb
