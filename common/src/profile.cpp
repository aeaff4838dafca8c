/*
 * Finds the directory of the active profile under the data root and creates it when needed. dir()
 * ties the steps together: it moves an old config.toml, reads the active name through active_at(),
 * checks for symbolic links and then creates the directory. Errors travel back as values, and the
 * first one ends the sequence.
 */
#include "common/profile.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/read_file.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace kelvarn_common {

uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

namespace profile {

namespace {
constexpr size_t ACTIVE_PROFILE_LIMIT = 4096;
}  // namespace

fs::path root() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; the data root is then relative to the working directory.
  if (home && *home) return fs::path(home) / ".orvalis";
  return fs::path(".") / ".orvalis";
}

std::expected<std::string, Error> active_at(const fs::path& data_root) {
  const fs::path path = data_root / "active_profile";
  // It holds one short name: anything larger is no marker this program wrote, and is not read.
  auto text = dessaro_core::read_utf8(path, ACTIVE_PROFILE_LIMIT);
  if (!text) {
    // Only a missing marker means the default profile. An unreadable or empty one is an error, so
    // a damaged marker does not silently switch profiles.
    if (text.error() == std::errc::no_such_file_or_directory) return std::string(DEFAULT_NAME);
    return std::unexpected(Error::wrap(fmt::format("读取 active_profile 失败: {}", path.string()),
                                       Error::os(text.error())));
  }
  const std::string name(dessaro_core::text::trim(*text));
  if (auto ok = validate_name(name); !ok) {
    return std::unexpected(Error::wrap(
        fmt::format("active_profile 标记内容非法: {}（请修复或删除）", path.string()), ok.error()));
  }
  return name;
}

// The name becomes one path component below profiles, so separators and dots must not pass. The
// check goes byte by byte, which also refuses non-ASCII letters.
std::expected<void, Error> validate_name(std::string_view name) {
  if (name.empty() || name.size() > 64) {
    return std::unexpected(Error::of(
        fmt::format("profile 名须 1-64 字符: {}", dessaro_core::text::debug_quote(name))));
  }
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) {
      return std::unexpected(Error::of(fmt::format(
          "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: {}", name)));
    }
  }
  return {};
}

std::expected<void, Error> ensure_not_symlink(const fs::path& path) {
  struct stat st {};
  // A path that does not exist yet passes, since dir() creates it afterwards. lstat looks at the
  // link itself where stat would follow it.
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) {
    return std::unexpected(Error::of(fmt::format(
        "{} 是符号链接，拒绝（profile 必须是真实目录，防写到隔离区外）", path.string())));
  }
  return {};
}

namespace {

// Before profiles existed the engine kept config.toml in the data root; it moves, once, into the
// "default" profile, whatever profile is active.
std::expected<void, Error> move_legacy_config(const fs::path& data_root) {
  const fs::path legacy = data_root / "config.toml";
  const fs::path profiles = data_root / "profiles";
  std::error_code ec;
  if (!fs::is_regular_file(legacy, ec)) return {};
  struct stat st {};
  // An existing profiles entry, even a dangling link, means there is nothing left to move.
  if (::lstat(profiles.c_str(), &st) == 0) return {};
  const fs::path target_dir = profiles / DEFAULT_NAME;
  fs::create_directories(target_dir, ec);
  if (ec) return std::unexpected(Error::os(ec));
  fs::rename(legacy, target_dir / "config.toml", ec);
  if (ec) {
    return std::unexpected(
        Error::wrap("迁移旧 config.toml 到 profiles/default 失败", Error::os(ec)));
  }
  return {};
}

}  // namespace

std::expected<fs::path, Error> dir() {
  const fs::path data_root = root();
  // Must come before create_directories below: once profiles exists, the old config.toml is no
  // longer moved.
  if (auto moved = move_legacy_config(data_root); !moved) return std::unexpected(moved.error());
  const fs::path profiles = data_root / "profiles";
  // Checked apart from the profile directory, because lstat on the longer path would follow a link
  // at profiles.
  if (auto ok = ensure_not_symlink(profiles); !ok) return std::unexpected(ok.error());
  auto name = active_at(data_root);
  if (!name) return std::unexpected(name.error());
  const fs::path profile_dir = profiles / *name;
  if (auto ok = ensure_not_symlink(profile_dir); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  fs::create_directories(profile_dir, ec);
  if (ec) {
    return std::unexpected(
        Error::wrap(fmt::format("建 profile 目录失败: {}", profile_dir.string()), Error::os(ec)));
  }
  return profile_dir;
}

}  // namespace profile
}  // namespace kelvarn_common
