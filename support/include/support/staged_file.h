// Replacing a file by writing a new one beside it and renaming it into place, so a reader sees
// the old bytes or the new ones, never half of them. Used for preferences, the command-line
// wrapper, the updater's staged program and the history's media copies.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "support/unique_fd.h"

namespace dessaro_core::staged_file {

// A file being written that takes its final name only through publish(); dropped or failed
// before that, it is removed.
class StagedFile {
 public:
  // Creates `path` exclusively and never through a link (O_CREAT|O_EXCL|O_NOFOLLOW) with `mode`
  // as open(2) takes it (the umask applies). EEXIST when the name is taken.
  static std::expected<StagedFile, std::error_code> create(std::filesystem::path path, mode_t mode);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { discard(); }

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Flushes the bytes (and the mode) to disk: after a system crash the final name must never
  // hold a torn file. The descriptor stays open for checks before publishing.
  std::expected<void, std::error_code> finish();
  // Closes the file and renames it onto `target` (on the same file system). On failure the
  // staged file is removed.
  std::expected<void, std::error_code> publish(const std::filesystem::path& target);
  // Closes and removes the staged file now.
  void discard();

 private:
  StagedFile(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;  // empty once published or discarded
  UniqueFd fd_;
};

// Replaces `target` with `bytes` through ".<file name>.<pid>-<n>.tmp" beside it, created with
// `mode` (umask applies): written whole, flushed, renamed. On failure `target` is unchanged and
// no staged file is left.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::string_view bytes, mode_t mode);

}  // namespace dessaro_core::staged_file
