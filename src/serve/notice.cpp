/*
 * Turns the engine's consent request into a notice to show, and remembers what the user agreed to.
 * A job log goes from from_log_file to from_log_text, which picks out candidate JSON lines and
 * hands each to parse_terms; that checks the whole notice or gives nothing. Agreement is recorded
 * by agree in a flag and a list of licence keys shared by the whole process, and covered and
 * cli_args answer from these two, so a job's arguments carry a consent only if they are built
 * after agree ran.
 */
#include "serve/notice.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "data/json_read.h"
#include "serve/download_events.h"
#include "serve/jobs.h"
#include "support/read_file.h"
#include "support/text.h"

namespace notice {

namespace jr = data::json_read;
using nlohmann::json;

namespace {

// Set by any agreement, with or without a licence; without it covered is false and cli_args is
// empty, whatever the list holds.
std::atomic<bool> AGREED{false};
std::mutex LICENSES_LOCK;
// Keys in the order of agreement, none twice. Guarded by LICENSES_LOCK, which does not cover
// AGREED.
std::vector<std::string> AGREED_LICENSES;

// A string member that is not blank, trimmed.
std::optional<std::string> filled(const json& obj, std::string_view key) {
  const auto s = jr::str(obj, key);
  if (!s) return std::nullopt;
  const auto t = dessaro_core::text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<LicenseText> license_of(const json& lic) {
  auto url = filled(lic, "url");
  auto id = filled(lic, "id");
  auto version = filled(lic, "version");
  auto name = filled(lic, "name");
  auto text = filled(lic, "text");
  // All or nothing: one blank member or a refused address voids the licence, and parse_terms then
  // rejects the whole notice.
  if (!url || !id || !version || !name || !text || !is_https_with_host(*url)) return std::nullopt;
  return LicenseText{*id, *version, *name, *text, *url};
}

}  // namespace

bool is_https_with_host(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= 7 || !url.starts_with(scheme)) return false;
  std::string_view host = url.substr(scheme.size());
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.empty() || host.find('.') == std::string_view::npos) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  const auto edge = [](char c) { return c == '-' || c == '.'; };
  return !edge(host.front()) && !edge(host.back());
}

std::optional<NoticeText> parse_terms(const json& value) {
  const json* n = jr::member(value, "notice");
  if (!n || !n->is_object()) return std::nullopt;
  NoticeText out;
  const json* items = jr::member(*n, "items");
  if (!items || !items->is_array()) return std::nullopt;
  for (const auto& item : *items) {
    auto head = filled(item, "head");
    // An item needs a head; one without it is dropped alone, while a missing body only becomes
    // empty.
    if (!head) continue;
    out.items.emplace_back(std::move(*head), filled(item, "body").value_or(""));
  }
  if (out.items.empty()) return std::nullopt;
  if (const json* links = jr::member(*n, "links"); links && links->is_array()) {
    for (const auto& link : *links) {
      auto label = filled(link, "label");
      auto url = filled(link, "url");
      // A refused link does not void the notice. Its label, if the footer has it, then stays plain
      // text.
      if (label && url && is_https_with_host(*url)) out.links.emplace_back(*label, *url);
    }
  }
  auto version = filled(*n, "version");
  auto title = filled(*n, "title");
  if (!version || !title) return std::nullopt;
  out.version = std::move(*version);
  out.title = std::move(*title);
  out.footer = filled(*n, "footer").value_or("");
  // This flag and the licence sit beside the "notice" object, not inside it.
  out.notice_accepted = jr::flag(value, "noticeAccepted") == true;
  const json* lic = jr::member(value, "license");
  if (!lic || lic->is_null()) {
    // With the notice already accepted and no licence given, there is nothing left to consent to.
    if (out.notice_accepted) return std::nullopt;
    return out;
  }
  out.license = license_of(*lic);
  // A licence that is present but unreadable must not pass as no licence: agree would then record
  // no key, and covered would take the general agreement as enough.
  if (!out.license) return std::nullopt;
  return out;
}

