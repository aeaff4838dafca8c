/*
 * Picks the folder for exported files, testing the disk anew on each call. Both resolvers read the
 * setting through parse_value and use default_dir when it is unset or its text is unusable. They
 * part when a well-formed path has no folder: for_dialog takes the default, resolve_for_write
 * returns an error. The same split holds for a config that fails to load.
 */
#include "common/export_dir.h"

#include <fmt/format.h>

#include <cstdlib>

#include "support/text.h"

namespace fs = std::filesystem;

namespace kelvarn_common::export_dir {

namespace {

bool is_dir(const fs::path& p) {
  // The error_code overload does not throw; a path that is missing or cannot be examined counts as
  // no folder. Symbolic links are followed.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

fs::path default_dir() {
  const char* home_env = std::getenv("HOME");
  const fs::path home = (home_env && *home_env) ? fs::path(home_env) : fs::path(".");
  const char* desktop_env = std::getenv("XDG_DESKTOP_DIR");
  // A relative or empty XDG_DESKTOP_DIR is treated as unset.
  const fs::path candidate = (desktop_env && *desktop_env && desktop_env[0] == '/')
                                 ? fs::path(desktop_env)
                                 : home / "Desktop";
  return is_dir(candidate) ? candidate : home;
}

std::expected<std::optional<fs::path>, std::string> parse_value(std::string_view value) {
  const std::string_view trimmed = dessaro_core::text::trim(value);
  if (trimmed.empty() || equals_ignoring_ascii_case(trimmed, "off") ||
      equals_ignoring_ascii_case(trimmed, "none") || equals_ignoring_ascii_case(trimmed, "default"))
    return std::optional<fs::path>{};
  // Control characters are refused before the slash test, because that test's message shows the
  // text unquoted.
  if (dessaro_core::text::has_control_char(trimmed)) {
    return std::unexpected(fmt::format("路径里有控制字符，不能用作导出位置：{}",
                                       dessaro_core::text::debug_quote(value)));
  }
  if (trimmed.front() != '/') {
    return std::unexpected(
        fmt::format("导出位置要写完整路径（如 /Users/<你>/Pictures 或 D:\\导出）：{}\n  "
                    "恢复默认（桌面）：orvalis "
                    "config set export-dir default",
                    value));
  }
  return std::optional<fs::path>{fs::path(std::string(trimmed))};
}

fs::path for_dialog(const config::Config& config) {
  if (config.export_dir) {
    // Three layers are tested in turn: the text parsed, it names a path at all, and that path is a
    // folder.
    if (auto parsed = parse_value(*config.export_dir); parsed && *parsed && is_dir(**parsed))
      return **parsed;
  }
  return default_dir();
}

fs::path current_for_dialog() {
  auto loaded = config::Config::load();
  return for_dialog(loaded ? *loaded : config::Config{});
}

std::expected<fs::path, Error> resolve_for_write(const config::Config& config) {
  if (!config.export_dir) return default_dir();
  auto parsed = parse_value(*config.export_dir);
  if (!parsed || !*parsed) return default_dir();
  if (is_dir(**parsed)) return **parsed;
  return std::unexpected(Error::of(fmt::format(
      "导出位置 {} "
      "不在了（移动盘拔了，或者文件夹被删了？）。插回盘、换一个位置，或恢复默认（桌面）：orvalis "
      "config set export-dir default",
      (*parsed)->string())));
}

std::expected<fs::path, Error> current_for_write() {
  auto loaded = config::Config::load();
  if (!loaded) return std::unexpected(loaded.error());
  return resolve_for_write(*loaded);
}

}  // namespace kelvarn_common::export_dir
