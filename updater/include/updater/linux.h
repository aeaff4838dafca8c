// Replacing the running AppImage with a verified package and starting the new version once the
// old process is gone. The client's install step locates the target, locks its directory and the
// updates directory, then installs; its restart action relaunches.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "updater/context.h"
#include "updater/download.h"
#include "updater/error.h"

namespace dessaro_update::linux {

using MountTest = std::function<bool(const std::filesystem::path&)>;
using Locator = std::function<std::expected<std::filesystem::path, error::UpdateError>()>;

// Waits up to 300 checks, 0.2 s apart, for "$1" to go, then becomes "$2".
inline constexpr std::string_view RELAUNCH_SCRIPT =
    R"(i=0; while kill -0 "$1" 2>/dev/null; do [ "$i" -ge 300 ] && exit 1; sleep 0.2; i=$((i+1)); done; exec "$2")";

bool is_appimage(const std::filesystem::path& path);
bool is_mount_point(const std::filesystem::path& path);

// The folder the AppImage runtime extracts an image into where FUSE cannot be used, one
// sub-folder per image: $XDG_CACHE_HOME/orvalis-appimage when that is an absolute path, else
// $HOME/.cache/orvalis-appimage; none without either.
std::optional<std::filesystem::path> extraction_root(const char* xdg_cache_home, const char* home);
// Whether `root` is such an extracted copy: a folder directly in `extraction_root` named by the
// runtime's 16-hex-digit image key. Unlike a mount it is still there once the image is replaced,
// so a copy that installed an update can still relaunch.
bool is_extracted_copy(const std::filesystem::path& root,
                       const std::optional<std::filesystem::path>& extraction_root);
// Where the runtime put the running image: mounted, or extracted into the user's cache folder.
bool is_image_root(const std::filesystem::path& root);
// Once an update is in place, the copies of older images in `extraction_root` are of no more use:
// every extracted copy there but the running one (`running_root`, which a background engine may
// still use) is removed, and so is every half-extracted one whose runtime is gone. The new
// version extracts its own at its first start, so two copies at most remain. Nothing happens when
// the running image is not such a copy. Failures are passed over.
void prune_extracted_copies(const std::optional<std::filesystem::path>& extraction_root,
                            const std::filesystem::path& running_root);

std::expected<std::filesystem::path, error::UpdateError> appimage_from(
    const std::optional<std::filesystem::path>& appimage);
// Decides from the runtime's APPIMAGE and APPDIR and the executable's path whether this
// process runs from an AppImage (APPDIR passing `mount_test`: is_image_root), and which file
// that is.
std::expected<std::filesystem::path, error::UpdateError> running_from(
    const std::optional<std::filesystem::path>& appimage,
    const std::optional<std::filesystem::path>& appdir,
    const std::optional<std::filesystem::path>& exe, const MountTest& mount_test);
std::expected<std::filesystem::path, error::UpdateError> current_appimage();

// The running AppImage when its directory takes writes; `current` finds it (tests inject it).
std::expected<std::filesystem::path, error::UpdateError> locate_appimage(
    const Product& product, const Locator& current = current_appimage);

std::expected<download::Lock, error::UpdateError> lock_target_dir(
    const std::filesystem::path& target);
std::expected<std::filesystem::path, error::UpdateError> staging_path(
    const std::filesystem::path& target);
std::expected<void, error::UpdateError> clean_staged(const std::filesystem::path& target);

// Copies the package beside the target, makes it executable, flushes it, checks the staged copy
// against `sha256` once more (the package may have waited in the updates directory for hours)
// and renames it over the target.
std::expected<void, error::UpdateError> install(const std::filesystem::path& target,
                                                const std::filesystem::path& package,
                                                std::string_view sha256);

std::vector<std::string> relaunch_args(const Product& product, pid_t old_pid,
                                       const std::filesystem::path& new_path);
// Starts "/bin/sh" with `args` detached: stdio on the null device, a process group of its own,
// not waited for. Returns the shell's process id.
std::expected<pid_t, std::error_code> spawn_relaunch(const std::vector<std::string>& args);
// The shell waits for this process to end, then starts `new_path`.
std::expected<pid_t, std::error_code> relaunch_after_exit(const Product& product,
                                                          const std::filesystem::path& new_path);

}  // namespace dessaro_update::linux
