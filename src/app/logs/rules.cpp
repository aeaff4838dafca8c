/*
 * Proposes a file name for an answer and writes the answer to its final path. answer_md_name trims
 * what kept_title keeps of the first line with text, which next_char decodes one code point at a
 * time, so the length limit never cuts through a multi-byte sequence. write_answer_md lets
 * answer_md_target settle the path before it replaces the file there.
 */
#include "app/logs/rules.h"

#include <QString>

#include "support/staged_file.h"
#include "support/text.h"

namespace vestral_desktop::app::logs {

namespace {

using dessaro_core::text::is_unicode_space;

// Text of white space only ends with a and b both at the size and gives an empty string.
std::u32string trim(std::u32string s) {
  size_t a = 0;
  while (a < s.size() && is_unicode_space(s[a])) ++a;
  size_t b = s.size();
  while (b > a && is_unicode_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The space is listed so that a spaced run such as "> - " passes as one run of markers. Digits are
// not, so "1. Plan" keeps its number.
bool is_marker(char32_t c) {
  return c == '#' || c == '>' || c == '-' || c == '*' || c == '+' || c == ' ' || c == '.';
}

// Applied to the whole title, not only its start: "a/b: *c*" becomes "ab c".
bool dropped(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"\"*/:<>?\\_`|").find(c) != std::u32string_view::npos;
}

// One code point from `text` at `i` (advanced); invalid bytes read as U+FFFD, one at a time.
char32_t next_char(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // The caller makes sure that i is below the size; there is no check here.
  const unsigned char b0 = byte(i);
  size_t len = b0 < 0x80           ? 1
               : (b0 >> 5) == 0x6  ? 2
               : (b0 >> 4) == 0xE  ? 3
               : (b0 >> 3) == 0x1E ? 4
                                   : 0;
  if (len == 1) {
    ++i;
    return b0;
  }
  if (len == 0 || i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask removes the length bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. E5 9B 9E gives 0x5, then 0x15B, then 0x56DE.
  char32_t c = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length: the smallest code point that needs so many bytes. C0 AF would decode to
  // 0x2F, below 0x80, and is refused as overlong.
  static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < MIN[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

// The first 40 kept characters of the first line with text. Reads no further than it needs, so
// a long answer costs what its first line's start costs.
std::u32string kept_title(std::string_view text) {
  size_t start = 0;
  while (start < text.size() || start == 0) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t i = 0;
    char32_t c = 0;
    // white space, then markers, then white space again
    int phase = 0;
    bool found = false;
    while (i < line.size()) {
      const size_t at = i;
      c = next_char(line, i);
      if (phase == 0 && is_unicode_space(c)) continue;
      if (phase <= 1 && is_marker(c)) {
        phase = 1;
        continue;
      }
      // A plain space still counts as a marker in phase 1, so phase 2 begins at other white space
      // such as a tab. After that a marker character starts the title: "#", tab, "- x" gives "-
      // x".
      if (phase <= 2 && is_unicode_space(c)) {
        phase = 2;
        continue;
      }
      // The character that ended the prefix is already consumed; going back lets the loop below
      // read it again as part of the title.
      i = at;
      found = true;
      break;
    }
    if (found) {
      std::u32string kept;
      while (i < line.size() && kept.size() < 40) {
        c = next_char(line, i);
        if (!dropped(c)) kept.push_back(c);
      }
      // Returned even when empty: a line "___" has text but loses all of it, and later lines are
      // not tried. A line "***" is all markers and is skipped instead.
      return kept;
    }
    if (end >= text.size()) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string answer_md_name(std::string_view text) {
  // Dropped characters and the cut at 40 can leave white space at either end, hence the second
  // trim.
  const std::u32string kept = trim(kept_title(text));
  if (kept.empty()) return "回答.md";
  return QString::fromStdU32String(kept).toStdString() + ".md";
}

std::filesystem::path answer_md_target(const std::filesystem::path& chosen) {
  // Any extension counts: "notes.v2" stays as it is, while "notes" goes on to become "notes.md".
  if (chosen.has_extension()) return chosen;
  std::filesystem::path with_md = chosen;
  with_md += ".md";
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link also counts as something
  // there.
  if (std::filesystem::exists(std::filesystem::symlink_status(with_md, ec))) return chosen;
  return with_md;
}

std::optional<std::filesystem::path> write_answer_md(const std::filesystem::path& chosen,
                                                     std::string_view text) {
  const std::filesystem::path target = answer_md_target(chosen);
  if (!dessaro_core::staged_file::replace_file(target, text, 0644)) return std::nullopt;
  return target;
}

std::string log_archive_name(uint64_t millis) {
  return "orvalis-logs-" + std::to_string(millis) + ".zip";
}

}  // namespace vestral_desktop::app::logs
