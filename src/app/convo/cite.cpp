#include "app/convo/cite.h"

#include <charconv>
#include <vector>

namespace vestral_desktop::app::convo {

namespace {

std::optional<std::uint64_t> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view WS = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(WS);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(WS) - b + 1);
}

}  // namespace

std::optional<CiteLink> parse_url(std::string_view url) {
  constexpr std::string_view SCHEME = "kvcite:";
  if (!url.starts_with(SCHEME)) return std::nullopt;
  url.remove_prefix(SCHEME.size());
  std::optional<std::uint64_t> parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto slash = url.find('/');
    if ((i < 2) == (slash == std::string_view::npos)) return std::nullopt;
    parts[i] = number(url.substr(0, slash));
    if (!parts[i]) return std::nullopt;
    url = i < 2 ? url.substr(slash + 1) : std::string_view();
  }
  return CiteLink{*parts[0], *parts[1], *parts[2]};
}

std::string mathify(std::string_view text) {
  if (text.find('[') == std::string_view::npos && text.find("$$") == std::string_view::npos)
    return std::string(text);
  std::vector<std::string_view> lines;
  {
    std::string_view rest = text;
    while (true) {
      const auto lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    // A final line feed leaves an empty last piece; it comes back as the trailing "\n".
    if (text.ends_with('\n')) lines.pop_back();
  }
  constexpr std::string_view FENCE = "```";
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = trim(lines[i]);
    if (t.size() >= 4 && ((t.starts_with("$$") && t.ends_with("$$")) ||
                          (t.starts_with("\\[") && t.ends_with("\\]")))) {
      const std::string_view inner = trim(t.substr(2, t.size() - 4));
      if (!inner.empty()) {
        out.emplace_back(FENCE);
        out.emplace_back(inner);
        out.emplace_back(FENCE);
        continue;
      }
    }
    std::string_view closer;
    if (t == "$$")
      closer = "$$";
    else if (t == "\\[")
      closer = "\\]";
    else if (t == "[")
      closer = "]";
    if (!closer.empty()) {
      size_t j = i + 1;
      while (j < lines.size() && trim(lines[j]) != closer) ++j;
      bool convert = j < lines.size();
      if (convert && closer == "]") {
        bool backslash = false;
        for (size_t k = i + 1; k < j; ++k)
          backslash = backslash || lines[k].find('\\') != std::string_view::npos;
        convert = j > i + 1 && backslash;
      }
      if (convert) {
        out.emplace_back(FENCE);
        for (size_t k = i + 1; k < j; ++k) out.emplace_back(lines[k]);
        out.emplace_back(FENCE);
        i = j;
        continue;
      }
    }
    out.emplace_back(lines[i]);
  }
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += out[i];
  }
  if (text.ends_with('\n')) joined += '\n';
  return joined;
}

}  // namespace vestral_desktop::app::convo
