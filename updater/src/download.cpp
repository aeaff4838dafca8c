/*
 * Looks after the updates directory and brings a release package into it. The folder has to exist
 * before it can be locked, cleaned or downloaded into; download then asks for the size, lets curl
 * fill a ".part" file, checks the digest and renames the file. These steps share state only
 * through the directory, so the names that one writes and another cleans have to agree. System
 * errors go through from_io and curl errors through map_download_failure, which lets callers tell
 * a full disk from a refused write or a bad package.
 */
#include "updater/download.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "digest.h"
#include "support/fd_io.h"
#include "support/lockfile.h"
#include "support/text.h"
#include "updater/fetch.h"

namespace dessaro_update::download {

namespace fs = std::filesystem;
using dessaro_core::UniqueFd;
using dessaro_core::tool::ToolError;
using error::UpdateError;
using Kind = UpdateError::Kind;

namespace {

using dessaro_core::fd_io::write_all;

// probe_directory writes names with this prefix and is_probe_name recognises them, so the two have
// to change together.
constexpr std::string_view PROBE_PREFIX = ".dessaro-write-probe-";
constexpr mode_t PRIVATE_FILE = 0600;
constexpr mode_t PRIVATE_DIR = 0700;
constexpr mode_t SHARED_DIR = 0777;  // less the umask, as every other folder of the data root

std::error_code last_error() { return {errno, std::system_category()}; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Private files only: the updates directory holds what later replaces the program.
std::expected<UniqueFd, std::error_code> create_exclusive(const fs::path& path) {
  // O_EXCL refuses a name that exists, even as a symlink, so an earlier file is never written
  // into. O_CLOEXEC keeps the descriptor out of the programs started later.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE);
  if (fd < 0) return std::unexpected(last_error());
  return UniqueFd(fd);
}

// Whether the directory of `part` still takes writes, after curl could not write its output.
std::expected<void, std::error_code> probe_directory(const fs::path& part) {
  const fs::path dir = part.has_parent_path() ? part.parent_path() : fs::path(".");
  std::expected<UniqueFd, std::error_code> file = std::unexpected(std::error_code());
  fs::path probe;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint64_t seq = probe_write::SEQ.fetch_add(1);
    probe = dir / fmt::format("{}{}-{}", PROBE_PREFIX, ::getpid(), seq);
    file = create_exclusive(probe);
    // Only a taken name is worth another try, with the next number; any other error is the answer
    // being looked for.
    if (file || file.error() != std::errc::file_exists) break;
  }
  if (!file) return std::unexpected(file.error());
  const std::vector<char> zeros(4096, '\0');
  // An empty file can often still be created on a full disk, so data is written and flushed to
  // bring out ENOSPC or EDQUOT. The error is stored before the close and the unlink, which may
  // change errno.
  auto written = write_all(file->get(), std::string_view(zeros.data(), zeros.size()));
  if (written && ::fsync(file->get()) != 0) written = std::unexpected(last_error());
  file->reset();
  ::unlink(probe.c_str());
  return written;
}

// Calls `each` with the name of every entry of `dir` but "." and "..", until it returns false.
// An entry that cannot be read is passed over; a listing that keeps failing ends there, as a
// listing that is complete.
std::expected<void, std::error_code> each_entry(const fs::path& dir,
                                                const std::function<bool(const char*)>& each) {
  constexpr int GIVE_UP_AFTER = 4;  // failed reads in a row
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return std::unexpected(last_error());
  for (int failed = 0; failed < GIVE_UP_AFTER;) {
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno == 0) break;
      ++failed;
      continue;
    }
    failed = 0;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!each(entry->d_name)) break;
  }
  return {};
}

// The total size from the HEAD probe, when it is a plain decimal within the cap.
std::optional<uint64_t> read_total(const std::string& out) {
  if (!dessaro_core::text::valid_utf8(out)) return std::nullopt;
  std::string_view t = dessaro_core::text::trim(out);
  // from_chars accepts no plus sign, so "+4096" is read as 4096. A number too big for uint64_t
  // comes back as an error and gives no total.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (!all_digits(t)) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || v > PACKAGE_CAP) return std::nullopt;
  return v;
}

// The size only feeds the progress callback, so a failed or cancelled probe yields no total and
// the download still goes on to its own run, which gets the same `cancel`.
std::optional<uint64_t> probe_size(const UpdateContext& ctx, const std::string& url,
                                   const manifest::Source& source,
                                   const dessaro_core::cancel::Cancel& cancel) {
  auto args = manifest::curl_args(source);
  args.insert(args.end(), {"--head", "--write-out", "%header{content-length}", "--output",
                           "/dev/null", "--url", url});
  const auto out =
      ctx.tools.run(fetch::curl_program(), args, PROBE_TIMEOUT, cancel, fetch::no_tick);
  if (!out) return std::nullopt;
  return read_total(*out);
}

