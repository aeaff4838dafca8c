#include "app/logs/rules.h"

#include <QString>
#include <QStringView>

namespace vestral_desktop::app::logs {

namespace {

// Unicode White_Space.
bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u32string trim(std::u32string s) {
  size_t a = 0;
  while (a < s.size() && is_space(s[a])) ++a;
  size_t b = s.size();
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool is_marker(char32_t c) {
  return c == '#' || c == '>' || c == '-' || c == '*' || c == '+' || c == ' ' || c == '.';
}

bool dropped(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"\"*/:<>?\\_`|").find(c) != std::u32string_view::npos;
}

std::u32string title_of(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::u32string l =
        trim(QString::fromUtf8(line.data(), qsizetype(line.size())).toStdU32String());
    size_t skip = 0;
    while (skip < l.size() && is_marker(l[skip])) ++skip;
    l = trim(l.substr(skip));
    if (!l.empty()) return l;
    if (end == text.size()) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string answer_md_name(std::string_view text) {
  const std::u32string title = title_of(text);
  std::u32string kept;
  for (const char32_t c : title) {
    if (dropped(c)) continue;
    kept.push_back(c);
    if (kept.size() == 40) break;
  }
  kept = trim(kept);
  if (kept.empty()) return "回答.md";
  return QString::fromStdU32String(kept).toStdString() + ".md";
}

std::filesystem::path answer_md_target(const std::filesystem::path& chosen) {
  if (chosen.has_extension()) return chosen;
  std::filesystem::path with_md = chosen;
  with_md += ".md";
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(with_md, ec))) return chosen;
  return with_md;
}

uint8_t copy_state(const LogsState& s, std::string_view key) {
  if (!s.copied || s.copied->key != key) return 0;
  return s.copied->ok ? 1 : 2;
}

std::string log_archive_name(uint64_t millis) {
  return "orvalis-logs-" + std::to_string(millis) + ".zip";
}

}  // namespace vestral_desktop::app::logs
