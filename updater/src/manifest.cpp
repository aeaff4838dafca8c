/*
 * Turns the text of an update manifest into a verdict or an error. parse_key goes from the version
 * to the section for the given key, then to the package address and its digest, so a manifest that
 * offers nothing newer is settled before its sections are read. Source links the steps: its base
 * decides how absolute_url treats the address, and its local flag picks the curl arguments.
 */
#include "updater/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "support/text.h"
#include "support/version.h"

namespace dessaro_update::manifest {

using error::UpdateError;
using Kind = UpdateError::Kind;

namespace {

constexpr std::string_view LOOPBACK_PREFIX = "http://127.0.0.1:";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The port of a well-formed loopback test address, or nothing.
std::optional<unsigned> loopback_port(std::string_view walk) {
  if (walk.size() <= 16 || !walk.starts_with(LOOPBACK_PREFIX)) return std::nullopt;
  const std::string_view rest = walk.substr(LOOPBACK_PREFIX.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(0, slash);
  // Five digits are at most 99999, so from_chars cannot overflow and its result needs no check.
  // The range test below then drops 0 and 65536 to 99999.
  if (digits.empty() || digits.size() > 5 || !std::ranges::all_of(digits, is_ascii_digit))
    return std::nullopt;
  unsigned port = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (port < 1 || port > 65535) return std::nullopt;
  const std::string_view path = rest.substr(slash + 1);
  if (path.empty() || path.ends_with('/')) return std::nullopt;
  // Leaves out '?', '#' and '%', so an accepted address has no query, fragment or escapes.
  const auto path_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/' ||
           c == '_';
  };
  if (!std::ranges::all_of(path, path_char)) return std::nullopt;
  return port;
}

UpdateError bad(std::string message) { return UpdateError(Kind::BadManifest, std::move(message)); }

// Uppercase digits fail here, which is why parse_key lowers the digest first.
bool is_lower_hex_64(std::string_view s) {
  return s.size() == 64 &&
         std::ranges::all_of(s, [](char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); });
}

// Refuses escapes and dot segments in the path, where a server might resolve them off the base.
bool path_is_plain(std::string_view url) {
  const std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.find('\\') != std::string_view::npos || path.find('%') != std::string_view::npos)
    return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == path.npos ? path.npos : slash - start);
    if (part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Whether arrays and objects open more than MAX_DEPTH deep anywhere outside strings. Brackets
// that do not pair up are left for the JSON reader to describe.
bool nests_too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the character after a backslash, so an escaped quote does not end the string and
      // brackets after it stay uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Exactly MAX_DEPTH open levels pass; the next one is refused.
      if (++depth > MAX_DEPTH) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

// Passes no walk address, so the result is always the product's own addresses.
Source Source::current(const Product& product) { return from_walk(product, std::nullopt); }

Source Source::from_walk(const Product& product, const std::optional<std::string>& walk) {
  if (walk) {
    if (const auto port = loopback_port(*walk))
      return Source{fmt::format("http://127.0.0.1:{}/", *port), *walk, true};
  }
  return Source{product.base_url, product.manifest_url, false};
}

// Both sets share one array type, so an option added to one needs a counterpart in the other and a
// new size. curl honours -q only as the first argument, where it skips the user's config file. The
// speed pair ends a transfer that stays under 1024 bytes a second for 60 seconds.
const std::array<std::string_view, 17>& curl_base_args(bool local) {
  static constexpr std::array<std::string_view, 17> REMOTE = {
      "-q",     "--fail",        "--silent", "--show-error", "--location", "--proto",
      "=https", "--proto-redir", "=https",   "--max-redirs", "5",          "--connect-timeout",
      "15",     "--speed-limit", "1024",     "--speed-time", "60"};
  // Differs from the remote set in two ways: plain http is allowed and redirects are not followed.
  static constexpr std::array<std::string_view, 17> LOCAL = {"-q",
                                                             "--fail",
                                                             "--silent",
                                                             "--show-error",
                                                             "--no-location",
                                                             "--proto",
                                                             "=http,https",
                                                             "--proto-redir",
                                                             "=https",
                                                             "--max-redirs",
                                                             "5",
                                                             "--connect-timeout",
                                                             "15",
                                                             "--speed-limit",
                                                             "1024",
                                                             "--speed-time",
                                                             "60"};
  return local ? LOCAL : REMOTE;
}

std::vector<std::string> curl_args(const Source& source) {
  const auto& base = curl_base_args(source.local);
  return {base.begin(), base.end()};
}

// parse_key uses this name twice, for example "appimage" for the address and "appimage_sha256" for
// its digest.
std::string desktop_sub_key(std::string_view platform_key) {
  if (platform_key == "windows") return "installer";
  if (platform_key == "linux" || platform_key == "linux_aarch64") return "appimage";
  return "desktop";
}

std::expected<std::string, UpdateError> absolute_url(std::string_view url,
                                                     const std::optional<std::string>& base) {
  url = dessaro_core::text::trim(url);
  if (base) {
    if (url.starts_with(*base)) return std::string(url);
    // Comes after the base match, so the base's own scheme passes while any other host, also
    // written as "//host/x", is refused.
    if (url.find("://") != std::string_view::npos || url.starts_with("//"))
      return std::unexpected(UpdateError(Kind::InsecureUrl, std::string(url)));
    while (url.starts_with('/')) url.remove_prefix(1);
    return *base + std::string(url);
  }
  constexpr std::string_view HTTPS = "https://";
  if (url.starts_with(HTTPS) && url.size() > HTTPS.size()) return std::string(url);
  return std::unexpected(UpdateError(Kind::InsecureUrl, std::string(url)));
}

std::expected<Verdict, UpdateError> parse_key(std::string_view text,
                                              std::string_view running_version,
                                              const Source& source, std::string_view key) {
  using nlohmann::json;
  // Checked before the library builds its tree: a megabyte of brackets would become tens of
  // megabytes of nested values.
  if (nests_too_deep(text))
    return std::unexpected(bad(fmt::format("JSON 嵌套超过 {} 层", MAX_DEPTH)));
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(bad(e.what()));
  }
  if (!doc.is_object() || !doc.contains("version")) return std::unexpected(bad("缺顶层 version"));
  const json& version = doc["version"];
  if (!version.is_string()) return std::unexpected(bad("version 不是字符串"));
  const auto offered = dessaro_core::version::parse_ver(version.get_ref<const std::string&>());
  if (!offered) return std::unexpected(bad("version 不是 x.y.z"));
  const auto running = dessaro_core::version::parse_ver(running_version);
  if (!running) return std::unexpected(bad("本机版本号不是 x.y.z"));
  // Decided before the section is read, so a malformed section raises no error unless the version
  // is newer. An older offer counts as up to date, so there is no downgrade.
  if (!(*offered > *running)) return UpToDate{};

  const std::string v = fmt::format("{}.{}.{}", offered->major, offered->minor, offered->patch);
  const auto section = doc.find(std::string(key));
  // An absent section or address means the newer version has no package for this key. One that is
  // present but malformed is an error.
  if (section == doc.end()) return Pending{v};
  if (!section->is_object()) return std::unexpected(bad("这一段不是对象"));

  const std::string sub = desktop_sub_key(key);
  const auto address = section->find(sub);
  if (address == section->end()) return Pending{v};
  if (!address->is_string() ||
      dessaro_core::text::trim(address->get_ref<const std::string&>()).empty())
    return std::unexpected(bad("桌面安装包地址不是非空字符串"));

  const auto digest = section->find(sub + "_sha256");
  std::string sha;
  if (digest != section->end() && digest->is_string()) {
    sha = std::string(dessaro_core::text::trim(digest->get_ref<const std::string&>()));
    std::ranges::transform(sha, sha.begin(), [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
  }
  // A missing or non-string digest leaves sha empty and fails here, so no release is returned
  // without one.
  if (!is_lower_hex_64(sha)) return std::unexpected(bad("桌面安装包缺 sha256 或形状不对"));

  auto url = absolute_url(address->get_ref<const std::string&>(), source.base);
  if (!url) return std::unexpected(url.error());
  if (!path_is_plain(*url)) return std::unexpected(UpdateError(Kind::InsecureUrl, *url));
  return Newer{Release{v, *url, sha}};
}

}  // namespace dessaro_update::manifest
