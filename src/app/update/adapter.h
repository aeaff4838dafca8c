// The self-update library bound to this product: the product record, the host services the
// library calls back (data root, diagnostic sink, wording), and the blocking steps the update
// operations run on the thread pool: check, download and verify, install, restart. Every library
// failure leaves here as a message (worded when shown), logged once as a warning.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "app/update/state.h"
#include "support/cancel.h"
#include "texts/message.h"
#include "updater/context.h"
#include "updater/error.h"
#include "updater/linux.h"
#include "updater/manifest.h"

namespace vestral_desktop::updater {

namespace du = dessaro_update;

// The product record; `version` is the client's own, the baseline of every check.
const du::Product& product();

// Where this build fetches manifests and packages: the product's own, or the loopback test server
// a test package was built for.
du::manifest::Source own_source();

// The stage an error belongs to; it chooses the wording.
enum class Step : uint8_t { Check, Download, Install };
std::string_view step_word(Step step);

struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct Newer {
  du::manifest::Release release;
  bool operator==(const Newer&) const = default;
};
// A newer version is announced without a package for this platform yet.
struct Pending {
  std::string version;
  bool operator==(const Pending&) const = default;
};
using CheckOutcome = std::variant<UpToDate, Newer, Pending>;

// The manifest is fetched from `source` (the product's own unless a test builds a loopback one);
// a fetch still running after `limit` is cancelled.
std::expected<CheckOutcome, i18n::Message> check(
    const du::manifest::Source& source, std::chrono::milliseconds limit = std::chrono::seconds(15));

// The verified package in the updates folder (0700), reusing one that already matches. A
// download that `cancel` stops leaves no partial file behind.
std::expected<std::filesystem::path, i18n::Message> download_and_verify(
    const du::manifest::Release& release, const du::manifest::Source& source,
    const dessaro_core::cancel::Cancel& cancel = {});

// Removes legacy partial downloads (".orvalis-desktop-…part" regular files).
void clean_legacy_parts(const std::filesystem::path& dir);

// The message for the error at this step; `logged` also writes one warning.
i18n::Message text_of(const du::error::UpdateError& e, Step step);
i18n::Message logged(const du::error::UpdateError& e, Step step);

namespace platform {
// Whether this process runs from an AppImage (mounted, or its runtime's extracted copy), the one
// kind of install that replaces itself.
bool runs_as_appimage();
// The folder the Debian package installs the client and its engine tool in (packaging/).
inline constexpr std::string_view SYSTEM_DIR = "/usr/lib/orvalis-desktop";
// The install kind of a client that runs as an AppImage or not, from its executable's path.
app::InstallKind install_kind_of(bool appimage, const std::optional<std::filesystem::path>& exe);
// The running client's install kind.
app::InstallKind install_kind();
// Why an install did not happen; `by_hand` when the user can still put the verified package in
// place themselves (the AppImage's folder or disk does not let this account replace it).
struct InstallFailure {
  i18n::Message text;
  bool by_hand = false;
  // What is still worth offering: the same package again (the trouble may pass), a fresh
  // download (this package is no good), or nothing in this session (the running copy turned out
  // not to be an AppImage that can be replaced).
  enum class Next : uint8_t { Again, Download, Nothing };
  Next next = Next::Again;
};
// Makes a verified package the user is to put in place by hand a program they can start: only
// the owner may (the updates folder is theirs alone). False when it cannot be changed.
bool keep_for_hand_install(const std::filesystem::path& package);
// Replaces the running AppImage, which `current` finds (tests hand in their own), with the
// package (checked against `sha256` once more); the AppImage's path, or the failure. A failure
// left to the user keeps the package executable; a package found no good (not an AppImage, or
// not the bytes the digest promised) is removed, so the next download fetches it afresh. Once the
// new image is in place, the cache keeps only the running image's extracted copy.
std::expected<std::filesystem::path, InstallFailure> install(
    const std::filesystem::path& package, const std::string& sha256,
    const du::linux::Locator& current = du::linux::current_appimage);
// Start the new version once this process has ended, then exit; returns only on failure.
i18n::Message restart();
i18n::Message relaunch(const std::filesystem::path& new_path);
}  // namespace platform

}  // namespace vestral_desktop::updater
