// Model terms notices and the consent given to them in this run. The engine sends a notice with
// the code "notice_required" (in the download check's reply or in a stopped job's log); the user
// agrees in the notice modal; every later engine job that may need consent carries `cli_args`.
// Consent lives in process memory only: the next run asks again.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace notice {

struct LicenseText {
  std::string id;
  std::string version;
  std::string name;
  std::string text;
  std::string url;
  // What the engine takes back as consent: "<id>@<version>".
  std::string key() const { return id + "@" + version; }
  bool operator==(const LicenseText&) const = default;
};

struct NoticeText {
  std::string version;
  std::string title;
  std::vector<std::pair<std::string, std::string>> items;  // (head, body); body may be empty
  std::string footer;
  std::vector<std::pair<std::string, std::string>> links;  // (label, https url)
  std::optional<LicenseText> license;
  bool notice_accepted = false;  // only the licence still needs consent
  bool operator==(const NoticeText&) const = default;
};

// One piece of the footer line: plain text, or the index of an entry of `links`.
struct FooterText {
  std::string text;
  bool operator==(const FooterText&) const = default;
};
struct FooterLink {
  size_t index = 0;
  bool operator==(const FooterLink&) const = default;
};
using FooterSeg = std::variant<FooterText, FooterLink>;

std::optional<NoticeText> parse_terms(const nlohmann::json& value);
// The notice of the last readable consent request in a job log.
std::optional<NoticeText> from_log_file(const std::filesystem::path& log);
std::optional<NoticeText> from_log_text(std::string_view text);
// Only such addresses are ever opened from a notice: "https://" and a plain dotted host name.
bool is_https_with_host(std::string_view url);
std::vector<FooterSeg> footer_segments(
    const std::string& footer, const std::vector<std::pair<std::string, std::string>>& links);

void agree(const NoticeText& n);
bool covered(const NoticeText& n);
std::vector<std::string> agreed_licenses();
// Empty, "--accept-notice", or "--accept-notice=<id>@<version>,…" in agreement order.
std::vector<std::string> cli_args();

// Tests only: forgets every consent of this process.
void reset_for_tests();

}  // namespace notice
