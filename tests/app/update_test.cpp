// The update feature: its rules by table (the row's one next step, which copy updates itself, the
// install kind, the automatic loop's waits), and its checks, downloads and installs against a
// loopback manifest server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "app/update/adapter.h"
#include "app/update/ops.h"
#include "app/update/rules.h"
#include "settings_fixture.h"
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

namespace update_ops_test {

namespace {

using namespace vestral_desktop;
using namespace settings_fixture;

TEST_F(UpdateOpsTest, CheckOutcomesSetTheRow) {
  auto& up = d->get<app::UpdateOps>();
  struct Case {
    const char* name;
    std::string manifest;
    bool offered;
    std::optional<i18n::Message> status;
  } cases[] = {
      {"same version", R"({"version": "0.6.2"})", false, i18n::Message::tr("update.up_to_date")},
      {"newer without a package", R"({"version": "0.9.0"})", false,
       i18n::Message::trf("update.pending_platform", {{"version", "0.9.0"}})},
      {"newer",
       R"({"version": "0.9.0", "linux": {"appimage": "/p.AppImage", "appimage_sha256": ")" +
           std::string(64, 'a') + R"("}})",
       true, std::nullopt},
      {"broken", "{", true, i18n::Message::tr("update.err.bad_manifest")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manifest(c.manifest);
    up.check_update();
    EXPECT_TRUE(up.state().busy);
    ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
    EXPECT_EQ(up.state().offered.has_value(), c.offered);
    EXPECT_EQ(up.state().status, c.status);
  }
  edit(up).installed = "0.9.0";
  up.check_update();
  EXPECT_FALSE(up.state().busy) << "an installed version only says so";
  EXPECT_EQ(up.state().status, i18n::Message::tr("update.installed_restart"));
}

// Without an update server, or when not running as an AppImage, nothing is fetched: neither the
// start-up cycle nor a click checks or downloads, and the row says how this copy is updated.
TEST_F(UpdateOpsTest, ACopyThatDoesNotReplaceItselfFetchesNothing) {
  EXPECT_NE(Desktop(fresh(), false).get<app::UpdateOps>().state().way, app::UpdateWay::SelfUpdate)
      << "the tests run neither as an AppImage nor with an update server";
  auto& up = d->get<app::UpdateOps>();
  manifest(R"({"version": "0.9.0", "linux": {"appimage": "/p.AppImage", "appimage_sha256": ")" +
           std::string(64, 'a') + R"("}})");
  for (const app::UpdateWay way :
       {app::UpdateWay::NoServer, app::UpdateWay::PackageManager, app::UpdateWay::NotAppImage}) {
    SCOPED_TRACE(static_cast<int>(way));
    edit(up) = app::UpdateState{.way = way};
    up.auto_update_check();
    EXPECT_FALSE(up.state().busy);
    up.check_update();
    EXPECT_FALSE(up.state().busy);
    edit(up).offered = app::OfferedRelease{"0.9.0", "http://127.0.0.1:1/p.AppImage", "a"};
    up.download_update();
    EXPECT_FALSE(up.state().busy);
    EXPECT_FALSE(up.state().downloaded);
    EXPECT_FALSE(app::update::update_row(up.state()).button);
  }
  // Each step sets `busy` before its work starts: none started.
  EXPECT_EQ(requests.load(), 0);
  // The same steps on a self-updating copy do ask the server, so the zero above means something.
  edit(up) = app::UpdateState{};
  up.check_update();
  ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
  EXPECT_GE(requests.load(), 1);
  EXPECT_TRUE(up.state().offered);
}

