/*
 * Carries a self-update from the manifest to a restarted program, on top of the du library. check
 * turns a manifest into a verdict; the release in a Newer verdict is what download_and_verify
 * needs to produce a package path, platform::install puts that package in place of the running
 * AppImage, and relaunch ends the process. Library errors become translated messages in text_of,
 * where the Step picks the wording. Downloading and installing both lock the package's folder, so
 * neither can disturb the other's files.
 */
#include "app/update/adapter.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "support/guarded_thread.h"
#include "texts/i18n.h"
#include "updater/download.h"
#include "updater/fetch.h"
#include "updater/kelvarn_schema.h"
#include "updater/linux.h"
#include "updater/tools.h"

namespace vestral_desktop::updater {

namespace {

namespace fs = std::filesystem;
using du::error::UpdateError;
using Kind = UpdateError::Kind;

auto update_log() { return kelvarn_common::log::logger("vestral_desktop::updater"); }

class KelvarnRoot final : public dessaro_core::root::DataRoot {
 public:
  // HOME wins whenever it is set, and USERPROFILE is read only without it. With neither,
  // download_and_verify reports the error as NoDataDir.
  std::expected<fs::path, std::string> root() const override {
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    if (home == nullptr) return std::unexpected(std::string("找不到家目录"));
    return fs::path(home) / ".orvalis";
  }
};

class KelvarnLog final : public dessaro_core::diag::Diag {
 public:
  void note(std::string_view tag, std::string_view message) override {
    update_log()->warn("[{}] {}", tag, message);
  }
};

// These calls carry no Step, so errors asked for through this class get the install wording.
class KelvarnWords final : public du::wording::Wording {
 public:
  std::string user_text(const UpdateError& e) const override {
    return text_of(e, Step::Install).to_text();
  }
  std::optional<std::string> way_out() const override { return std::nullopt; }
  std::string blocked(const std::string&, const UpdateError& e) const override {
    return text_of(e, Step::Install).to_text();
  }
  std::string ready() const override { return std::string(i18n::tr("update.installed_restart")); }
};

const KelvarnRoot ROOT;
const du::desk_tool::KelvarnTools TOOLS;
const KelvarnWords WORDS;
const du::manifest::kelvarn::KelvarnSchema SCHEMA;

// Sets `cancel` unless the returned guard goes first. The waiting thread is detached: it holds
// only shared pieces, so it may outlive the caller.
class CancelAfter {
 public:
  // The thread works on its own copy of `cancel`, so the limit relies on copies sharing one
  // signal. The shared state is held by shared_ptr because the guard may be destroyed while the
  // thread still waits.
  CancelAfter(const dessaro_core::cancel::Cancel& cancel, std::chrono::milliseconds limit)
      : shared_(std::make_shared<Shared>()) {
    dessaro_core::guarded::start(
        [shared = shared_, cancel, limit] {
          std::unique_lock lock(shared->m);
          // The predicate is tested before sleeping, so a guard dropped before the thread got here
          // is still noticed. wait_for gives false only when the limit has passed with `dropped`
          // still unset, and only then is the step cancelled.
          if (!shared->cv.wait_for(lock, limit, [&] { return shared->dropped; })) cancel.cancel();
        },
        // The limit can no longer be kept: the step ends now rather than run unbounded.
        [cancel](const std::string&) { cancel.cancel(); })
        .detach();
  }
  ~CancelAfter() {
    {
      // Without the lock, the flag could change between the waiter's test and its sleep; the
      // notification would be lost and the thread would linger until the limit.
      std::lock_guard lock(shared_->m);
      shared_->dropped = true;
    }
    shared_->cv.notify_all();
  }
  // A copy would share the flag, and the first of the two to be destroyed would disarm the limit
  // for both.
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

