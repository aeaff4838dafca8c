/*
 * Decides whether a catalog entry's card can be shown, refusing it whole when a strength or link
 * fails. from_wire only gathers the JSON members into a Read; kept applies the rules and puts both
 * links through is_web_link. Skills never cause a refusal.
 */
#include "data/model_card.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>

#include "data/json_read.h"
#include "data/text.h"

namespace data {

std::optional<ModelCard> ModelCard::from_wire(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Read r;
  // The array's full size is kept beside its text elements so that kept can notice the others:
  // ["a", 3] gives one text but two elements, and the card is refused.
  if (const auto it = value.find("strengths"); it != value.end() && it->is_array()) {
    r.strengths = json_read::str_list_or_empty(value, "strengths");
    r.strength_elements = it->size();
  }
  r.skills = json_read::str_list_or_empty(value, "skills");
  r.homepage = json_read::str(value, "homepage");
  r.license_url = json_read::str(value, "licenseUrl");
  return kept(std::move(r));
}

namespace {

// The only skills a card shows, in the order they show: the JSON name and its label key.
constexpr std::pair<std::string_view, std::string_view> SKILLS[] = {
    {"coding", "models.skill.coding"},
    {"tool_use", "models.skill.tool_use"},
    {"agent", "models.skill.agent"},
};
constexpr size_t MAX_SKILLS = 2;

}  // namespace

std::optional<ModelCard> ModelCard::kept(Read read) {
  const size_t n = read.strength_elements;
  if (n == 0 || n > 3 || read.strengths.size() != n) return std::nullopt;
  ModelCard card;
  for (const std::string& s : read.strengths) {
    if (!text::has_visible(s)) return std::nullopt;
    card.strengths.emplace_back(text::trim(s));
  }
  // Walking the table rather than the card's list fixes the order and ignores duplicates: "agent",
  // "coding", "coding" gives coding, then agent. With all three skills present, agent is the one
  // left out.
  for (const auto& [name, key] : SKILLS) {
    if (card.skills.size() == MAX_SKILLS) break;
    if (std::find(read.skills.begin(), read.skills.end(), name) != read.skills.end())
      card.skills.emplace_back(key);
  }
  if (!read.homepage || !is_web_link(*read.homepage)) return std::nullopt;
  if (!read.license_url || !is_web_link(*read.license_url)) return std::nullopt;
  card.homepage = std::move(read.homepage);
  card.license_url = std::move(read.license_url);
  return card;
}

bool is_web_link(std::string_view text) {
  // The unsigned parameter matters: where char is signed, bytes from 0x80 up would be negative and
  // count as white space, refusing any non-ASCII link.
  const auto space = [](unsigned char c) { return c <= 0x20 || c == 0x7f; };
  if (std::any_of(text.begin(), text.end(), space)) return false;
  // Unicode white space outside ASCII: NEL (C2 85), NBSP (C2 A0), U+1680, U+2000..U+200A, U+2028,
  // U+2029, U+202F, U+205F (E2 ..), U+3000 (E3 80 80).
  for (const std::string_view ws : {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8",
                                    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"})
    if (text.find(ws) != std::string_view::npos) return false;
  // The third bytes 0x80 to 0x8a after E2 80 cover U+2000 to U+200A.
  for (unsigned char c = 0x80; c <= 0x8a; ++c)
    if (text.find(std::string{'\xe2', '\x80', char(c)}) != std::string_view::npos) return false;
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep + 3 >= text.size()) return false;
  const char next = text[sep + 3];
  if (next == '/' || next == '?' || next == '#') return false;
  std::string scheme(text.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  // The scheme is everything before the first "://", so leading text such as "see:http" is
  // refused, while "HTTPS" passes once in lower case.
  if (scheme != "http" && scheme != "https") return false;
  // The authority ends at the path, query or fragment; the host is what stands between any user
  // information and any port.
  std::string_view authority = text.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // A bracketed IPv6 address holds colons of its own, so it is handled before the port split:
  // "[::1]:80" gives "::1".
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // An empty port passes, since all_of is true for no characters: "example.org:" still gives the
    // host "example.org".
    const std::string_view port = host.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    host = host.substr(0, colon);
  }
  // Catches authorities with nothing left, such as ":80" or "user@".
  return !host.empty();
}

}  // namespace data
