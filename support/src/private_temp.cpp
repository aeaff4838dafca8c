/*
 * Creates files in a per-user folder under the system temporary directory. The public functions go
 * through open_folder, which makes the folder when it is absent and returns its path with an open
 * descriptor whose owner has been checked. New files are then created relative to that descriptor,
 * so replacing the folder's path afterwards does not redirect them. No state is kept between
 * calls, and failures come back as error codes.
 */
#include "support/private_temp.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dessaro_core::private_temp {

namespace {

// Call this straight after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// On failure `ec` is set and the result is only a relative path, so the caller must test `ec`
// first.
std::filesystem::path folder_path(std::error_code& ec) {
  const auto base = std::filesystem::temp_directory_path(ec);
  return base / fmt::format("orvalis-{}", ::geteuid());
}

// Opens the folder without following a link, checks that it is ours and tightens its mode.
std::expected<UniqueFd, std::error_code> open_own_dir(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  // A folder left at 0755 gives 0755 & 077 = 055 and is cut to 0700; one at 0700 gives 0 and is
  // left alone.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return std::unexpected(last_error());
  return fd;
}

std::expected<std::pair<std::filesystem::path, UniqueFd>, std::error_code> open_folder() {
  std::error_code ec;
  const auto path = folder_path(ec);
  if (ec) return std::unexpected(ec);
  // An existing entry is accepted here because open_own_dir decides whether it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  auto fd = open_own_dir(path);
  if (!fd) return std::unexpected(fd.error());
  return std::pair(path, std::move(*fd));
}

// O_EXCL makes a taken name fail with file_exists, the one error on which the callers' loops try
// another name.
std::expected<UniqueFd, std::error_code> create_at(int dir_fd, const std::string& name) {
  const int fd =
      ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return UniqueFd(fd);
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> dir() {
  auto folder = open_folder();
  if (!folder) return std::unexpected(folder.error());
  return folder->first;
}

std::expected<PrivateFile, std::error_code> create_unique(std::string_view prefix,
                                                          std::string_view suffix) {
  auto folder = open_folder();
  if (!folder) return std::unexpected(folder.error());
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
      return std::unexpected(last_error());
    const std::string name = fmt::format("{}{:016x}{}", prefix, random, suffix);
    auto fd = create_at(folder->second.get(), name);
    if (fd) return PrivateFile{folder->first / name, std::move(*fd)};
    if (fd.error() != std::errc::file_exists) return std::unexpected(fd.error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Reserves a stem by creating stem + claim_suffix, which stays on disk, and returns the path
// without the suffix. With millis 1000, counter 7 and that claim taken, the next try is "1001-7"
// after the prefix.
std::expected<std::filesystem::path, std::error_code> claim_stem(std::string_view prefix,
                                                                 uint64_t millis, uint64_t counter,
                                                                 std::string_view claim_suffix) {
  auto folder = open_folder();
  if (!folder) return std::unexpected(folder.error());
  for (uint64_t step = 0; step < 1000; ++step) {
    const std::string stem = fmt::format("{}{}-{}", prefix, millis + step, counter);
    auto fd = create_at(folder->second.get(), stem + std::string(claim_suffix));
    if (fd) return folder->first / stem;
    if (fd.error() != std::errc::file_exists) return std::unexpected(fd.error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<PrivateFile, std::error_code> create_named(std::string_view name) {
  // The name must be a single component, since a slash or ".." could lead out of the folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto folder = open_folder();
  if (!folder) return std::unexpected(folder.error());
  const std::string n(name);
  // Unlinking first yields a new file, while descriptors open on the old one keep its contents. A
  // name recreated in between makes create_at fail.
  if (::unlinkat(folder->second.get(), n.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(last_error());
  auto fd = create_at(folder->second.get(), n);
  if (!fd) return std::unexpected(fd.error());
  return PrivateFile{folder->first / n, std::move(*fd)};
}

}  // namespace dessaro_core::private_temp
