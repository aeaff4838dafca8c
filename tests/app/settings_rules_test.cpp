// The settings, logs and update rules as tables: the port field, the stale-read rule, the answer
// file names and save targets, the copy state, the update row and the automatic loop's waits.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "app/core/copy_flash.h"
#include "app/experimental/rules.h"
#include "app/logs/rules.h"
#include "app/settings/rules.h"
#include "app/update/adapter.h"
#include "app/update/rules.h"
#include "app_env.h"
#include "texts/i18n.h"

namespace settings_rules_test {

namespace {

using namespace vestral_desktop::app;

TEST(SettingsRules, PortFieldAcceptsOnlyDecimalPortsFrom1024) {
  const std::pair<const char*, std::optional<uint16_t>> cases[] = {
      {" 8080 ", 8080}, {"1024", 1024}, {"65535", 65535}, {"+2000", 2000},     {"01024", 1024},
      {"1023", {}},     {"65536", {}},  {"-1", {}},       {"+", {}},           {"", {}},
      {"80 80", {}},    {"abc", {}},    {"++2000", {}},   {"99999999999", {}},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(settings::parse_port(text), port) << text;
}

TEST(SettingsRules, AReadReplacesOnlyAnUnchangedDifferentValue) {
  struct Case {
    std::string shown, noted, read;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"balanced", "balanced", "strict", "strict"},
      {"balanced", "balanced", "balanced", {}},
      {"off", "balanced", "strict", {}},  // the user chose while the read ran
  };
  for (const Case& c : cases) EXPECT_EQ(settings::read_replaces(c.shown, c.noted, c.read), c.out);
}

TEST(SettingsRules, GuardNotesAndSaveStatus) {
  EXPECT_TRUE(settings::guard_custom_note("custom"));
  EXPECT_FALSE(settings::guard_custom_note("Custom"));
  EXPECT_TRUE(settings::residency_host_note("auto", "keep-one"));
  EXPECT_FALSE(settings::residency_host_note("keep-one", "keep-one"));
  EXPECT_EQ(settings::save_look(true, false), settings::SaveLook::Saving);
  EXPECT_EQ(settings::save_look(false, true), settings::SaveLook::Saved);
  EXPECT_EQ(settings::save_look(false, false), settings::SaveLook::Failed);
  EXPECT_EQ(settings::save_look(false, std::nullopt), settings::SaveLook::None);
}

TEST(LogsRules, AnswerNamesComeFromTheFirstLineWithText) {
  const std::pair<std::string, std::string> cases[] = {
      {"# Hello: world\nbody", "Hello world.md"},
      {"\n\n> **Note**\n", "Note.md"},
      {"1. Intro", "1. Intro.md"},
      {"___", "回答.md"},
      {"", "回答.md"},
      {" \n\t\n", "回答.md"},
      {"---\n\nReal title", "Real title.md"},
      {"## **Quarterly report: Q3/Q4**", "Quarterly report Q3Q4.md"},
      {"line\r\nnext", "line.md"},
      {std::string(39, 'a') + " bcd", std::string(39, 'a') + ".md"},
      {std::string(50, 'x'), std::string(40, 'x') + ".md"},
      {"标题：中文回答很长", "标题：中文回答很长.md"},
      {"a\x01"
       "b",
       "ab.md"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(logs::answer_md_name(text), name) << text;
}

TEST(LogsRules, SaveTargetAddsMdUnlessTakenOrTyped) {
  const auto dir = app_test::home() / "md-target";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(logs::answer_md_target(dir / "notes"), dir / "notes.md");
  EXPECT_EQ(logs::answer_md_target(dir / "notes.txt"), dir / "notes.txt");
  std::ofstream(dir / "notes.md") << "x";
  EXPECT_EQ(logs::answer_md_target(dir / "notes"), dir / "notes");
}

TEST(LogsRules, CopyStateIsOnlyForTheFlashedKeyByteForByte) {
  const struct {
    std::optional<CopyFlash> flash;
    const char* id;
    CopyState want;
  } cases[] = {
      {std::nullopt, "a", CopyState::None},
      {CopyFlash{"a", true}, "a", CopyState::Copied},
      {CopyFlash{"a", true}, "b", CopyState::None},
      {CopyFlash{"api-chat", true}, "api-chat2", CopyState::None},
      {CopyFlash{"a", false}, "a", CopyState::Failed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(copy_state_of(c.flash, c.id), c.want)
        << "flash " << (c.flash ? c.flash->id : "none") << ", button " << c.id;
  EXPECT_EQ(logs::log_archive_name(1700000000123), "orvalis-logs-1700000000123.zip");
}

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

TEST(ExperimentalRules, HostSummaryFillsUnknownsAndRoundsWholeNumbers) {
  i18n::EN = true;
  using serve::experimental::HostView;
  HostView full;
  full.mem_bytes = uint64_t(16) << 30;
  full.chip = "Ryzen 7";
  full.internal_disk = true;
  full.read_mbps = 812.4;
  full.free_bytes = (uint64_t(120) << 30) + (uint64_t(600) << 20);
  full.on_power = false;
  HostView chip_only;
  chip_only.chip = "Ryzen 7";
  HostView external;
  external.internal_disk = false;
  external.on_power = true;
  const struct {
    HostView host;
    std::string want;
  } cases[] = {
      {full,
       "This computer: 16 GB memory · Ryzen 7 · models on the internal disk, reads ~812 MB/s, "
       "121 GB free · on battery"},
      {chip_only,
       "This computer: unknown GB memory · Ryzen 7 · models on its disk, reads ~unknown MB/s, "
       "unknown GB free"},
      {external,
       "This computer: unknown GB memory · unknown · models on an external disk, reads ~unknown "
       "MB/s, unknown GB free · plugged in"},
  };
  for (const auto& c : cases) EXPECT_EQ(experimental::host_summary(c.host), c.want);

  ExperimentalState s;
  s.enabled = true;
  EXPECT_EQ(experimental::host_line(s), "This computer hasn't been checked yet");
  s.host = chip_only;
  s.busy = true;
  EXPECT_EQ(experimental::host_line(s), "Checking this computer…") << "probing wins";
  i18n::EN = false;
}

}  // namespace settings_rules_test