 private:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool dropped = false;
  };
  std::shared_ptr<Shared> shared_;
};

i18n::Message keyed(std::string key, const UpdateError& e) {
  return i18n::Message::trf(std::move(key), {{"e", e.display()}});
}

// What the server answered: "HTTP 404" from curl's own line, else the error's sentence.
std::string server_answer(const UpdateError& e) {
  constexpr std::string_view MARK = "returned error: ";
  const std::string& said = e.payload();
  if (const auto at = said.find(MARK); at != std::string::npos) {
    const auto start = at + MARK.size();
    const auto end = said.find_first_not_of("0123456789", start);
    // The digits may run to the end of the text, where find_first_not_of gives npos. "returned
    // error: 404" yields n = 3 and "HTTP 404"; no digits (n = 0) or four of them fall through to
    // the error's own sentence.
    const std::size_t n = (end == std::string::npos ? said.size() : end) - start;
    if (n == 3) return "HTTP " + said.substr(start, n);
  }
  return e.display();
}

// Whether the updates folder is the folder of the AppImage this process runs as, reached
// directly or through a link: packages staged there would sit beside the program they replace.
bool stages_beside_appimage(const fs::path& dir) {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage == nullptr) return false;
  std::error_code ec;
  // canonical fails on a path that does not exist, and a failure here answers false, so the caller
  // runs prepare_updates_dir first.
  const fs::path canon_dir = fs::canonical(dir, ec);
  if (ec) return false;
  const fs::path image(appimage);
  std::error_code a_ec, b_ec;
  const fs::path a = fs::canonical(image.parent_path(), a_ec);
  const fs::path canon_image = fs::canonical(image, b_ec);
  // Two folders count: the one holding the path in APPIMAGE and the one holding the file it
  // finally resolves to. If that path is a link in folder A to an image in folder B, staging in
  // either is refused.
  return (!a_ec && canon_dir == a) || (!b_ec && canon_dir == canon_image.parent_path());
}

}  // namespace

// Built once, on the first call, and valid for the rest of the process. The manifest name is
// appended directly, so a non-empty BASE must end with its own slash.
const du::Product& product() {
  constexpr std::string_view BASE = ORVALIS_UPDATE_BASE;
  static const du::Product P{
      .base_url = BASE.empty() ? std::nullopt : std::optional<std::string>(BASE),
      .binary_name = "orvalis",
      .display_name = "Solvane模型",
      .version = ORVALIS_VERSION,
      .package_prefix = "orvalis-desktop-",
      .manifest_url = BASE.empty() ? std::string() : std::string(BASE) + "version.json",
      .check_interval = std::chrono::seconds(14400),
      .pending_retry = std::chrono::seconds(1800),
      .pending_retries = 4,
  };
  return P;
}

du::manifest::Source own_source() {
  constexpr std::string_view TEST_MANIFEST = ORVALIS_UPDATE_TEST_MANIFEST;
  if (TEST_MANIFEST.empty()) return du::manifest::Source::current(product());
  return du::manifest::Source::from_walk(product(), std::string(TEST_MANIFEST));
}

std::string_view step_word(Step step) {
  switch (step) {
    case Step::Check:
      return "Check";
    case Step::Download:
      return "Download";
    case Step::Install:
      return "Install";
  }
  return {};
}

i18n::Message text_of(const UpdateError& e, Step step) {
  // There is no default case, so a compiler can warn when Kind gains a value; the return after the
  // switch catches whatever no case names.
  switch (e.kind()) {
    case Kind::NotBundled:
      return i18n::Message::tr("update.err.not_bundled");
    case Kind::FromDmg:
      return i18n::Message::tr("update.err.from_dmg");
    case Kind::NoPermission:
      return i18n::Message::tr("update.err.install_noperm");
    case Kind::Unsigned:
      return i18n::Message::tr("update.err.unsigned");
    case Kind::InProgress:
      return i18n::Message::tr("update.err.in_progress");
    case Kind::Aborted:
      // check takes no cancel from its caller; the one it creates is set by its own time limit, so
      // an abort at this step is worded as network trouble.
      if (step == Step::Check) return i18n::Message::tr("update.err.network");
      return keyed(step == Step::Download ? "update.err.write" : "update.err.install", e);
    // A failed transfer says which step it stopped, and whether the server was reached at all.
    case Kind::Network:
      return i18n::Message::tr(step == Step::Download ? "update.err.download_network"
                                                      : "update.err.network");
    case Kind::ServerError:
      return i18n::Message::trf(
          step == Step::Download ? "update.err.download_server" : "update.err.server",
          {{"e", server_answer(e)}});
    case Kind::BadManifest:
      if (du::fetch::too_large(e)) return i18n::Message::tr("update.err.manifest_too_large");
      return i18n::Message::tr("update.err.bad_manifest");
    case Kind::InsecureUrl:
      return i18n::Message::tr("update.err.insecure_url");
    case Kind::Checksum:
      return i18n::Message::tr("update.err.checksum");
    case Kind::Mount:
      return i18n::Message::tr("update.err.mount");
    case Kind::NotAppImage:
      return i18n::Message::tr("update.err.not_appimage");
    case Kind::NoDataDir:
    case Kind::BadPackage:
    case Kind::InstallFailed:
    case Kind::DiskFull:
    case Kind::WriteDenied:
    case Kind::ReadOnly:
      // The step matters only as download or not: a full disk while downloading reads as a write
      // error, and in any other step as an install error. Both carry the library's sentence as
      // {e}.
      return keyed(step == Step::Download ? "update.err.write" : "update.err.install", e);
  }
  return keyed("update.err.install", e);
}

