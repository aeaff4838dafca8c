// The artifact media store: copies a media file into "artifacts/<blake3 hex>/<name>" below the
// store's root, or references it by its canonical path. Called by Store::resolve_artifacts, from
// any number of tasks and processes at once for the same root.
#include "history/media.h"

#include <blake3.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <vector>

#include "support/fd_io.h"
#include "support/staged_file.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace kelvarn_history::media {

namespace fs = std::filesystem;
using dessaro_core::UniqueFd;
using dessaro_core::staged_file::StagedFile;

namespace {

constexpr std::size_t COPY_BUFFER = 65536;
// Stored copies hold the user's inputs: only the user may read them or list their names.
constexpr mode_t PRIVATE_DIR_MODE = 0700;
constexpr mode_t PRIVATE_FILE_MODE = 0600;
// A staging name left by a dead process with a recycled pid is skipped, not reused.
constexpr int STAGING_ATTEMPTS = 64;

std::atomic<std::uint64_t> stage_seq{0};

// mkdir -p with private permissions for every directory it creates.
int make_dirs(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (const int err = make_dirs(parent); err != 0) return err;
  }
  if (::mkdir(dir.c_str(), PRIVATE_DIR_MODE) == 0 || errno == EEXIST) {
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return ENOTDIR;
  }
  return errno;
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string hex_of(const std::array<std::uint8_t, BLAKE3_OUT_LEN>& digest) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const std::uint8_t b : digest) {
    out += HEX[b >> 4];
    out += HEX[b & 0x0F];
  }
  return out;
}

// A fresh staging file in `dir`, readable by the user only. A name that is taken (a leftover of
// a dead process, or a link someone planted) is never opened: the next number is tried. The error
// names the last name tried.
std::expected<StagedFile, HistoryError> stage_in(const fs::path& dir) {
  fs::path tried;
  std::error_code err = std::make_error_code(std::errc::file_exists);
  for (int i = 0; i < STAGING_ATTEMPTS && err == std::errc::file_exists; ++i) {
    tried = dir / fmt::format(".staging-{}-{}", ::getpid(), next_stage_seq());
    auto staged = StagedFile::create(tried, PRIVATE_FILE_MODE);
    if (staged) return std::move(*staged);
    err = staged.error();
  }
  return std::unexpected(HistoryError::io(tried, err.value()));
}

std::expected<StoredMedia, HistoryError> reference(const fs::path& source, std::uint64_t size) {
  std::error_code ec;
  fs::path resolved = fs::canonical(source, ec);
  if (ec) {
    if (source.is_relative()) return std::unexpected(HistoryError::io(source, ec.value()));
    std::fprintf(stderr, "[history] canonicalize 失败，引用绝对原路径 %s: %s\n",
                 display_path(source).c_str(), ec.message().c_str());
    resolved = source;
  }
  if (!dessaro_core::text::valid_utf8(resolved.native())) {
    return std::unexpected(HistoryError(HistoryError::NonUtf8Path{resolved}));
  }
  return StoredMedia{resolved.native(), size};
}

std::expected<StoredMedia, HistoryError> copy_in(const fs::path& root, const fs::path& source,
                                                 std::uint64_t size) {
  const fs::path artifacts = root / "artifacts";
  if (const int err = make_dirs(artifacts); err != 0) {
    return std::unexpected(HistoryError::io(artifacts, err));
  }
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in.valid()) return std::unexpected(HistoryError::io(source, errno));
  auto staging = stage_in(artifacts);
  if (!staging) return std::unexpected(staging.error());

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::vector<unsigned char> buffer(COPY_BUFFER);
  while (true) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(HistoryError::io(source, errno));
    }
    if (n == 0) break;
    blake3_hasher_update(&hasher, buffer.data(), static_cast<std::size_t>(n));
    const std::string_view chunk(reinterpret_cast<const char*>(buffer.data()),
                                 static_cast<std::size_t>(n));
    if (auto wrote = dessaro_core::fd_io::write_all(staging->fd(), chunk); !wrote) {
      return std::unexpected(HistoryError::io(staging->path(), wrote.error().value()));
    }
  }
  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  const std::string hex = hex_of(digest);
  const std::string name = safe_file_name(source);
  const fs::path final_dir = artifacts / hex;
  const fs::path final_path = final_dir / name;
  StoredMedia stored{"artifacts/" + hex + "/" + name, size};

  if (path_exists(final_path)) return stored;  // the same bytes under the same name: reuse
  if (const int err = make_dirs(final_dir); err != 0) {
    return std::unexpected(HistoryError::io(final_dir, err));
  }
  // Flushed before publishing: a torn copy must never sit under a digest name after a system
  // crash, since every later copy of the same bytes would reuse it.
  if (auto flushed = staging->finish(); !flushed) {
    return std::unexpected(HistoryError::io(staging->path(), flushed.error().value()));
  }
  const auto published = staging->publish(final_path);
  if (published) return stored;
  if (path_exists(final_path)) return stored;  // another writer published the same copy meanwhile
  return std::unexpected(HistoryError::io(final_path, published.error().value()));
}

}  // namespace

std::uint64_t next_stage_seq() { return stage_seq.fetch_add(1, std::memory_order_relaxed); }

std::string safe_file_name(const fs::path& path) {
  const std::string& text = path.native();
  const std::size_t slash = text.find_last_of('/');
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !dessaro_core::text::valid_utf8(name))
    return "file";
  return name;
}

std::expected<StoredMedia, HistoryError> store_media_at(const fs::path& root,
                                                        const fs::path& source,
                                                        std::uint64_t max_copy_bytes,
                                                        bool copy_input) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(HistoryError::io(source, errno));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(HistoryError::invalid_input(source, "不是普通文件"));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return std::unexpected(HistoryError::invalid_input(source, "空文件"));
  if (copy_input && size <= max_copy_bytes) return copy_in(root, source, size);
  return reference(source, size);
}

}  // namespace kelvarn_history::media
