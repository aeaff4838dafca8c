/*
 * Replaces a file by writing a hidden sibling, flushing it and renaming it over the target, so the
 * target name leads to the old content or the whole new one. replace_file keeps the order create,
 * write, finish, publish. A StagedFile owns both descriptor and name; an empty path means nothing
 * is left to unlink.
 */
#include "support/staged_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "support/fd_io.h"

namespace dessaro_core::staged_file {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Names taken by a leftover of a dead process with the same id move on to the next number.
constexpr int NAME_ATTEMPTS = 16;
std::atomic<std::uint64_t> name_seq{0};

}  // namespace

// O_EXCL turns a taken name into EEXIST, the one error on which replace_file tries another number.
std::expected<StagedFile, std::error_code> StagedFile::create(fs::path path, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(last_error());
  return StagedFile(std::move(path), std::move(fd));
}

// The exchange surely empties the source's path, so its discard() cannot unlink the file that now
// belongs here.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

std::expected<void, std::error_code> StagedFile::finish() {
  if (::fsync(fd_.get()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> StagedFile::publish(const fs::path& target) {
  const std::error_code failure = [&]() -> std::error_code {
    // The descriptor is released before the close, so discard() cannot close the same number again
    // when close fails.
    if (::close(fd_.release()) != 0) return last_error();
    if (::rename(path_.c_str(), target.c_str()) != 0) return last_error();
    return {};
  }();
  if (failure) {
    discard();
    return std::unexpected(failure);
  }
  path_.clear();
  return {};
}

void StagedFile::discard() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

std::expected<void, std::error_code> replace_file(const fs::path& target, std::string_view bytes,
                                                  mode_t mode) {
  std::expected<StagedFile, std::error_code> staged =
      std::unexpected(std::make_error_code(std::errc::file_exists));
  for (int i = 0; i < NAME_ATTEMPTS && !staged && staged.error() == std::errc::file_exists; ++i) {
    // Process 42 replacing "a/conf" first tries "a/.conf.42-0.tmp"; sharing the target's folder
    // keeps the rename within one file system.
    const std::string name = fmt::format(".{}.{}-{}.tmp", target.filename().native(), ::getpid(),
                                         name_seq.fetch_add(1, std::memory_order_relaxed));
    staged = StagedFile::create(target.parent_path() / name, mode);
  }
  if (!staged) return std::unexpected(staged.error());
  if (auto wrote = fd_io::write_all(staged->fd(), bytes); !wrote) return wrote;
  if (auto flushed = staged->finish(); !flushed) return flushed;
  return staged->publish(target);
}

}  // namespace dessaro_core::staged_file
