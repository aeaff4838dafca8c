/*
 * Decides and words what the knowledge-base feature shows, as functions that keep no state and
 * work only from their arguments. One group picks routes, scopes, notes and text keys from the
 * entries and their status strings. Another shortens and formats text, counting Unicode scalar
 * values through scalar_at, so a cut does not split a character.
 */
#include "app/kb/rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::kb {

namespace {

// One scalar value of well-formed UTF-8 text starting at `i`, and its length in bytes.
struct Scalar {
  char32_t cp;
  size_t len;
};
// The lead byte gives the length and the following bytes add six bits each: C3 A9 has length 2 and
// gives (0x03 << 6) | 0x29 = 0xE9. `i` must be inside the text and on the first byte of a
// character, as a continuation byte would be read as a lead.
Scalar scalar_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end counts as one replacement character of one byte, so loops
  // stepping by `len` still advance and stay in range.
  if (i + len > s.size()) return {0xFFFD, 1};
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

// Covers the Unicode spaces beyond ASCII, such as the no-break space and the ideographic space
// 0x3000. The zero-width space 0x200B lies just outside the range and counts as text.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

size_t scalar_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += scalar_at(s, i).len) ++n;
  return n;
}

// The first `n` scalar values of `s`.
std::string_view first_scalars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += scalar_at(s, i).len;
  // A view into `s`, not a copy: the caller must keep the text alive.
  return s.substr(0, i);
}

std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

EstimateRoute estimate_route(std::span<const KbEntry> kbs, int64_t id,
                             const serve::engine::kb::KbEstimate& estimate) {
  const auto it =
      std::find_if(kbs.begin(), kbs.end(), [&](const KbEntry& e) { return e.id == id; });
  // Only a reindex of a ready knowledge base without a warning skips the question. An id no longer
  // in the list also goes to Confirm.
  if (it != kbs.end() && it->status == "ready" && !estimate.warn) return EstimateRoute::StartNow;
  return EstimateRoute::Confirm;
}

Scope scope_after_list(std::span<const KbEntry> kbs, Scope now) {
  if (now.chosen) {
    // Chosen without a scope means everything was picked on purpose, so no list changes it.
    if (!now.scope) return now;
    const bool alive = std::any_of(kbs.begin(), kbs.end(), [&](const KbEntry& e) {
      return e.id == *now.scope && (e.status == "indexing" || e.status == "ready");
    });
    // The choice falls back to everything but stays marked as chosen. If 7 was picked and is now
    // "failed", the scope empties and no other knowledge base is picked in its place.
    if (!alive) now.scope.reset();
    return now;
  }
  // Before any choice, the first ready entry in list order is taken and marked as chosen, so later
  // lists do not move it. With none ready, the next list tries again.
  for (const KbEntry& e : kbs)
    if (e.status == "ready") return {e.id, true};
  return now;
}

std::optional<std::string> search_summary(std::span<const serve::kb_search::SearchHit> hits) {
  if (hits.empty()) return std::nullopt;
  std::string out = "命中 " + std::to_string(hits.size()) + " 个片段：";
  // The count covers all hits but only three are named: five hits give the number 5 and the first
  // three names, with repeats if they share a file.
  for (size_t i = 0; i < hits.size() && i < 3; ++i) {
    if (i > 0) out += "、";
    out += serve::kb_search::hit_name(hits[i].file);
  }
  return out;
}

std::string history_title(std::string_view query) { return std::string(first_scalars(query, 40)); }

SearchNote search_note(const NoteInputs& in) {
  // The order is the priority: a running search hides the other notes, and an index being updated
  // hides the empty result.
  if (in.busy) return SearchNote::Busy;
  if (in.updating) return SearchNote::Updating;
  if (!in.has_error && !in.has_hits && in.has_query)
    return in.ready_kbs == 0 ? SearchNote::NoKb : SearchNote::Empty;
  return SearchNote::None;
}

size_t ready_count(std::span<const KbEntry> kbs) {
  return static_cast<size_t>(
      std::count_if(kbs.begin(), kbs.end(), [](const KbEntry& e) { return e.status == "ready"; }));
}

std::vector<size_t> first_of_each_id(std::span<const KbEntry> kbs) {
  std::vector<size_t> out;
  out.reserve(kbs.size());
  // The engine lists ids rising; while they do, no id can repeat and none is hashed.
  bool rising = true;
  std::unordered_set<int64_t> seen;
  for (size_t i = 0; i < kbs.size(); ++i) {
    const int64_t id = kbs[i].id;
    if (rising && (out.empty() || id > kbs[out.back()].id)) {
      out.push_back(i);
      continue;
    }
    if (rising) {
      rising = false;
      // The set is filled only at the first id that fails to rise. For ids 1, 3, 3, 2, 1 it starts
      // as {1, 3}; the second 3 is skipped, 2 is kept, the last 1 is skipped, and the result is
      // positions 0, 1, 3.
      for (const size_t j : out) seen.insert(kbs[j].id);
    }
    if (seen.insert(id).second) out.push_back(i);
  }
  return out;
}

bool short_query(std::string_view query) {
  // Counts characters, not bytes: two Chinese characters are short although they take six bytes. A
  // blank query counts 0 and is not short.
  const size_t n = scalar_count(dessaro_core::text::trim(query));
  return n == 1 || n == 2;
}

