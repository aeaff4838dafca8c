#include "data/model_card.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "data/json_read.h"

namespace data {

std::optional<ModelCard> ModelCard::from_wire(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  ModelCard c;
  c.strengths = json_read::str_list_or_empty(value, "strengths");
  c.skills = json_read::str_list_or_empty(value, "skills");
  c.homepage = json_read::str(value, "homepage");
  c.license_url = json_read::str(value, "licenseUrl");
  return kept(std::move(c));
}

std::optional<ModelCard> ModelCard::kept(ModelCard card) {
  if (card.strengths.empty() || card.strengths.size() > 3) return std::nullopt;
  if (!card.homepage || !is_web_link(*card.homepage)) return std::nullopt;
  if (!card.license_url || !is_web_link(*card.license_url)) return std::nullopt;
  return card;
}

bool is_web_link(std::string_view text) {
  const auto space = [](unsigned char c) { return c <= 0x20 || c == 0x7f; };
  if (std::any_of(text.begin(), text.end(), space)) return false;
  // Unicode white space outside ASCII: NEL (C2 85), NBSP (C2 A0), U+1680, U+2000..U+200A, U+2028,
  // U+2029, U+202F, U+205F (E2 ..), U+3000 (E3 80 80).
  for (const std::string_view ws : {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8",
                                    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"})
    if (text.find(ws) != std::string_view::npos) return false;
  for (unsigned char c = 0x80; c <= 0x8a; ++c)
    if (text.find(std::string{'\xe2', '\x80', char(c)}) != std::string_view::npos) return false;
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep + 3 >= text.size()) return false;
  const char next = text[sep + 3];
  if (next == '/' || next == '?' || next == '#') return false;
  std::string scheme(text.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return false;
  // The authority ends at the path, query or fragment; the host is what stands between any user
  // information and any port.
  std::string_view authority = text.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    host = host.substr(0, colon);
  }
  return !host.empty();
}

}  // namespace data