std::optional<NoticeText> from_log_text(std::string_view text) {
  std::vector<std::string_view> lines;
  download_events::for_each_line(text, [&](std::string_view l) { lines.push_back(l); });
  // Walked from the end, so the latest request wins. One that parse_terms rejects is passed over
  // for an earlier one.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto line = dessaro_core::text::trim(*it);
    if (!line.starts_with('{')) continue;
    // The engine's log may carry a stray bad byte (a cut write, a terms text in another
    // encoding); the refusal must still be found, so such a line is read with replacements.
    const auto doc = dessaro_core::text::valid_utf8(line)
                         ? jr::parse(line)
                         : jr::parse(dessaro_core::text::utf8_lossy(line));
    if (!doc) continue;
    const json* consent = nullptr;
    // The request comes in two shapes: {"error": {"code": …}}, or a line whose own "type" is
    // "error" with the code beside it. An "error" object takes precedence.
    if (const json* err = jr::member(*doc, "error"); err && err->is_object()) {
      consent = err;
    } else if (jr::str(*doc, "type") == "error") {
      consent = &*doc;
    }
    if (!consent || jr::str(*consent, "code") != "notice_required") continue;
    if (auto n = parse_terms(*consent)) return n;
  }
  return std::nullopt;
}

std::optional<NoticeText> from_log_file(const std::filesystem::path& log) {
  const auto text = dessaro_core::read_private(log);
  if (!text) return std::nullopt;
  return from_log_text(*text);
}

std::vector<FooterSeg> footer_segments(
    const std::string& footer, const std::vector<std::pair<std::string, std::string>>& links) {
  std::vector<FooterSeg> out;
  std::vector<size_t> unmatched;
  size_t cursor = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    // The search starts after the previous match, so labels are found only in the order of
    // `links`. "See Terms and Privacy" with the labels "Terms" and "Privacy" gives "See ", link 0,
    // " and ", link 1.
    const size_t at = footer.find(links[i].first, cursor);
    if (at == std::string::npos) {
      unmatched.push_back(i);
      continue;
    }
    if (at > cursor) out.emplace_back(FooterText{footer.substr(cursor, at - cursor)});
    out.emplace_back(FooterLink{i});
    cursor = at + links[i].first.size();
  }
  if (cursor < footer.size()) out.emplace_back(FooterText{footer.substr(cursor)});
  // Links whose label was not found go to the end, so each link appears exactly once and stays
  // reachable.
  for (size_t i : unmatched) out.emplace_back(FooterLink{i});
  return out;
}

void agree(const NoticeText& n) {
  AGREED = true;
  if (!n.license) return;
  const std::string key = n.license->key();
  std::lock_guard lock(LICENSES_LOCK);
  // Agreeing twice to one licence must not repeat its key in the engine's argument.
  if (std::find(AGREED_LICENSES.begin(), AGREED_LICENSES.end(), key) == AGREED_LICENSES.end())
    AGREED_LICENSES.push_back(key);
}

std::vector<std::string> agreed_licenses() {
  std::lock_guard lock(LICENSES_LOCK);
  return AGREED_LICENSES;
}

bool covered(const NoticeText& n) {
  if (!AGREED) return false;
  if (!n.license) return true;
  const auto keys = agreed_licenses();
  // The key holds the version, so a new version of an agreed licence needs consent again.
  return std::find(keys.begin(), keys.end(), n.license->key()) != keys.end();
}

std::vector<std::string> cli_args() {
  if (!AGREED) return {};
  const auto keys = agreed_licenses();
  if (keys.empty()) return {"--accept-notice"};
  std::string arg = "--accept-notice=";
  // One argument for all licences: the keys "a@1" and "b@2" give "--accept-notice=a@1,b@2".
  for (size_t i = 0; i < keys.size(); ++i) arg += (i ? "," : "") + keys[i];
  return {arg};
}

void reset_for_tests() {
  AGREED = false;
  std::lock_guard lock(LICENSES_LOCK);
  AGREED_LICENSES.clear();
}

}  // namespace notice
