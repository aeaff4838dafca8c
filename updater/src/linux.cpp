/*
 * Finds the AppImage this process was started from, replaces it with a downloaded package and
 * starts a shell with the relaunch script. current_appimage feeds the environment and
 * /proc/self/exe through running_from, and locate_appimage adds a write test on the directory.
 * install copies the package to a hidden sibling of the target, hashes that copy and then swaps it
 * in. The sibling's name is fixed per target and install takes no lock itself; lock_target_dir
 * provides the one that keeps two runs apart.
 */
#include "updater/linux.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "digest.h"
#include "support/fd_io.h"
#include "support/process.h"
#include "support/staged_file.h"
#include "support/unique_fd.h"

namespace dessaro_update::linux {

namespace fs = std::filesystem;
using dessaro_core::UniqueFd;
using dessaro_core::staged_file::StagedFile;
namespace process = dessaro_core::process;
using download::from_io;
using error::UpdateError;
using process::Stdio;
using Kind = UpdateError::Kind;

namespace {

using dessaro_core::fd_io::write_all;

// Call it straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

UpdateError not_appimage() { return UpdateError(Kind::NotAppImage); }

// A variable that is set but empty yields an empty path, not nullopt; the absolute-path checks
// further on refuse it.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return fs::path(v);
}

// Whether `inner` lies inside `outer`: outer's components are a leading run of inner's.
bool is_within(const fs::path& inner, const fs::path& outer) {
  // Comparing whole components keeps "/tmp/ab" from counting as inside "/tmp/a". Equal paths do
  // count as inside.
  auto i = inner.begin();
  for (const auto& part : outer) {
    if (part.empty()) continue;  // a trailing "/" adds an empty component
    while (i != inner.end() && i->empty()) ++i;
    if (i == inner.end() || *i != part) return false;
    ++i;
  }
  return true;
}

// Goes on after short reads and signals. End of file before n bytes is a failure, so is_appimage
// refuses a file shorter than the header.
bool read_exact(int fd, char* buf, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

std::expected<void, std::error_code> copy_fd(int from, int to) {
  std::array<char, 1 << 16> buf{};
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return {};
    if (auto w = write_all(to, std::string_view(buf.data(), static_cast<size_t>(n))); !w) return w;
  }
}

// Flushes the directory so that the swapped entry survives a power loss. The new program is
// already in place by then, so a failure is not reported.
void sync_dir(const fs::path& dir) {
  const UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// Checks the staged file right before it replaces the program: it must still be the file this
// install wrote (same inode) and hold the digest the manifest promised.
std::expected<void, UpdateError> recheck_staged(const fs::path& staged, int written_fd,
                                                std::string_view sha256) {
  // With O_NOFOLLOW, a symbolic link at the staged name makes the open fail instead of leading to
  // another file.
  const UniqueFd fd(::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(from_io(last_error(), ""));
  struct stat ours {};
  struct stat now {};
  if (::fstat(written_fd, &ours) != 0 || ::fstat(fd.get(), &now) != 0)
    return std::unexpected(from_io(last_error(), ""));
  // Inode numbers are unique only within one device, so both values are compared.
  if (ours.st_dev != now.st_dev || ours.st_ino != now.st_ino)
    return std::unexpected(UpdateError(Kind::Checksum));
  const auto hex = digest::sha256_hex(fd.get());
  if (!hex) return std::unexpected(from_io(hex.error(), ""));
  if (*hex != sha256) return std::unexpected(UpdateError(Kind::Checksum));
  return {};
}

// Steps from the staged copy on; a failure leaves no staged file behind.
std::expected<void, UpdateError> stage_and_swap(const fs::path& target, const fs::path& package,
                                                const fs::path& staged, std::string_view sha256) {
  const std::string copy_ctx = fmt::format("拷贝新版本到 {}", staged.native());
  const UniqueFd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return std::unexpected(from_io(last_error(), copy_ctx));
  // The copy is not executable while it is being filled; the executable bits follow once all bytes
  // are written.
  auto out = StagedFile::create(staged, 0600);
  if (!out) return std::unexpected(from_io(out.error(), copy_ctx));
  if (auto copied = copy_fd(in.get(), out->fd()); !copied)
    return std::unexpected(from_io(copied.error(), copy_ctx));
  // fchmod applies the mode as given, while a mode passed at creation is cut by the umask.
  if (::fchmod(out->fd(), 0755) != 0) return std::unexpected(from_io(last_error(), "置可执行位"));
  if (auto flushed = out->finish(); !flushed)
    return std::unexpected(from_io(flushed.error(), "新版本落盘"));
  // Has to stay between finish and publish: after the swap, a wrong digest would be found too
  // late.
  if (auto ok = recheck_staged(staged, out->fd(), sha256); !ok) return ok;
  if (auto swapped = out->publish(target); !swapped)
    return std::unexpected(from_io(swapped.error(), fmt::format("换入 {}", target.native())));
  return {};
}

// prune_extracted_copies deletes directories on the strength of this match, so it takes exactly 16
// lowercase hex digits and nothing around them.
bool is_image_key(std::string_view name) {
  return name.size() == 16 && std::ranges::all_of(name, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// ".<key>.partial-<pid>": the runtime's extraction in progress, named by the runtime's process.
std::optional<pid_t> partial_owner(std::string_view name) {
  constexpr std::string_view MARK = ".partial-";
  // The shortest name is 1 dot + 16 key characters + 9 for the mark + 1 digit = 27. This also
  // keeps the substr calls below within the name.
  if (name.size() < 1 + 16 + MARK.size() + 1 || name[0] != '.') return std::nullopt;
  if (!is_image_key(name.substr(1, 16)) || name.substr(17, MARK.size()) != MARK)
    return std::nullopt;
  const std::string_view digits = name.substr(17 + MARK.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The rest must be digits to the end, so "12x" is refused. Zero and negative values must not get
  // out, because kill takes them for process groups.
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

// Looks at the first 11 bytes: the ELF magic at 0 to 3, then 'A', 'I' and a type of 1 or 2 at 8 to
// 10. A file that cannot be opened yields false.
bool is_appimage(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  std::array<char, 11> head{};
  if (!read_exact(fd.get(), head.data(), head.size())) return false;
  return std::memcmp(head.data(),
                     "\x7f"
                     "ELF",
                     4) == 0 &&
         head[8] == 'A' && head[9] == 'I' && (head[10] == 1 || head[10] == 2);
}

bool is_mount_point(const fs::path& path) {
  if (!path.has_relative_path()) return false;  // "/" and "" have no parent
  struct stat self {};
  struct stat parent {};
  if (::stat(path.c_str(), &self) != 0) return false;
  const fs::path up = path.parent_path();
  if (::stat(up.empty() ? "" : up.c_str(), &parent) != 0) return false;
  return S_ISDIR(self.st_mode) && self.st_dev != parent.st_dev;
}

// A relative XDG_CACHE_HOME is passed over like an unset one: "cache" with home "/home/u" gives
// "/home/u/.cache/orvalis-appimage".
std::optional<fs::path> extraction_root(const char* xdg_cache_home, const char* home) {
  if (xdg_cache_home != nullptr && xdg_cache_home[0] == '/')
    return fs::path(xdg_cache_home) / "orvalis-appimage";
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".cache" / "orvalis-appimage";
  return std::nullopt;
}

// The root must be a direct child of the cache directory. Both sides are canonicalised, so a
// symbolic link on the way, such as a linked home, does not make the same directory compare
// unequal.
bool is_extracted_copy(const fs::path& root, const std::optional<fs::path>& extraction_root) {
  if (!extraction_root) return false;
  if (!is_image_key(root.filename().native())) return false;
  std::error_code ec;
  const fs::path parent = fs::canonical(root.parent_path(), ec);
  if (ec) return false;
  const fs::path cache = fs::canonical(*extraction_root, ec);
  if (ec || parent != cache) return false;
  struct stat st {};
  // lstat keeps a symbolic link with a fitting name from passing as an extracted copy.
  return ::lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void prune_extracted_copies(const std::optional<fs::path>& extraction_root,
                            const fs::path& running_root) {
  // Nothing is deleted unless the running copy lives in this cache itself; otherwise its name
  // would not tell which copy to keep.
  if (!is_extracted_copy(running_root, extraction_root)) return;
  std::error_code ec;
  const fs::path cache = fs::canonical(*extraction_root, ec);
  if (ec) return;
  const std::string keep = running_root.filename().native();
  fs::directory_iterator it(cache, ec);
  // A range-for would step with the throwing increment: a read error mid-listing ends the loop.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code e2;
    // symlink_status does not follow links, so a link to a directory is skipped.
    if (it->symlink_status(e2).type() != fs::file_type::directory) continue;
    const std::optional<pid_t> owner = partial_owner(name);
    const bool old_copy = is_image_key(name) && name != keep;
    // Signal 0 only tests whether the process exists. ESRCH means it is gone; EPERM means it runs
    // under another user, so its directory stays.
    const bool abandoned = owner && ::kill(*owner, 0) != 0 && errno == ESRCH;
    if (old_copy || abandoned) fs::remove_all(it->path(), e2);
  }
}

bool is_image_root(const fs::path& root) {
  return is_mount_point(root) ||
         is_extracted_copy(root,
                           extraction_root(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")));
}

std::expected<fs::path, UpdateError> appimage_from(const std::optional<fs::path>& appimage) {
  if (!appimage || !appimage->is_absolute()) return std::unexpected(not_appimage());
  struct stat st {};
  if (::lstat(appimage->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(not_appimage());
  if (!is_appimage(*appimage)) return std::unexpected(not_appimage());
  return *appimage;
}

// Child processes inherit APPIMAGE from an AppImage that started them, so the variable alone
// proves nothing. The executable must also lie inside APPDIR, and APPDIR must pass the mount test.
std::expected<fs::path, UpdateError> running_from(const std::optional<fs::path>& appimage,
                                                  const std::optional<fs::path>& appdir,
                                                  const std::optional<fs::path>& exe,
                                                  const MountTest& mount_test) {
  if (!appdir || !appdir->is_absolute()) return std::unexpected(not_appimage());
  std::error_code ec;
  // The kernel reports the executable with links resolved, so the root is resolved too before
  // is_within compares them.
  fs::path root = fs::canonical(*appdir, ec);
  if (ec) root = *appdir;
  if (!mount_test(root)) return std::unexpected(not_appimage());
  if (!exe || !is_within(*exe, root)) return std::unexpected(not_appimage());
  return appimage_from(appimage);
}

std::expected<fs::path, UpdateError> current_appimage() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return running_from(env_path("APPIMAGE"), env_path("APPDIR"),
                      ec ? std::nullopt : std::optional(exe), is_image_root);
}

std::expected<fs::path, UpdateError> locate_appimage(const Product& product,
                                                     const Locator& current) {
  auto found = current();
  if (!found) return found;
  if (!found->has_parent_path()) return std::unexpected(not_appimage());
  const fs::path dir = found->parent_path();
  // Creating a real file also finds read-only mounts. The pid keeps parallel processes apart, and
  // O_EXCL keeps the probe from opening, and then deleting, a file that was already there.
  const fs::path probe = dir / fmt::format(".{}-write-probe-{}", product.binary_name, ::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    return found;
  }
  // Only errors about write access refuse the update; a full disk or a leftover probe file does
  // not.
  if (errno == EACCES || errno == EPERM || errno == EROFS)
    return std::unexpected(UpdateError(Kind::NoPermission, dir.native()));
  return found;  // the probe does not decide then
}

// Locks the directory, not the program file: install replaces that file, and a lock on it would
// stay with the old inode.
std::expected<download::Lock, UpdateError> lock_target_dir(const fs::path& target) {
  if (!target.has_parent_path()) return std::unexpected(not_appimage());
  UniqueFd fd(::open(target.parent_path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(from_io(last_error(), ""));
  return download::try_lock(std::move(fd));
}

// "/opt/App" gives "/opt/.App.new". The same directory means the same filesystem, which a rename
// needs to replace the target in one step.
std::expected<fs::path, UpdateError> staging_path(const fs::path& target) {
  if (!target.has_filename()) return std::unexpected(not_appimage());
  return target.parent_path() / ("." + target.filename().native() + ".new");
}

std::expected<void, UpdateError> clean_staged(const fs::path& target) {
  const auto staged = staging_path(target);
  if (!staged) return std::unexpected(staged.error());
  // Having no leftover is the normal case, so ENOENT counts as success.
  if (::unlink(staged->c_str()) != 0 && errno != ENOENT)
    return std::unexpected(from_io(last_error(), "清上一趟的暂存"));
  return {};
}

std::expected<void, UpdateError> install(const fs::path& target, const fs::path& package,
                                         std::string_view sha256) {
  // The target must already be a regular AppImage file, so this replaces a program and never
  // installs one afresh. Both checks come before anything on disk is changed.
  if (auto t = appimage_from(target); !t) return std::unexpected(t.error());
  if (!is_appimage(package))
    return std::unexpected(
        UpdateError(Kind::BadPackage, fmt::format("下好的包不是 AppImage：{}", package.native())));
  const auto staged = staging_path(target);
  if (!staged) return std::unexpected(staged.error());
  if (auto cleaned = clean_staged(target); !cleaned) return cleaned;
  if (auto swapped = stage_and_swap(target, package, *staged, sha256); !swapped) return swapped;
  sync_dir(target.parent_path());
  return {};
}

std::vector<std::string> relaunch_args(const Product& product, pid_t old_pid,
                                       const fs::path& new_path) {
  // With "sh -c" the argument after the script becomes $0, so the old pid arrives as $1 and the
  // new path as $2. As an argument, the path needs no quoting for spaces.
  return {"-c", std::string(RELAUNCH_SCRIPT), fmt::format("{}-relaunch", product.binary_name),
          std::to_string(old_pid), new_path.native()};
}

std::expected<pid_t, std::error_code> spawn_relaunch(const std::vector<std::string>& args) {
  // Its own process group keeps a Ctrl-C aimed at this process's group from reaching the shell.
  // Closing other descriptors keeps it from holding this process's files open.
  auto shell = process::spawn(process::Command("/bin/sh")
                                  .args(args)
                                  .stdin_mode(Stdio::Null)
                                  .stdout_mode(Stdio::Null)
                                  .stderr_mode(Stdio::Null)
                                  .new_process_group()
                                  .close_other_descriptors());
  if (!shell) return std::unexpected(shell.error());
  // The shell must outlive this process, which exits right after; whoever stays reaps it.
  return shell->release_pid();
}

std::expected<pid_t, std::error_code> relaunch_after_exit(const Product& product,
                                                          const fs::path& new_path) {
  return spawn_relaunch(relaunch_args(product, ::getpid(), new_path));
}

}  // namespace dessaro_update::linux
