/*
 * Sorts scan candidates for the import panel and words its progress. One test of what may be
 * chosen underlies the pending count and the valid selection, so a change to it moves both. The
 * functions only read what they are given.
 */
#include "app/import/rules.h"

#include <algorithm>
#include <set>

#include "texts/i18n.h"

namespace vestral_desktop::app::import {

// Being ignored does not matter here, so a dismissed candidate can still be chosen by hand.
bool selectable(const ImportCandidate& c) { return c.importable && !c.alreadyImported; }
bool pending(const ImportCandidate& c) { return selectable(c) && !c.ignored; }

size_t pending_count(const std::vector<ImportCandidate>& list) {
  return static_cast<size_t>(std::count_if(list.begin(), list.end(), pending));
}

std::vector<std::string> selected_valid(const ImportState& s) {
  std::vector<std::string> out;
  for (const auto& path : s.selected) {
    const bool ok = std::any_of(s.candidates.begin(), s.candidates.end(),
                                [&](const auto& c) { return c.ggufPath == path && selectable(c); });
    if (ok) out.push_back(path);
  }
  return out;
}

// The groups point into the given list and hold only until it is changed or destroyed. Rejection
// is tested first, so a candidate both ignored and not importable is listed as rejected; one
// already imported and not ignored stays in the main rows.
Groups groups(const std::vector<ImportCandidate>& list) {
  Groups g;
  for (const auto& c : list) {
    if (!c.importable) {
      g.rejected.push_back(&c);
    } else if (c.ignored) {
      g.ignored.push_back(&c);
    } else {
      g.main.push_back(&c);
    }
  }
  return g;
}

uint64_t move_total(const std::vector<ImportCandidate>& list,
                    const std::vector<std::string>& paths) {
  const std::set<std::string> wanted(paths.begin(), paths.end());
  std::set<std::string> counted;
  uint64_t total = 0;
  for (const auto& c : list)
    if (wanted.contains(c.ggufPath) && counted.insert(c.ggufPath).second) total += c.sizeBytes;
  return total;
}

std::string progress_text(const ImportState& s) {
  // No step means no batch is running. At step 2 of 3 before any percentage is known, the start
  // wording is used with just those two numbers.
  if (!s.step) return {};
  const std::string i = std::to_string(s.step->first);
  const std::string n = std::to_string(s.step->second);
  if (s.progress)
    return i18n::trf(
        s.copying ? "models.import.progress_copy" : "models.import.progress",
        {{"i", i}, {"n", n}, {"pct", s.progress->first}, {"speed", s.progress->second}});
  return i18n::trf(s.copying ? "models.import.progress_copy_start" : "models.import.progress_start",
                   {{"i", i}, {"n", n}});
}

}  // namespace vestral_desktop::app::import