// The primary error picks the kind, the whole one supplies the wording. Exit code 63 is curl's own
// size refusal and OutputTooLarge the tick's. Code 23 says only that curl could not write, so a
// probe looks for the system's reason; if the probe succeeds, the result stays InstallFailed.
UpdateError map_download_failure(const ToolError& e, const fs::path& part) {
  const ToolError& inner = e.primary();
  const auto* exited = inner.as<ToolError::Exited>();
  if (inner.is<ToolError::OutputTooLarge>() || (exited && exited->code == 63))
    return UpdateError(Kind::BadPackage, fmt::format("安装包超过 {} MB", PACKAGE_CAP_MB));
  if (exited && exited->code == 23) {
    const auto probed = probe_directory(part);
    if (probed) return UpdateError(Kind::InstallFailed, fmt::format("curl {}", e.display()));
    return from_io(probed.error(), fmt::format("curl {}；探写入", e.display()));
  }
  return fetch::from_curl(e);
}

}  // namespace

UpdateError from_io(std::error_code e, std::string_view context) {
  const std::string message =
      context.empty() ? e.message() : fmt::format("{}：{}", context, e.message());
  // Errors arrive in both categories: last_error uses the system one, make_error_code and a
  // missing crypto library the generic one.
  if (e.category() == std::system_category() || e.category() == std::generic_category()) {
    switch (e.value()) {
      case EACCES:
      case EPERM:
        return UpdateError(Kind::WriteDenied, message);
      case EROFS:
        return UpdateError(Kind::ReadOnly, message);
      case ENOSPC:
      case EDQUOT:
        return UpdateError(Kind::DiskFull, message);
      default:
        break;
    }
  }
  return UpdateError(Kind::InstallFailed, message);
}

std::expected<void, UpdateError> prepare_updates_dir(const fs::path& dir) {
  // Only what is missing is created: a folder that exists, however it got there, keeps its mode.
  fs::path at;
  // Walks down from the root: for "/a/b/c" it tries "/", "/a" and "/a/b" with SHARED_DIR and
  // "/a/b/c" with PRIVATE_DIR. EEXIST also covers a plain file of that name, which the type check
  // below catches.
  for (auto part = dir.begin(); part != dir.end(); ++part) {
    at /= *part;
    const bool leaf = std::next(part) == dir.end();
    if (::mkdir(at.c_str(), leaf ? PRIVATE_DIR : SHARED_DIR) != 0 && errno != EEXIST)
      return std::unexpected(from_io(last_error(), ""));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(from_io(last_error(), ""));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(from_io(std::make_error_code(std::errc::not_a_directory), ""));
  // Another account could swap a verified package there before it is installed.
  if (st.st_uid != ::geteuid())
    return std::unexpected(UpdateError(
        Kind::InstallFailed, fmt::format("暂存目录 {} 不归当前用户所有，没有用它", dir.native())));
  return {};
}

// The presence of ".lock" means nothing by itself; only the flock held on it counts.
std::expected<Lock, UpdateError> lock(const fs::path& dir) {
  auto fd = dessaro_core::lockfile::open_lock_file(dir / ".lock");
  if (!fd)
    return std::unexpected(
        UpdateError(Kind::InstallFailed, "打不开暂存目录的锁文件：" + fd.error().message()));
  struct stat st {};
  if (::fstat(fd->get(), &st) == 0 && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) != PRIVATE_FILE)
    ::fchmod(fd->get(), PRIVATE_FILE);  // best effort: the lock works whatever its mode
  return try_lock(std::move(*fd));
}

// The kernel ties the flock to the open file and drops it when the last descriptor closes, also
// after a crash, so the Lock has to keep `fd`. LOCK_NB makes a second updater fail at once with
// InProgress instead of waiting.
std::expected<Lock, UpdateError> try_lock(UniqueFd fd) {
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return Lock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(UpdateError(Kind::InProgress));
    return std::unexpected(from_io(last_error(), ""));
  }
}

std::string package_name(std::string_view prefix, std::string_view version) {
  return fmt::format("{}{}.AppImage", prefix, version);
}

// Matches the prefix, a process id, a dash and a counter: ".dessaro-write-probe-812-3" passes, the
// same name ending in "-812-3x" or "-812" does not.
bool is_probe_name(std::string_view name) {
  if (!name.starts_with(PROBE_PREFIX)) return false;
  name.remove_prefix(PROBE_PREFIX.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  return all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1));
}

