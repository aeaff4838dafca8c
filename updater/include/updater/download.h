// The updates directory and the verified package download: the directory lock, the sweep of
// old packages and probe files, the size probe, the capped ".part" download with curl and the
// SHA-256 check before the package gets its final name. Called by the client's download step;
// the install step takes the same lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/cancel.h"
#include "support/unique_fd.h"
#include "updater/context.h"
#include "updater/error.h"
#include "updater/manifest.h"

namespace dessaro_update::download {

inline constexpr uint64_t PACKAGE_CAP = 1024ull * 1024 * 1024;
inline constexpr int PACKAGE_CAP_MB = 1024;
inline constexpr std::chrono::seconds PROBE_TIMEOUT{20};
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{1800};

namespace probe_write {
inline std::atomic<uint64_t> SEQ{0};
}

// An exclusive lock held for as long as the value lives.
class Lock {
 public:
  explicit Lock(dessaro_core::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  dessaro_core::UniqueFd fd_;
};

// Bytes on disk so far and the total when the server told it.
using Progress = std::function<void(uint64_t done, std::optional<uint64_t> total)>;

error::UpdateError from_io(std::error_code e, std::string_view context);

// Creates what is missing of the updates directory (the directory itself private to the user,
// 0700; missing parents as the umask makes them) and refuses one that is not a directory owned by
// this user. Nothing is written into an existing directory, and its mode is left as it is.
std::expected<void, error::UpdateError> prepare_updates_dir(const std::filesystem::path& dir);

std::expected<Lock, error::UpdateError> lock(const std::filesystem::path& dir);
std::expected<Lock, error::UpdateError> try_lock(dessaro_core::UniqueFd fd);

std::string package_name(std::string_view prefix, std::string_view version);
bool is_probe_name(std::string_view name);
void clean_probes(const std::filesystem::path& dir);
std::expected<void, error::UpdateError> clean_stale(
    const std::filesystem::path& dir, std::string_view prefix,
    const std::optional<std::filesystem::path>& keep);
std::expected<void, error::UpdateError> verify_sha256(const std::filesystem::path& file,
                                                      std::string_view expected);

// Downloads the release into `dir`; the returned path holds a package that matched its digest.
std::expected<std::filesystem::path, error::UpdateError> download(
    const UpdateContext& ctx, const manifest::Release& release, const std::filesystem::path& dir,
    const manifest::Source& source, const dessaro_core::cancel::Cancel& cancel,
    const Progress& progress);

}  // namespace dessaro_update::download
