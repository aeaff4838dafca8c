// The update feature's rules by table: the row's one next step, which copy updates itself, the
// install kind and the automatic loop's waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/update/adapter.h"
#include "app/update/rules.h"
#include "texts/i18n.h"

namespace update_test {

namespace {

using namespace vestral_desktop::app;

TEST(UpdateRules, TheRowShowsOneNextStep) {
  using A = update::UpdateAction;
  struct Case {
    const char* name;
    UpdateState s;
    std::optional<i18n::Message> status;
    std::optional<std::string_view> button;
    bool separator;
  };
  const OfferedRelease rel{"0.7.0", "u", "s"};
  const auto words = [](const char* w) { return i18n::Message::verbatim(w); };
  const Case cases[] = {
      {"idle", {}, {}, "update-check", false},
      {"busy", {.busy = true}, i18n::Message::tr("settings.update.working"), {}, false},
      {"busy with status",
       {.status = words("Installing"), .busy = true},
       words("Installing"),
       {},
       false},
      {"offered", {.offered = rel}, {}, "update-download", false},
      {"downloaded",
       {.downloaded = DownloadedPackage{"/p", "s"}, .status = words("ready")},
       words("ready"),
       "update-install",
       true},
      {"installed wins over downloaded",
       {.downloaded = DownloadedPackage{"/p", "s"}, .installed = "0.7.0"},
       {},
       "update-restart-settings",
       false},
      {"failed check", {.status = words("net")}, words("net"), "update-check", true},
      {"a package to put in place by hand wins over every other step",
       {.downloaded = DownloadedPackage{"/p", "s"},
        .installed = "0.7.0",
        .installer_image = "/p",
        .status = words("denied")},
       words("denied"),
       "update-open-dmg",
       true},
      // A copy that does not replace itself says how it is updated, and offers nothing.
      {"no update server",
       {.way = UpdateWay::NoServer, .offered = rel},
       i18n::Message::tr("update.no_server"),
       {},
       false},
      {"a system package",
       {.way = UpdateWay::PackageManager, .downloaded = DownloadedPackage{"/p", "s"}},
       i18n::Message::tr("update.via_package_manager"),
       {},
       false},
      {"neither an AppImage nor a system package",
       {.way = UpdateWay::NotAppImage, .offered = rel},
       i18n::Message::tr("update.err.not_appimage"),
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = update::update_row(c.s);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.button ? std::optional(row.button->id) : std::nullopt, c.button);
    EXPECT_EQ(row.separator, c.separator);
  }
  EXPECT_EQ(update::update_row({.offered = rel}).button->action, A::Download);
  EXPECT_EQ(update::update_row({.installer_image = "/p"}).button->action, A::OpenInstaller);
}

// The install kind is asked before the server: the Debian package is updated by the package
// manager whether or not its build names a server.
TEST(UpdateRules, OnlyAnAppImageWithAnUpdateServerUpdatesItself) {
  struct Case {
    InstallKind kind;
    bool server;
    UpdateWay want;
  };
  for (const Case& c : {Case{InstallKind::AppImage, true, UpdateWay::SelfUpdate},
                        Case{InstallKind::AppImage, false, UpdateWay::NoServer},
                        Case{InstallKind::SystemPackage, true, UpdateWay::PackageManager},
                        Case{InstallKind::SystemPackage, false, UpdateWay::PackageManager},
                        Case{InstallKind::Other, true, UpdateWay::NotAppImage},
                        Case{InstallKind::Other, false, UpdateWay::NoServer}})
    EXPECT_EQ(update::update_way(c.kind, c.server), c.want)
        << "kind " << static_cast<int>(c.kind) << ", server " << c.server;
}

// The Debian package's client lives in its own folder; an AppImage is one wherever it lies.
TEST(UpdateRules, TheInstallKindComesFromTheAppImageTestAndTheExecutablesFolder) {
  namespace platform = vestral_desktop::updater::platform;
  struct Case {
    bool appimage;
    std::optional<std::filesystem::path> exe;
    InstallKind want;
  };
  for (const Case& c : {
           Case{false, "/usr/lib/orvalis-desktop/orvalis-desktop", InstallKind::SystemPackage},
           Case{false, "/usr/lib/orvalis-desktop/./orvalis-desktop", InstallKind::SystemPackage},
           Case{true, "/usr/lib/orvalis-desktop/orvalis-desktop", InstallKind::AppImage},
           Case{true, "/tmp/.mount_orvalis-x/usr/bin/orvalis-desktop", InstallKind::AppImage},
           Case{false, "/usr/lib/orvalis-desktop/sub/orvalis-desktop", InstallKind::Other},
           Case{false, "/usr/lib/orvalis-desktop2/orvalis-desktop", InstallKind::Other},
           Case{false, "/home/u/src/build/bin/orvalis-desktop", InstallKind::Other},
           Case{false, std::nullopt, InstallKind::Other},
       })
    EXPECT_EQ(platform::install_kind_of(c.appimage, c.exe), c.want)
        << (c.exe ? c.exe->native() : "no executable") << ", AppImage " << c.appimage;
}

TEST(UpdateRules, PendingRetriesSoonAtMostFourTimesInARow) {
  uint32_t streak = 0;
  std::vector<bool> soon;
  for (int i = 0; i < 6; ++i) {
    const auto w = update::next_wait(streak, true, 4);
    streak = w.streak;
    soon.push_back(w.retry_soon);
  }
  EXPECT_EQ(soon, (std::vector<bool>{true, true, true, true, false, false}));
  EXPECT_EQ(update::next_wait(streak, false, 4).streak, 0u) << "any other result resets";
  EXPECT_EQ(update::next_wait(UINT32_MAX, true, 4).streak, UINT32_MAX) << "saturates";
}

}  // namespace

}  // namespace update_test