void clean_probes(const fs::path& dir) {
  (void)each_entry(dir, [&dir](const char* name) {
    if (!is_probe_name(name)) return true;
    std::error_code ec;
    const fs::path path = dir / name;
    // symlink_status does not follow links, so a link or a folder bearing a probe's name is left
    // alone.
    if (fs::symlink_status(path, ec).type() == fs::file_type::regular) fs::remove(path, ec);
    return true;
  });
}

// Stops at the first entry it cannot unlink. `keep` is compared by its full file name, so a
// ".part" of the same package is still removed.
std::expected<void, UpdateError> clean_stale(const fs::path& dir, std::string_view prefix,
                                             const std::optional<fs::path>& keep) {
  clean_probes(dir);
  const std::optional<std::string> keep_name =
      keep ? std::optional(keep->filename().native()) : std::nullopt;
  std::optional<UpdateError> failed;
  const auto listed = each_entry(dir, [&](const char* entry) {
    const std::string_view name = entry;
    if (keep_name && name == *keep_name) return true;
    if (is_probe_name(name) || !name.starts_with(prefix)) return true;
    const fs::path path = dir / name;
    if (::unlink(path.c_str()) == 0) return true;
    // A directory of that name cannot be unlinked; removing it is not ours to do either.
    const std::error_code why = last_error();
    failed = UpdateError(Kind::InstallFailed,
                         fmt::format("清不掉上次留下的 {}：{}", path.native(), why.message()));
    return false;
  });
  if (!listed) return std::unexpected(from_io(listed.error(), ""));
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

std::expected<void, UpdateError> verify_sha256(const fs::path& file, std::string_view expected) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(from_io(last_error(), ""));
  const auto hex = digest::sha256_hex(fd.get());
  if (!hex) return std::unexpected(from_io(hex.error(), ""));
  // An exact comparison, so `expected` has to be lowercase hex. Checksum is kept for a digest that
  // differs; a file that could not be read is reported through from_io.
  if (*hex != expected) return std::unexpected(UpdateError(Kind::Checksum));
  return {};
}

// Takes no lock itself, and two runs for one version would share the ".part" name. `progress` may
// be empty; otherwise it gets 0 first and then the size at each tick, with no promise of a last
// call at the full size.
std::expected<fs::path, UpdateError> download(const UpdateContext& ctx,
                                              const manifest::Release& release, const fs::path& dir,
                                              const manifest::Source& source,
                                              const dessaro_core::cancel::Cancel& cancel,
                                              const Progress& progress) {
  const std::string name = package_name(ctx.product.package_prefix, release.version);
  const fs::path final_path = dir / name;
  const fs::path part = dir / (name + ".part");

  const std::optional<uint64_t> total = probe_size(ctx, release.url, source, cancel);
  if (progress) progress(0, total);

  // From here on every failure leaves no ".part" behind.
  const auto fail = [&](UpdateError e) -> std::expected<fs::path, UpdateError> {
    ::unlink(part.c_str());
    return std::unexpected(std::move(e));
  };

  // Created before curl starts so that curl writes into a file that already has mode 0600.
  if (auto created = create_exclusive(part); !created)
    return fail(from_io(created.error(), fmt::format("建不了下载文件 {}", part.native())));

  auto args = manifest::curl_args(source);
  args.insert(args.end(), {"--max-filesize", std::to_string(PACKAGE_CAP), "--output", part.native(),
                           "--url", release.url});
  // Measures the growing file, because curl can refuse up front only a size the server announces.
  // Returning an error abandons the run; a failed stat counts as size 0.
  const dessaro_core::tool::Tick tick = [&]() -> std::optional<ToolError> {
    struct stat st {};
    const uint64_t size = ::stat(part.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (size > PACKAGE_CAP) return ToolError::OutputTooLarge{};
    if (progress) progress(size, total);
    return std::nullopt;
  };
  const auto ran = ctx.tools.run(fetch::curl_program(), args, DOWNLOAD_TIMEOUT, cancel, tick);
  if (!ran) return fail(map_download_failure(ran.error(), part));

  // The rename comes last, so this function gives the final name only to a file whose digest
  // matched. Both names lie in `dir`, which makes the rename atomic.
  if (auto ok = verify_sha256(part, release.sha256); !ok) return fail(ok.error());
  if (::rename(part.c_str(), final_path.c_str()) != 0) return fail(from_io(last_error(), ""));
  return final_path;
}

}  // namespace dessaro_update::download