std::optional<std::string> hit_percent(const serve::kb_search::SearchHit& hit) {
  // A hit found without the vector search has no similarity to show as a percentage.
  if (!hit.matched_vector) return std::nullopt;
  const float s = hit.vector_score.value_or(hit.score);
  // Negative similarity is shown as 0%; a score of 0.834 gives "83%".
  const float p = std::max(0.0f, 100.0f * s);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.0f%%", static_cast<double>(p));
  return buf;
}

std::string snippet_preview(std::string_view text) {
  // Repaired first, because scalar_at relies on well-formed text.
  const std::string valid = dessaro_core::text::utf8_lossy(text);
  std::string folded;
  bool gap = false;
  for (size_t i = 0; i < valid.size();) {
    const Scalar c = scalar_at(valid, i);
    if (is_white(c.cp)) {
      // A gap is only remembered here and written before the next visible character. Leading and
      // trailing blanks therefore vanish, and "  a \n b " becomes "a b".
      gap = !folded.empty();
    } else {
      if (gap) folded += ' ';
      gap = false;
      folded.append(valid, i, c.len);
    }
    i += c.len;
  }
  // 140 characters pass unchanged; with 141 the first 140 are kept and the ellipsis is added.
  if (scalar_count(folded) <= 140) return folded;
  return std::string(first_scalars(folded, 140)) + "…";
}

std::optional<std::string> openable_hit_path(std::string_view file) {
  // Only absolute paths pass: "/srv/a.pdf" is returned as it is, "a.pdf" gives none.
  if (file.empty() || file.front() != '/') return std::nullopt;
  if (file.find('\0') != std::string_view::npos) return std::nullopt;
  if (file.find("://") != std::string_view::npos) return std::nullopt;
  if (!dessaro_core::text::valid_utf8(file) || dessaro_core::text::has_control_char(file))
    return std::nullopt;
  return std::string(file);
}

Pill status_pill(const KbEntry& kb) {
  if (kb.status == "ready") return Pill::Ready;
  // The interrupted flag counts only under "indexing"; a status not known here ends up as Pending.
  if (kb.status == "indexing") return kb.interrupted ? Pill::Interrupted : Pill::Indexing;
  if (kb.status == "failed") return Pill::Failed;
  return Pill::Pending;
}

std::string_view pill_key(Pill p) {
  switch (p) {
    case Pill::Ready:
      return "kb.status.ready";
    case Pill::Indexing:
      return "kb.status.indexing";
    case Pill::Interrupted:
      return "kb.status.interrupted";
    case Pill::Failed:
      return "kb.status.failed";
    case Pill::Pending:
      break;
  }
  return "kb.status.pending";
}

bool row_actions_shown(bool indexing, bool cancelling) { return !indexing && !cancelling; }

std::string_view index_button_key(const KbEntry& kb) {
  return kb.status == "ready" ? "kb.btn.reindex" : "kb.btn.index";
}

double bar_fill_px(const data::kb::KbIndexProgress& p, double track) {
  double ratio = 0;
  // Bytes are preferred and files are the fallback; with neither total known the bar is empty. 512
  // of 1024 bytes on a track of 200 fills 100, and a count past its total stops at the full track.
  if (p.bytes_total != 0)
    ratio = static_cast<double>(p.bytes_done) / static_cast<double>(p.bytes_total);
  else if (p.files_total != 0)
    ratio = static_cast<double>(p.files_done) / static_cast<double>(p.files_total);
  return track * std::min(1.0, ratio);
}

std::string human_time(int64_t seconds) {
  const int64_t s = std::max<int64_t>(0, seconds);
  // Minutes are whole, rounded down and at least 1: 20 s gives 1 and 5399 s gives 89. From 5400 s
  // it is 1.5 hours, and from 172800 s 2.0 days. Negative input counts as 0.
  if (s < 5400)
    return i18n::trf("kb.time.min", {{"n", std::to_string(std::max<int64_t>(1, s / 60))}});
  if (s < 172800)
    return i18n::trf("kb.time.h", {{"n", one_decimal(static_cast<double>(s) / 3600.0)}});
  return i18n::trf("kb.time.d", {{"n", one_decimal(static_cast<double>(s) / 86400.0)}});
}

std::string kb_name(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // "/data/Docs/" gives "Docs". A path of slashes alone or one ending in ".." has no useful last
  // part, so the whole path is shown.
  if (last.empty() || last == "..") return dessaro_core::text::utf8_lossy(path);
  return dessaro_core::text::utf8_lossy(last);
}

std::string element_id(std::string_view name, uint64_t number) {
  return std::string(name) + "-" + std::to_string(number);
}

std::optional<uint64_t> element_number(std::string_view id, std::string_view name) {
  // The reverse of element_id: "row-12" with the name "row" gives 12. The length test demands at
  // least one character after the dash.
  if (id.size() <= name.size() + 1 || !id.starts_with(name) || id[name.size()] != '-')
    return std::nullopt;
  const char* first = id.data() + name.size() + 1;
  const char* last = id.data() + id.size();
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(first, last, n);
  // The rest must be digits to the end: "row-12x" gives none, and so does a number too large for
  // 64 bits.
  if (ec != std::errc() || end != last) return std::nullopt;
  return n;
}

}  // namespace vestral_desktop::app::kb
