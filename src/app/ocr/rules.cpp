/*
 * Folds each recognition outcome into OcrState, words the busy line and decides whether markup is
 * a plain table. A run of one file replaces what the page holds, while a larger run appends an
 * item per file and joins the texts under headings. The Markdown returned by apply_result tells
 * the caller what to record, and none means the file failed. The table check scans tag by tag and
 * refuses at the first one outside a small fixed set.
 */
#include "app/ocr/rules.h"

#include <cctype>

#include "support/text.h"
#include "texts/i18n.h"
#include "texts/warning.h"

namespace vestral_desktop::app::ocr {

using serve_ocr::OcrResult;

namespace {

std::string text_of(std::string_view key) { return std::string(i18n::tr(key)); }

bool blank(const std::string& s) { return dessaro_core::text::trim(s).empty(); }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// rowspan="12" or colspan="3".
bool span_attribute(std::string_view a) {
  for (const std::string_view name : {"rowspan=\"", "colspan=\""}) {
    if (!a.starts_with(name)) continue;
    const std::string_view digits = a.substr(name.size());
    // The value needs its closing quote and at least one character before it, so rowspan="" is
    // refused.
    if (digits.size() < 2 || digits.back() != '"') return false;
    const std::string_view d = digits.substr(0, digits.size() - 1);
    for (const char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

// The text between '<' and '>'.
bool allowed_tag(std::string_view tag) {
  if (tag.size() < 2) return false;
  for (const std::string_view plain : {"table", "/table", "tr", "/tr", "td", "/td"})
    if (tag == plain) return true;
  // A bare "td" has matched above, so a third character exists here; it must be a space, which
  // keeps out names such as "tdx".
  if (!tag.starts_with("td") || !space(tag[2])) return false;
  std::string_view rest = tag.substr(2);
  while (true) {
    while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return true;
    // Attributes are split at white space: td rowspan="2" colspan="3" passes as two pieces, but
    // spaces around the equals sign make it fail.
    size_t end = 0;
    while (end < rest.size() && !space(rest[end])) ++end;
    if (!span_attribute(rest.substr(0, end))) return false;
    rest.remove_prefix(end);
  }
}

}  // namespace

std::optional<std::string> apply_result(OcrState& s, uint64_t total, const std::string& name,
                                        const serve_ocr::Outcome& outcome) {
  const auto* err = std::get_if<i18n::Message>(&outcome);
  if (total <= 1) {
    s.timings.reset();
    s.incomplete = serve::transcribe::Incomplete::None;
    if (err) {
      // A file that is no image was never sent to the engine, so its message stands as plain text;
      // other errors are worded as a warning line.
      const bool not_image = *err == i18n::Message::tr("cap.ocr.not_image");
      s.segments = {{serve_ocr::OcrSegment::Kind::Text,
                     not_image ? err->to_text() : i18n::warning_line(err->to_text())}};
      s.markdown.clear();
      return std::nullopt;
    }
    const auto& r = std::get<OcrResult>(outcome);
    s.incomplete = r.incomplete;
    s.segments = r.segments;
    s.markdown = r.markdown;
    s.timings = r.timings;
    return r.markdown;
  }
  s.timings.reset();
  if (err) {
    s.items.push_back({name, *err});
    return std::nullopt;
  }
  const auto& r = std::get<OcrResult>(outcome);
  // A page without text gets no heading in the joined Markdown but still gets its item below, so
  // the items match the files settled.
  if (!blank(r.markdown)) {
    if (!s.markdown.empty()) s.markdown += "\n\n";
    s.markdown += "## " + name + "\n\n" + r.markdown;
  }
  s.items.push_back({name, OcrPage{r.segments, r.markdown, r.incomplete}});
  return r.markdown;
}

std::string busy_line(const OcrState& s, std::chrono::steady_clock::time_point now) {
  std::string line = text_of("cap.ocr.busy");
  if (s.progress)
    line += " · " + i18n::trf("cap.ocr.progress", {{"i", std::to_string(s.progress->first)},
                                                   {"n", std::to_string(s.progress->second)}});
  if (s.started) {
    // Whole seconds are truncated: 999 ms adds nothing and 1999 ms shows "1s". The OCR run sets
    // the start anew for each image, so this counts the current one.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *s.started).count();
    if (secs >= 1) line += " · " + std::to_string(secs) + "s";
  }
  return line;
}

bool is_simple_table(std::string_view markup) {
  const std::string_view m = trim_view(markup);
  if (m.size() < 8 || !m.starts_with("<table>") || !m.ends_with("</table>")) return false;
  size_t at = 0;
  // Each '<' must open an allowed tag that closes, so a stray '<' in cell text makes the whole
  // markup fail.
  while ((at = m.find('<', at)) != std::string_view::npos) {
    const size_t close = m.find('>', at + 1);
    if (close == std::string_view::npos) return false;
    if (!allowed_tag(m.substr(at + 1, close - at - 1))) return false;
    at = close + 1;
  }
  return true;
}

}  // namespace vestral_desktop::app::ocr
