// Where manifest and packages come from, what a manifest says for this platform, and the URL
// rules that keep package addresses under the update server's base. Used by fetch, download
// and the client's update check.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "updater/context.h"
#include "updater/error.h"

namespace dessaro_update::manifest {

struct Source {
  std::optional<std::string> base;
  std::string manifest;
  bool local = false;  // plain http on 127.0.0.1, no redirects

  // The product's own source; the shipped client always uses this.
  static Source current(const Product& product);
  // With a well-formed loopback address ("http://127.0.0.1:PORT/path"), a local source for
  // tests; with anything else, the product's own source.
  static Source from_walk(const Product& product, const std::optional<std::string>& walk);

  bool operator==(const Source&) const = default;
};

struct Release {
  std::string version;  // "x.y.z" rewritten from its numbers
  std::string url;      // absolute and checked
  std::string sha256;   // 64 lowercase hex digits
  bool operator==(const Release&) const = default;
};

struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
// A newer version is announced but this platform has no package yet.
struct Pending {
  std::string version;
  bool operator==(const Pending&) const = default;
};
struct Newer {
  Release release;
  bool operator==(const Newer&) const = default;
};
using Verdict = std::variant<UpToDate, Pending, Newer>;

class ManifestSchema {
 public:
  virtual ~ManifestSchema() = default;
  virtual std::string platform_key() const = 0;
  virtual std::vector<std::string> all_platform_keys() const = 0;
  virtual bool ships_appimage() const = 0;
  virtual std::expected<Verdict, error::UpdateError> parse(std::string_view text,
                                                           std::string_view running_version,
                                                           const Source& source) const = 0;
};

// The 17 arguments that begin every curl command line of the updater. The remote form allows
// https only and follows at most five https redirects; the local form allows plain http and
// follows none.
const std::array<std::string_view, 17>& curl_base_args(bool local);
std::vector<std::string> curl_args(const Source& source);

// The sub-key of a platform's package entry ("appimage" for the Linux keys).
std::string desktop_sub_key(std::string_view platform_key);

// Resolves a package address against the base; addresses off the base are refused.
std::expected<std::string, error::UpdateError> absolute_url(std::string_view url,
                                                            const std::optional<std::string>& base);

// Arrays and objects nested deeper than this make a manifest unreadable. The manifest's own
// entries nest two levels deep; the rest is room for keys it ignores.
inline constexpr size_t MAX_DEPTH = 64;

// The manifest reading shared by every product: platform key `key`.
std::expected<Verdict, error::UpdateError> parse_key(std::string_view text,
                                                     std::string_view running_version,
                                                     const Source& source, std::string_view key);

}  // namespace dessaro_update::manifest
