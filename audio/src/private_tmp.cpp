// Private temporary folder and files; see private_tmp.h.
#include "private_tmp.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarn_audio::detail {
namespace {

// Prepares a per-user folder under the system temporary directory and creates randomly named files
// in it. The folder is checked through an open descriptor, and new files are created relative to
// such a descriptor, so a folder swapped in at the same path after the check does not receive
// them. Errors are read from errno, so this must run before another call can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Opens the folder without following a link and checks that it is ours; tightens its mode.
std::expected<dessaro_core::UniqueFd, std::error_code> open_own_dir(
    const std::filesystem::path& dir) {
  dessaro_core::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  // The answer comes from the opened descriptor, not the path, so it holds for the very folder the
  // caller receives.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  }
  // Mode 0755 leaves 055 under the mask and is tightened to 0700; a folder already at 0700 skips
  // the call.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(last_error());
  }
  return fd;
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> private_temp_dir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec);
  const std::filesystem::path dir = base / fmt::format("orvalis-{}", ::geteuid());
  // EEXIST is normal once the folder has been made; open_own_dir then decides whether the existing
  // entry is acceptable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  auto fd = open_own_dir(dir);
  if (!fd) return std::unexpected(fd.error());
  return dir;
}

std::expected<PrivateFile, std::error_code> create_private_file(std::string_view prefix,
                                                                std::string_view suffix) {
  auto dir = private_temp_dir();
  if (!dir) return std::unexpected(dir.error());
  auto dir_fd = open_own_dir(*dir);
  if (!dir_fd) return std::unexpected(dir_fd.error());
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return std::unexpected(last_error());
    }
    const std::string name = fmt::format("{}{:016x}{}", prefix, random, suffix);
    const int fd = ::openat(dir_fd->get(), name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return PrivateFile{*dir / name, dessaro_core::UniqueFd(fd)};
    // Only a name collision earns another attempt, up to 16 in all.
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace kelvarn_audio::detail