// A package left for the user to move: its folder opens in the file manager, a folder that has
// gone says where to look instead, and the next check forgets the package.
// A package the client could not put in place is left to the user as a program they can start
// (a downloaded package is private and not executable until then).
TEST_F(SettingsOpsTest, APackageLeftToTheUserIsMadeExecutableForItsOwner) {
  const fs::path package = app_test::home() / "kept-orvalis-desktop-0.9.0.AppImage";
  std::ofstream(package) << "package";
  fs::permissions(package, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(updater::platform::keep_for_hand_install(package));
  EXPECT_EQ(fs::status(package).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(updater::platform::keep_for_hand_install(app_test::home() / "gone.AppImage"));
}

TEST_F(UpdateOpsTest, APackageLeftToMoveByHandOpensItsFolderUntilTheNextCheck) {
  auto& up = d->get<app::UpdateOps>();
  const std::string gone = (app_test::home() / "gone" / "Orvalis.AppImage").native();
  edit(up).installer_image = gone;
  up.open_update_in_finder();
  // Without a file manager to show it, the text names the file itself.
  EXPECT_EQ(up.state().status, i18n::Message::trf("update.err.open_dmg", {{"path", gone}}));
  EXPECT_NE(up.state().status->to_text().find(gone), std::string::npos);
  manifest(R"({"version": "0.6.2"})");
  up.check_update();
  EXPECT_FALSE(up.state().installer_image) << "a check starts afresh";
  ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
  EXPECT_EQ(up.state().status, i18n::Message::tr("update.up_to_date"));
  edit(up).status.reset();
  up.open_update_in_finder();
  EXPECT_FALSE(up.state().status) << "nothing left to open: nothing happens";
}

TEST_F(UpdateOpsTest, DownloadVerifiesIntoThePrivateUpdatesFolder) {
  auto& up = d->get<app::UpdateOps>();
  const std::string package = std::string(
                                  "\x7f"
                                  "ELF\x02\x01\x01\x00"
                                  "AI\x02",
                                  11) +
                              "body";
  std::ofstream(site / "p.AppImage", std::ios::binary) << package;
  // A digest the bytes do not match: refused, nothing left to install.
  edit(up).offered = app::OfferedRelease{
      "0.9.0", "http://127.0.0.1:" + std::to_string(port) + "/p.AppImage", std::string(64, '0')};
  up.download_update();
  ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
  EXPECT_FALSE(up.state().downloaded);
  EXPECT_EQ(up.state().status, i18n::Message::tr("update.err.checksum"));
  const fs::path updates = app_test::home() / ".orvalis/updates";
  EXPECT_EQ(fs::status(updates).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The updates folder is used as it is found: one that exists keeps its mode, and one that is the
// AppImage's own folder (reached through a link) or belongs to another account is refused before
// anything, a lock file included, goes into it, and its mode is left alone.
TEST_F(UpdateOpsTest, TheUpdatesFolderIsTakenAsItIsOrRefusedBeforeAnythingGoesIntoIt) {
  auto& up = d->get<app::UpdateOps>();
  const fs::path updates = app_test::home() / ".orvalis/updates";
  const std::string package = "the bytes of orvalis-desktop-0.9.0.AppImage";
  const std::string sha =
      QCryptographicHash::hash(QByteArray::fromStdString(package), QCryptographicHash::Sha256)
          .toHex()
          .toStdString();
  const fs::path apps = app_test::home() / "Applications";
  const fs::path image = apps / "Orvalis.AppImage";
  // Another account's folder: one handed to nobody when the tests may do that, else the root
  // folder, which is never this account's then.
  const bool root = ::geteuid() == 0;
  const fs::path foreign = root ? app_test::home() / "someone-else" : fs::path("/");
  struct Unset {
    ~Unset() { ::unsetenv("APPIMAGE"); }
  } unset_appimage;
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const auto names_in = [](const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
  };
  struct Case {
    const char* name;
    std::function<fs::path()> prepare;  // the folder the updates folder is or leads to
    std::function<bool(const std::string&)> says;
    bool ready;
  } cases[] = {
      {"an existing folder with a package that matches",
       [&] {
         fs::create_directories(updates);
         ::chmod(updates.c_str(), 0755);
         std::ofstream(updates / "orvalis-desktop-0.9.0.AppImage", std::ios::binary) << package;
         return updates;
       },
       [&](const std::string& t) { return t == i18n::tr("update.ready"); }, true},
      {"a link to the AppImage's folder",
       [&] {
         fs::create_directories(apps);
         ::chmod(apps.c_str(), 0755);
         std::ofstream(image, std::ios::binary) << "the running program";
         ::setenv("APPIMAGE", image.c_str(), 1);
         fs::create_directories(updates.parent_path());
         fs::create_directory_symlink(apps, updates);
         return apps;
       },
       [&](const std::string& t) { return t == i18n::tr("update.err.not_appimage"); }, false},
      {"a link to another account's folder",
       [&] {
         if (root) {
           fs::create_directories(foreign);
           ::chmod(foreign.c_str(), 0755);
           EXPECT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
         }
         fs::create_directories(updates.parent_path());
         fs::create_directory_symlink(foreign, updates);
         return foreign;
       },
       [&](const std::string& t) {
         return t.find("不归当前用户所有") != std::string::npos &&
                t.find(updates.native()) != std::string::npos;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("APPIMAGE");
    if (fs::is_symlink(updates)) fs::remove(updates);
    fs::remove_all(updates);
    const fs::path folder = c.prepare();
    const auto mode = mode_of(folder);
    const auto names = names_in(folder);
    edit(up).offered = app::OfferedRelease{"0.9.0", "http://127.0.0.1:1/p.AppImage", sha};
    up.download_update();
    ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
    const std::string said = up.state().status ? up.state().status->to_text() : "";
    EXPECT_TRUE(c.says(said)) << said;
    EXPECT_EQ(up.state().downloaded.has_value(), c.ready);
    EXPECT_EQ(mode_of(folder), mode) << "the folder's mode is left as it was";
    if (!c.ready) {
      EXPECT_EQ(names_in(folder), names) << "nothing was written into it";
    }
    edit(up).downloaded.reset();
  }
  if (fs::is_symlink(updates)) fs::remove(updates);
}

// Each failure of the loopback server is told as what happened, at the step it happened in: an
// oversized manifest is not an unreachable server, and a missing package is a download that the
// server refused, not a failed check.
TEST_F(UpdateOpsTest, FailuresSayWhatHappenedAtTheirStep) {
  auto& up = d->get<app::UpdateOps>();
  const bool was_en = i18n::EN.load();
  i18n::EN = true;
  const auto run = [&](auto step) {
    step();
    EXPECT_TRUE(up.state().busy);
    EXPECT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
    return up.state().status ? up.state().status->to_text() : std::string();
  };
  const auto check = [&] { return run([&] { up.check_update(); }); };
  const auto download = [&](const std::string& url) {
    edit(up).offered = app::OfferedRelease{"0.9.0", url, std::string(64, 'a')};
    return run([&] { up.download_update(); });
  };
  const std::string here = "http://127.0.0.1:" + std::to_string(port);

  manifest(std::string(1024 * 1024 + 10, ' '));
  EXPECT_EQ(check(),
            "Update check failed: the update information from the server is larger "
            "than 1 MiB");
  fs::remove(site / "version.json");
  EXPECT_EQ(check(), "Update check failed: the update server answered with an error (HTTP 404)");
  EXPECT_EQ(download(here + "/missing.AppImage"),
            "Download failed: the update server answered with an error (HTTP 404)");
  EXPECT_FALSE(up.state().downloaded);
  EXPECT_EQ(app::update::update_row(up.state()).button->id, "update-download")
      << "the download can be tried again";
  // A port nothing listens on: the server cannot be reached at all.
  const int closed = test_port::free_port();
  up.source = dessaro_update::manifest::Source::from_walk(
      updater::product(), "http://127.0.0.1:" + std::to_string(closed) + "/version.json");
  EXPECT_EQ(download("http://127.0.0.1:" + std::to_string(closed) + "/p.AppImage"),
            "Download failed: can't reach the update server");
  EXPECT_EQ(check(), "Update check failed: can't reach the update server");
  i18n::EN = was_en;
}

// An install that finds this copy is not an AppImage it can replace says so and offers nothing
// more: not "Restart to install" again, not the download, not a check that would lead back to
// them. The tests do not run as an AppImage, so the install is refused for real.
TEST_F(UpdateOpsTest, AnInstallRefusedForANonAppImageOffersNothingMore) {
  auto& up = d->get<app::UpdateOps>();
  const fs::path package = app_test::home() / "pkg" / "orvalis-desktop-0.9.0.AppImage";
  fs::create_directories(package.parent_path());
  std::ofstream(package, std::ios::binary) << "package";
  edit(up).offered = app::OfferedRelease{"0.9.0", "http://127.0.0.1:1/p.AppImage", "a"};
  edit(up).downloaded = app::DownloadedPackage{package.native(), std::string(64, 'a')};
  ASSERT_EQ(app::update::update_row(up.state()).button->id, "update-install");
  up.install_update();
  ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
  EXPECT_EQ(up.state().status, i18n::Message::tr("update.err.not_appimage"));
  EXPECT_FALSE(up.state().downloaded);
  EXPECT_FALSE(up.state().offered);
  const auto row = app::update::update_row(up.state());
  EXPECT_FALSE(row.button) << row.button->id;
  EXPECT_EQ(row.status, i18n::Message::tr("update.err.not_appimage"));
  EXPECT_TRUE(fs::exists(package)) << "the verified package stays where it was";
  const int asked = requests.load();
  up.check_update();
  up.auto_update_check();
  EXPECT_FALSE(up.state().busy);
  EXPECT_EQ(requests.load(), asked);
}

// A package whose bytes match the digest but that is no AppImage is refused at the install and
// removed from the updates folder: the next download fetches it afresh instead of reusing it and
// failing the same way again.
TEST_F(UpdateOpsTest, APackageRefusedAtTheInstallIsRemovedAndFetchedAfresh) {
  const std::string bytes = "a page of the server's, not an AppImage";
  const std::string sha =
      QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
          .toHex()
          .toStdString();
  std::ofstream(site / "p.AppImage", std::ios::binary) << bytes;
  const std::string image = std::string(
                                "\x7f"
                                "ELF\x02\x01\x01\x00"
                                "AI\x02",
                                11) +
                            "the running program";
  const fs::path target = app_test::home() / "Applications" / "Orvalis.AppImage";
  fs::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << image;
  const auto running_as_target =
      []() -> std::expected<fs::path, dessaro_update::error::UpdateError> {
    return app_test::home() / "Applications" / "Orvalis.AppImage";
  };
  const dessaro_update::manifest::Release release{
      "0.9.0", "http://127.0.0.1:" + std::to_string(port) + "/p.AppImage", sha};

  const auto got = updater::download_and_verify(release, d->get<app::UpdateOps>().source);
  ASSERT_TRUE(got.has_value()) << got.error();
  const int fetched = requests.load();
  const auto installed = updater::platform::install(*got, sha, running_as_target);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().next, updater::platform::InstallFailure::Next::Download);
  EXPECT_FALSE(fs::exists(*got)) << "the refused package stayed";
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), image);

  const auto again = updater::download_and_verify(release, d->get<app::UpdateOps>().source);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_GT(requests.load(), fetched) << "the refused package was reused";
}

// The client going while a download runs (a quit) stops the download, and its partial file goes
// with it rather than wait in the updates folder for the next download.
TEST_F(UpdateOpsTest, ADownloadTheClientLeavesTakesItsPartialFileWithIt) {
  // A package that sends its first bytes, then nothing more until the test lets it end.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  httplib::Server slow;
  slow.Get("/slow.AppImage", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(64u << 20, "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0)
                                 return sink.write(std::string(64 * 1024, 'x').data(), 64 * 1024);
                               std::unique_lock lock(m);
                               cv.wait(lock, [&] { return released; });
                               return false;
                             });
  });
  const int slow_port = slow.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { slow.listen_after_bind(); });
  const auto release = [&] {
    {
      std::lock_guard lock(m);
      released = true;
    }
    cv.notify_all();
  };
  struct Stop {
    std::function<void()> run;
    ~Stop() { run(); }
  } const stop{[&] {
    release();
    slow.stop();
    serving.join();
  }};
  test_port::until_listening(slow);

  auto& up = d->get<app::UpdateOps>();
  edit(up).offered = app::OfferedRelease{
      "0.9.0", "http://127.0.0.1:" + std::to_string(slow_port) + "/slow.AppImage",
      std::string(64, 'a')};
  up.download_update();
  const fs::path part = app_test::home() / ".orvalis/updates/orvalis-desktop-0.9.0.AppImage.part";
  ASSERT_TRUE(app_test::wait_until([&] {
    std::error_code ec;
    return fs::file_size(part, ec) > 0 && !ec;
  }));
  d.reset();
  EXPECT_TRUE(app_test::wait_until([&] { return !fs::exists(part); }, 15000))
      << "the partial download stayed";
  release();
  EXPECT_TRUE(app_test::wait_quiet());
}

TEST_F(UpdateOpsTest, AutomaticLoopRetriesSoonWhilePending) {
  auto& up = d->get<app::UpdateOps>();
  up.check_interval = std::chrono::milliseconds(60000);
  up.pending_retry = std::chrono::milliseconds(50);
  manifest(R"({"version": "0.9.0"})");
  up.auto_update_check();
  // The fifth answer applied, the loop has chosen its next pause.
  ASSERT_TRUE(
      app_test::wait_until([&] { return up.state().not_yet_streak >= 5 && !up.state().busy; }));
  EXPECT_EQ(up.state().not_yet_streak, 5u);
  EXPECT_EQ(up.auto_pause(), up.check_interval) << "after four quick retries the long wait applies";
  EXPECT_FALSE(up.state().busy);
}

}  // namespace

}  // namespace update_ops_test