i18n::Message logged(const UpdateError& e, Step step) {
  update_log()->warn("[update] {}：{}", step_word(step), e.display());
  return text_of(e, step);
}

std::expected<CheckOutcome, i18n::Message> check(const du::manifest::Source& source,
                                                 std::chrono::milliseconds limit) {
  const dessaro_core::cancel::Cancel cancel;
  // Declared after `cancel` and kept to the end of the scope, so every return disarms the limit. A
  // temporary would be destroyed at once and leave the fetch unbounded.
  const CancelAfter timer(cancel, limit);
  KelvarnLog diag;
  const du::UpdateContext ctx{product(), ROOT, diag, TOOLS, WORDS, SCHEMA};
  const auto body = du::fetch::fetch_manifest(ctx, source, cancel);
  if (!body) return std::unexpected(logged(body.error(), Step::Check));
  const auto verdict = SCHEMA.parse(*body, product().version, source);
  if (!verdict) return std::unexpected(logged(verdict.error(), Step::Check));
  if (const auto* n = std::get_if<du::manifest::Newer>(&*verdict)) return Newer{n->release};
  if (const auto* p = std::get_if<du::manifest::Pending>(&*verdict)) return Pending{p->version};
  return UpToDate{};
}

void clean_legacy_parts(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const std::string head = "." + product().package_prefix;
  // A range-for would step with the throwing increment: a read error mid-listing ends the loop.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The head is a dot plus the 16-character package prefix, 17 in all, so a shorter name cannot
    // match. ".orvalis-desktop-1.2.part" goes; the same name without its leading dot stays.
    if (name.size() < 17 || !name.starts_with(head) || !name.ends_with(".part")) continue;
    std::error_code e2;
    // symlink_status does not follow links, so a link with a matching name stays. The separate e2
    // keeps one failed look or removal from ending the loop, which stops on `ec`.
    if (it->symlink_status(e2).type() != fs::file_type::regular) continue;
    fs::remove(it->path(), e2);
  }
}

std::expected<fs::path, i18n::Message> download_and_verify(
    const du::manifest::Release& release, const du::manifest::Source& source,
    const dessaro_core::cancel::Cancel& cancel) {
  const auto root = ROOT.root();
  // The error's own sentence says it is the data folder that was not found.
  if (!root)
    return std::unexpected(text_of(UpdateError(Kind::NoDataDir, root.error()), Step::Download));
  const fs::path dir = *root / "updates";
  if (auto r = du::download::prepare_updates_dir(dir); !r)
    return std::unexpected(logged(r.error(), Step::Download));
  // Refused before the lock: not even a lock file is left in the AppImage's own folder.
  if (stages_beside_appimage(dir))
    return std::unexpected(logged(UpdateError(Kind::NotAppImage), Step::Download));
  // Held until the return, so the digest check, the cleaning and the download are one unit for
  // anyone else who takes this lock.
  auto held = du::download::lock(dir);
  if (!held) return std::unexpected(logged(held.error(), Step::Download));

  const fs::path package =
      dir / du::download::package_name(product().package_prefix, release.version);
  // Set only for a regular file, not a link, whose digest matches the release. It then serves
  // twice: it tells clean_stale what to spare, and it lets the function return without a download.
  std::optional<fs::path> keep;
  std::error_code ec;
  if (fs::symlink_status(package, ec).type() == fs::file_type::regular &&
      du::download::verify_sha256(package, release.sha256))
    keep = package;
  if (auto r = du::download::clean_stale(dir, product().package_prefix, keep); !r)
    return std::unexpected(logged(r.error(), Step::Download));
  clean_legacy_parts(dir);
  if (keep) return package;

  KelvarnLog diag;
  const du::UpdateContext ctx{product(), ROOT, diag, TOOLS, WORDS, SCHEMA};
  auto got = du::download::download(ctx, release, dir, source, cancel,
                                    [](uint64_t, std::optional<uint64_t>) {});
  if (!got) return std::unexpected(logged(got.error(), Step::Download));
  return *got;
}

