/*
 * Keeps one table tying each writing mode to its feature and label keys, and judges what a model's
 * answer amounts to in a given mode. write_outcome first checks for visible text, then passes
 * slides to slide_html and proofreading to proofread_edits, a character diff of input against
 * output. Its nullopt means there is nothing to note. slide_html returns a view into the caller's
 * answer, which must outlive it.
 */
#include "data/write_mode.h"

#include <algorithm>

#include "data/catalog_model.h"
#include "data/text.h"
#include "texts/i18n.h"

namespace data::write_mode {
namespace {

struct ModeInfo {
  WriteMode mode;
  std::string_view feature;
  std::string_view label;
};

// Rows follow the enum's numeric values because info() uses the value as an index: Slides = 3 has
// to stay the fourth row.
constexpr std::array<ModeInfo, 4> MODES{{
    {WriteMode::General, "general", "cap.write.mode.general"},
    {WriteMode::Proofread, "proofread", "cap.write.mode.proofread"},
    {WriteMode::Typeset, "typeset", "cap.write.mode.typeset"},
    {WriteMode::Slides, "slides", "cap.write.mode.slides"},
}};

const ModeInfo& info(WriteMode mode) { return MODES[static_cast<size_t>(mode)]; }

bool holds(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

WriteOutcome proofread_edits(std::string_view input, std::string_view output) {
  using Kind = WriteOutcome::Kind;
  const std::string_view in = text::trim(input);
  const std::string_view out_text = text::trim(output);
  // Every character takes at least one byte, so only a long text needs counting.
  const auto over_limit = [](std::string_view s) {
    return s.size() > DIFF_LIMIT && text::char_count(s) > DIFF_LIMIT;
  };
  // A text of exactly DIFF_LIMIT characters is still diffed. The limit bounds the table at 1201 *
  // 1201 cells of four bytes, about 5.8 MB.
  if (over_limit(in) || over_limit(out_text)) return {Kind::DiffSkipped, {}};
  const auto a = text::chars(in);
  const auto b = text::chars(out_text);
  const size_t n = a.size();
  const size_t m = b.size();

  // Characters compared as numbers: the table below is filled up to 1.4 million times.
  const auto ka = text::char_keys(a);
  const auto kb = text::char_keys(b);

  // Longest common subsequence of the suffixes a[i..] and b[j..].
  const size_t w = m + 1;
  // The extra row and column stand for empty suffixes and stay 0, so the reads at i + 1 and j + 1
  // need no bounds check.
  std::vector<uint32_t> lcs((n + 1) * w, 0);
  const auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * w + j]; };
  // Runs backwards because each cell depends on the row below and the cell to its right.
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      at(i, j) = ka[i] == kb[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));

  WriteOutcome out{Kind::Edits, {}};
  std::string removed, inserted;
  // Closes the edit being gathered. The early return keeps pairs with two empty sides out; the
  // clear() calls give the moved-from strings a known state.
  const auto flush = [&] {
    if (removed.empty() && inserted.empty()) return;
    out.edits.emplace_back(std::move(removed), std::move(inserted));
    removed.clear();
    inserted.clear();
  };
  // Ties favour removal, so a replacement gathers into one pair. "abc" to "adc": a matches, b is
  // removed on a 1 to 1 tie, d is inserted, then the matching c flushes ("b", "d").
  size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (ka[i] == kb[j]) {
      flush();
      ++i, ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      removed.append(a[i++]);
    } else {
      inserted.append(b[j++]);
    }
  }
  // At most one of these loops has work; its tail joins any edit still open from the walk.
  for (; i < n; ++i) removed.append(a[i]);
  for (; j < m; ++j) inserted.append(b[j]);
  flush();
  if (out.edits.empty()) out.kind = Kind::Unchanged;
  return out;
}

}  // namespace

std::optional<WriteMode> from_feature_key(std::string_view key) {
  for (const ModeInfo& i : MODES)
    if (i.feature == key) return i.mode;
  return std::nullopt;
}

std::string_view feature_key(WriteMode mode) { return info(mode).feature; }
std::string_view label_key(WriteMode mode) { return info(mode).label; }
std::string_view label(WriteMode mode) { return i18n::tr(label_key(mode)); }

bool fits_write_mode(const CatalogModel& model, WriteMode mode) {
  if (model.category != "write" && !holds(model.tasks, "write")) return false;
  // A `features` array that is present but empty still wins over `subtasks`, so such a model fits
  // no mode.
  const auto& features = model.features ? *model.features : model.subtasks;
  return holds(features, feature_key(mode));
}

std::optional<std::string_view> slide_html(std::string_view answer) {
  std::string_view work = answer;
  // The last closing tag counts, so earlier ones are skipped along with the reasoning; 8 is the
  // tag's length.
  if (const size_t close = answer.rfind("</think>"); close != std::string_view::npos)
    work = answer.substr(close + 8);
  else if (answer.find("<think>") != std::string_view::npos)
    return std::nullopt;

  // ASCII lower-casing keeps byte positions, so hits in the copy index the original.
  const std::string lower = text::ascii_lower(work);
  std::string_view body;
  // A fence takes precedence over a bare document, even one that starts earlier. Without a closing
  // fence the slide runs to the end of the answer.
  if (const size_t fence = lower.find("```html"); fence != std::string::npos) {
    const size_t start = fence + 7;
    const size_t end = lower.find("```", start);
    body = work.substr(start, end == std::string::npos ? std::string_view::npos : end - start);
  } else if (const size_t doctype = lower.find("<!doctype"); doctype != std::string::npos) {
    body = work.substr(doctype);
  } else if (const size_t html = lower.find("<html"); html != std::string::npos) {
    body = work.substr(html);
  } else {
    return std::nullopt;
  }
  body = text::trim(body);
  // A fenced fragment such as a lone <p> element is no slide; a closing html tag is not required.
  if (text::ascii_lower(body).find("<html") == std::string::npos) return std::nullopt;
  return body;
}

std::optional<WriteOutcome> write_outcome(WriteMode mode, std::string_view input,
                                          std::string_view output) {
  using Kind = WriteOutcome::Kind;
  if (!text::has_visible(output)) return WriteOutcome{Kind::EmptyOutput, {}};
  switch (mode) {
    case WriteMode::General:
    case WriteMode::Typeset:
      return std::nullopt;
    case WriteMode::Slides:
      if (slide_html(output)) return std::nullopt;
      return WriteOutcome{Kind::NoSlide, {}};
    case WriteMode::Proofread:
      return proofread_edits(input, output);
  }
  return std::nullopt;
}

}  // namespace data::write_mode