namespace platform {

bool runs_as_appimage() { return du::linux::current_appimage().has_value(); }

// The AppImage answer wins over the path. The parent must equal SYSTEM_DIR exactly: a program
// directly in that folder is a SystemPackage, one in a subfolder of it is Other.
app::InstallKind install_kind_of(bool appimage, const std::optional<fs::path>& exe) {
  if (appimage) return app::InstallKind::AppImage;
  // The running executable's path as the kernel gives it has no links left to follow.
  if (exe && exe->lexically_normal().parent_path() == SYSTEM_DIR)
    return app::InstallKind::SystemPackage;
  return app::InstallKind::Other;
}

app::InstallKind install_kind() {
  std::error_code ec;
  // If the file was replaced while running, Linux appends " (deleted)" to this path; only the last
  // component changes, so the folder comparison still holds. An unreadable link gives no path, and
  // then Other unless this is an AppImage.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return install_kind_of(runs_as_appimage(), ec ? std::nullopt : std::optional(exe));
}

bool keep_for_hand_install(const fs::path& package) {
  std::error_code ec;
  // Replace sets the mode to exactly 0700, so group and others lose any access they had.
  fs::permissions(package, fs::perms::owner_all, fs::perm_options::replace, ec);
  return !ec;
}

std::expected<fs::path, InstallFailure> install(const fs::path& package, const std::string& sha256,
                                                const du::linux::Locator& current) {
  // Every failure below leaves through here, which logs it once and settles what happens to the
  // package. ReadOnly, for example, gives by_hand, an executable package and Again; Checksum gives
  // Download and removes the package.
  const auto failed = [&package](const UpdateError& e) {
    const bool by_hand = e.kind() == Kind::NoPermission || e.kind() == Kind::WriteDenied ||
                         e.kind() == Kind::ReadOnly;
    if (by_hand) keep_for_hand_install(package);
    using Next = InstallFailure::Next;
    const Next next = e.kind() == Kind::NotAppImage                                ? Next::Nothing
                      : e.kind() == Kind::Checksum || e.kind() == Kind::BadPackage ? Next::Download
                                                                                   : Next::Again;
    // A package that is no good goes: left in the updates folder, its matching digest would have
    // the next download reuse it, and the install fail the same way again.
    if (next == Next::Download) {
      std::error_code ec;
      fs::remove(package, ec);
    }
    return std::unexpected(InstallFailure{logged(e, Step::Install), by_hand, next});
  };
  const auto target = du::linux::locate_appimage(product(), current);
  if (!target) return failed(target.error());
  // The target's folder is locked before the package's, and both locks last until the return.
  // download_and_verify takes only the second, so the two cannot deadlock; new code needing both
  // should keep this order.
  auto target_lock = du::linux::lock_target_dir(*target);
  if (!target_lock) return failed(target_lock.error());
  // A bare file name has an empty parent path, which stands for the current folder.
  const fs::path parent = package.has_parent_path() ? package.parent_path() : fs::path(".");
  auto dir_lock = du::download::lock(parent);
  if (!dir_lock) return failed(dir_lock.error());
  // Runs under both locks, before the new image is staged, so it cannot take away a copy that
  // another holder of the locks is still installing.
  if (auto r = du::linux::clean_staged(*target); !r) return failed(r.error());
  if (auto r = du::linux::install(*target, package, sha256); !r) return failed(r.error());
  std::error_code ec;
  // The new image is already in place, so a package that cannot be removed does not turn the
  // install into a failure.
  fs::remove(package, ec);
  if (const char* appdir = std::getenv("APPDIR"))
    du::linux::prune_extracted_copies(
        du::linux::extraction_root(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")), appdir);
  return *target;
}

i18n::Message restart() {
  const auto current = du::linux::current_appimage();
  if (!current) return text_of(current.error(), Step::Install);
  return relaunch(*current);
}

i18n::Message relaunch(const fs::path& new_path) {
  // The successor must be arranged first, because _Exit does not return. It also skips destructors
  // and atexit handlers, so whatever must reach the disk has to be written before this call. On
  // failure the process keeps running and the caller gets the message.
  const auto started = du::linux::relaunch_after_exit(product(), new_path);
  if (!started)
    return i18n::Message::trf("update.err.relaunch", {{"e", started.error().message()}});
  // The waiting shell starts the new version once this process has gone; the quit sequence
  // would only delay that.
  std::_Exit(0);
}

}  // namespace platform
}  // namespace vestral_desktop::updater
