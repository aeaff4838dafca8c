// Finding the running AppImage, replacing it in place, and the relaunch shell.
#include "updater/linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <thread>

#include "helpers.h"
#include "support/lockfile.h"

// Checks how an AppImage is recognised, found as the running program, replaced on disk and started
// again. The detection tests pass the environment values, the executable path and the mount test
// in as arguments, so no image has to be mounted; the Runtime fixture lays out the folders they
// refer to. The install tests compare the target's bytes before and after and look for a leftover
// staging file. The relaunch tests start real shells and sleep processes and watch them through
// /proc and through files the started command writes, so they need Linux.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dessaro_update::error::UpdateError;
using Kind = UpdateError::Kind;
using namespace dessaro_update::linux;
using updater_test::appimage_bytes;
using updater_test::read_file;
using updater_test::sha256_of;
using updater_test::TempDir;
using updater_test::write_file;

TEST(AppImage, the_signature_needs_elf_ai_and_type_1_or_2) {
  TempDir tmp;
  // The header is ten bytes and the type is the eleventh, so cutting at 10 leaves the magic intact
  // but no type. The "XI" row has a valid type and a wrong magic.
  const struct {
    std::string bytes;
    bool appimage;
  } cases[] = {
      {appimage_bytes("", 1), true},
      {appimage_bytes("", 2), true},
      {appimage_bytes("", 3), false},
      {appimage_bytes("", 2).substr(0, 10), false},
      {"\x7f"
       "ELF\x02\x01\x01\x00"
       "XI\x02",
       false},
      {"#!/bin/sh\necho", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto p = tmp.path() / std::to_string(i++);
    write_file(p, c.bytes);
    EXPECT_EQ(is_appimage(p), c.appimage) << p;
  }
  // A file that cannot be read counts as no AppImage; there is no separate error.
  EXPECT_FALSE(is_appimage(tmp.path() / "missing"));
}

TEST(AppImage, mount_points_differ_in_device_from_their_parent) {
  TempDir tmp;
  EXPECT_FALSE(is_mount_point(tmp.path()));
  // The root directory is its own parent, so a comparison of device numbers finds no difference
  // and answers false.
  EXPECT_FALSE(is_mount_point("/"));
  EXPECT_FALSE(is_mount_point(tmp.path() / "missing"));
  if (fs::exists("/proc/self")) {
    EXPECT_TRUE(is_mount_point("/proc"));
  }
}

// The runtime's environment as the detection sees it, with the mount test injected.
struct Runtime {
  TempDir tmp;
  // The folder member must stay declared before this one: both paths are initialised from it in
  // declaration order.
  fs::path mount = tmp.path() / "mnt";
  fs::path image = tmp.path() / "apps" / "Orvalis.AppImage";
  Runtime() {
    fs::create_directories(mount / "usr" / "bin");
    write_file(image, appimage_bytes("old"));
  }
  MountTest mounted() const {
    // The path is captured by value, so the returned test does not depend on the fixture. It
    // accepts only the canonical spelling, which means the detection has to resolve APPDIR before
    // asking.
    return [m = mount](const fs::path& p) { return p == fs::canonical(m); };
  }
};

TEST(AppImage, running_from_a_mounted_image_finds_the_image_file) {
  Runtime rt;
  // The fixture creates the folder but not this file, so the detection has to work on the path
  // alone.
  const auto exe = fs::canonical(rt.mount) / "usr" / "bin" / "orvalis-desktop";
  const auto found = running_from(rt.image, rt.mount, exe, rt.mounted());
  ASSERT_TRUE(found.has_value()) << found.error().display();
  EXPECT_EQ(*found, rt.image);
}

TEST(AppImage, anything_but_a_mounted_image_is_not_an_appimage) {
  Runtime rt;
  const auto exe = fs::canonical(rt.mount) / "usr" / "bin" / "orvalis-desktop";
  const auto link = rt.tmp.path() / "link.AppImage";
  fs::create_symlink(rt.image, link);
  const auto not_mounted = [](const fs::path&) { return false; };
  // Each row changes one input of the successful case above. In the prefix row the executable lies
  // under "mnt2", which begins with the text "mnt", so the comparison has to go by whole path
  // components.
  const struct {
    std::string name;
    std::optional<fs::path> appimage, appdir, exe;
    MountTest mount;
  } cases[] = {
      {"no APPDIR", rt.image, std::nullopt, exe, rt.mounted()},
      {"relative APPDIR", rt.image, fs::path("mnt"), exe, rt.mounted()},
      {"extracted image directory", rt.image, rt.mount, exe, not_mounted},
      {"executable outside the mount", rt.image, rt.mount, fs::path("/usr/bin/orvalis"),
       rt.mounted()},
      {"mount name is only a prefix", rt.image, rt.mount,
       fs::path(fs::canonical(rt.mount).native() + "2/usr/bin/x"), rt.mounted()},
      {"no executable", rt.image, rt.mount, std::nullopt, rt.mounted()},
      {"no APPIMAGE", std::nullopt, rt.mount, exe, rt.mounted()},
      {"relative APPIMAGE", fs::path("apps/Orvalis.AppImage"), rt.mount, exe, rt.mounted()},
      {"APPIMAGE is a link", link, rt.mount, exe, rt.mounted()},
      {"APPIMAGE is a directory", rt.mount, rt.mount, exe, rt.mounted()},
  };
  for (const auto& c : cases) {
    const auto got = running_from(c.appimage, c.appdir, c.exe, c.mount);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().kind(), Kind::NotAppImage) << c.name;
  }
}

// Where FUSE cannot be used the runtime runs the image from a copy in the user's cache folder;
// that copy is an AppImage too, and so is found by the image root test.
TEST(AppImage, the_runtimes_extracted_copy_is_an_image_root) {
  EXPECT_EQ(extraction_root("/x/cache", "/home/u"), fs::path("/x/cache/orvalis-appimage"));
  // A relative cache folder is ignored like an unset one, and the default under the home folder is
  // used.
  EXPECT_EQ(extraction_root("relative", "/home/u"), fs::path("/home/u/.cache/orvalis-appimage"));
  EXPECT_EQ(extraction_root(nullptr, "/home/u"), fs::path("/home/u/.cache/orvalis-appimage"));
  EXPECT_EQ(extraction_root(nullptr, nullptr), std::nullopt);

  TempDir tmp;
  const fs::path cache = tmp.path() / "orvalis-appimage";
  // A copy's folder name is a key of sixteen lowercase hex digits; the folders created next break
  // that rule one way at a time.
  const fs::path copy = cache / "0123456789abcdef";
  fs::create_directories(copy / "usr" / "bin");
  fs::create_directories(cache / "0123456789ABCDEF");
  fs::create_directories(cache / "0123456789abcde");
  fs::create_directories(tmp.path() / "elsewhere" / "0123456789abcdef");
  write_file(cache / "fedcba9876543210", "a file");
  fs::create_directory_symlink(copy, cache / "aaaaaaaaaaaaaaaa");
  // The second row spells the same folder with "/./" in it, so the check must compare places and
  // not raw text. The file and the link have valid key names and are refused for their type.
  const struct {
    fs::path root;
    bool extracted;
  } cases[] = {
      {copy, true},
      {fs::path(cache.native() + "/./0123456789abcdef"), true},
      {cache / "0123456789ABCDEF", false},                     // the runtime's keys are lowercase
      {cache / "0123456789abcde", false},                      // 15 digits
      {tmp.path() / "elsewhere" / "0123456789abcdef", false},  // not in the cache folder
      {cache / "fedcba9876543210", false},                     // a file
      {cache / "aaaaaaaaaaaaaaaa", false},                     // a link
      {cache / "1111111111111111", false},                     // missing
  };
  for (const auto& c : cases) EXPECT_EQ(is_extracted_copy(c.root, cache), c.extracted) << c.root;
  EXPECT_FALSE(is_extracted_copy(copy, std::nullopt));

  // The same copy found through the environment the runtime leaves, as the client sees it.
  write_file(tmp.path() / "Orvalis.AppImage", appimage_bytes("", 2));
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::optional<std::string> saved = old_cache ? std::optional(old_cache) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", tmp.path().c_str(), 1);
  // Here the real root test is passed instead of an injected one. It takes no cache argument, so
  // it depends on the variable set just above.
  const auto found = running_from(tmp.path() / "Orvalis.AppImage", copy,
                                  fs::canonical(copy) / "usr/bin/orvalis-desktop", is_image_root);
  EXPECT_FALSE(is_image_root(tmp.path() / "elsewhere" / "0123456789abcdef"));
  // Restored before the assertion below, because a failing ASSERT returns from the test and would
  // leave the changed variable to later tests.
  if (saved)
    ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(found.has_value()) << found.error().display();
  EXPECT_EQ(*found, tmp.path() / "Orvalis.AppImage");
}

// After an update the cache keeps the running image's copy and whatever is not the runtime's:
// older copies and extractions whose runtime has gone are removed, one still being extracted by a
// live runtime stays, and so do files, links and folders of other names (a link's target too).
TEST(AppImage, an_update_leaves_the_running_copy_alone_in_the_cache) {
  TempDir tmp;
  const fs::path cache = tmp.path() / "orvalis-appimage";
  const fs::path running = cache / "0123456789abcdef";
  // The test's own process id is certain to be alive. The other partial folder carries 2147483646,
  // far above the largest process id Linux hands out, so no process can own it.
  const std::string live = std::to_string(::getpid());
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere / "kept");
  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool stays;
  } cases[] = {
      {"0123456789abcdef",
       [](const fs::path& p) { write_file(p / "usr/bin/orvalis-desktop", "x"); }, true},
      {"1111111111111111",
       [](const fs::path& p) { write_file(p / "usr/bin/orvalis-desktop", "x"); }, false},
      {"fedcba9876543210", [](const fs::path& p) { fs::create_directories(p / "usr/lib"); }, false},
      {".2222222222222222.partial-2147483646", [](const fs::path& p) { fs::create_directories(p); },
       false},
      {".3333333333333333.partial-" + live, [](const fs::path& p) { fs::create_directories(p); },
       true},
      {"4444444444444444", [](const fs::path& p) { write_file(p, "a file of a key's name"); },
       true},
      {"5555555555555555", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); },
       true},
      {"ABCDEF0123456789", [](const fs::path& p) { fs::create_directories(p); }, true},
      {"notes", [](const fs::path& p) { fs::create_directories(p); }, true},
  };
  for (const auto& c : cases) c.make(cache / c.name);

  // An image that runs from a mount, or from somewhere else, prunes nothing.
  for (const fs::path& other : {tmp.path() / "mnt", elsewhere / "0123456789abcdef"}) {
    fs::create_directories(other);
    // The second path has a key-shaped name but lies outside the cache, so the name alone must not
    // start a sweep. These calls come before the real one, while there is still something to lose.
    prune_extracted_copies(cache, other);
  }
  prune_extracted_copies(std::nullopt, running);
  // symlink_status looks at the link itself; plain exists would follow it and report on the
  // target.
  for (const auto& c : cases) EXPECT_TRUE(fs::exists(fs::symlink_status(cache / c.name))) << c.name;

  prune_extracted_copies(cache, running);
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(fs::symlink_status(cache / c.name)), c.stays) << c.name;
  // The loop above sees only top-level entries. These two look deeper: the running copy keeps its
  // contents, and the folder behind the link was not emptied through it.
  EXPECT_TRUE(fs::is_regular_file(running / "usr/bin/orvalis-desktop"));
  EXPECT_TRUE(fs::is_directory(elsewhere / "kept"));
}

TEST(AppImage, this_test_process_does_not_run_from_an_appimage) {
  const auto got = current_appimage();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::NotAppImage);
}

TEST(AppImage, locate_refuses_a_directory_that_takes_no_writes) {
  // Permission bits do not stop root, so the write attempt would succeed and the refusal could not
  // be seen.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  Runtime rt;
  const auto dir = rt.image.parent_path();
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  const auto got = locate_appimage(updater_test::test_product(),
                                   [&] { return std::expected<fs::path, UpdateError>(rt.image); });
  // Given back before the assertions, since TempDir restores only its top folder's permissions and
  // could not delete the image from a folder without write permission.
  fs::permissions(dir, fs::perms::owner_all);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), UpdateError(Kind::NoPermission, dir.native()));
}

TEST(AppImage, locate_leaves_no_probe_behind) {
  Runtime rt;
  const auto got = locate_appimage(updater_test::test_product(),
                                   [&] { return std::expected<fs::path, UpdateError>(rt.image); });
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(*got, rt.image);
  // The image must be the only entry left, whatever name a probe may have used.
  for (const auto& e : fs::directory_iterator(rt.image.parent_path()))
    EXPECT_EQ(e.path(), rt.image);
  const auto passed_on = locate_appimage(updater_test::test_product(), [] {
    return std::expected<fs::path, UpdateError>(std::unexpected(UpdateError(Kind::NotAppImage)));
  });
  EXPECT_FALSE(passed_on.has_value());
}

TEST(AppImage, the_target_directory_lock_excludes_a_second_installer) {
  Runtime rt;
  // Kept in a named variable so that the lock is still held during the second attempt.
  auto first = lock_target_dir(rt.image);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  const auto second = lock_target_dir(rt.image);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), Kind::InProgress);
}

TEST(AppImage, the_staging_file_is_hidden_beside_the_target) {
  // Beside the target the staging file is normally on the same file system, which a rename needs.
  // "/" has no file name to build on and is refused.
  EXPECT_EQ(*staging_path("/opt/apps/Orvalis.AppImage"), "/opt/apps/.Orvalis.AppImage.new");
  EXPECT_EQ(staging_path("/").error().kind(), Kind::NotAppImage);
}

TEST(AppImage, clean_staged_fails_on_a_directory_of_the_staging_name) {
  Runtime rt;
  fs::create_directory(*staging_path(rt.image));
  const auto got = clean_staged(rt.image);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::InstallFailed);
  EXPECT_EQ(got.error().payload().rfind("清上一趟的暂存：", 0), 0u);
}

TEST(AppImageInstall, replaces_the_target_with_an_executable_copy) {
  Runtime rt;
  const std::string fresh = appimage_bytes(std::string(200000, 'n'));
  const auto package = rt.tmp.path() / "updates" / "orvalis-desktop-9.0.0.AppImage";
  write_file(package, fresh);
  // The package has no execute bit, so the 0755 checked below must come from the installation and
  // not from copying the package's mode.
  fs::permissions(package, fs::perms::owner_read | fs::perms::owner_write);
  // A staging file already in place must not block the installation, nor may its content reach the
  // target.
  write_file(*staging_path(rt.image), "left by a crash");

  const auto done = install(rt.image, package, sha256_of(fresh));
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(read_file(rt.image), fresh);
  EXPECT_EQ(updater_test::mode_of(rt.image), 0755u);
  EXPECT_FALSE(fs::exists(*staging_path(rt.image)));
}

TEST(AppImageInstall, refusals_leave_the_target_untouched_and_no_staging_file) {
  Runtime rt;
  const std::string fresh = appimage_bytes("new");
  const auto package = rt.tmp.path() / "pkg.AppImage";
  const auto not_image = rt.tmp.path() / "pkg.txt";
  write_file(package, fresh);
  write_file(not_image, "plain text");
  const auto plain_target = rt.tmp.path() / "apps" / "plain";
  write_file(plain_target, "not an image");
  // The digest is wrong only in the first row. The plain text package comes with its true digest,
  // so there the missing signature is the reason for the refusal.
  const struct {
    std::string name;
    fs::path target, package;
    std::string sha;
    Kind kind;
  } cases[] = {
      {"package changed since its download", rt.image, package, sha256_of(fresh + "x"),
       Kind::Checksum},
      {"package is no AppImage", rt.image, not_image, sha256_of("plain text"), Kind::BadPackage},
      {"target is no AppImage", plain_target, package, sha256_of(fresh), Kind::NotAppImage},
      {"package missing", rt.image, rt.tmp.path() / "gone", sha256_of(fresh), Kind::BadPackage},
  };
  for (const auto& c : cases) {
    const std::string before = read_file(c.target);
    const auto got = install(c.target, c.package, c.sha);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name << ": " << got.error().display();
    EXPECT_EQ(read_file(c.target), before) << c.name;
    EXPECT_FALSE(fs::exists(*staging_path(c.target))) << c.name;
  }
  const auto bad = install(rt.image, not_image, "");
  EXPECT_EQ(bad.error().payload(), "下好的包不是 AppImage：" + not_image.native());
}

TEST(Relaunch, the_shell_gets_its_script_and_arguments_as_arguments) {
  const auto args = relaunch_args(updater_test::test_product(), 4242, "/opt/a b/Orvalis.AppImage");
  // After the script come $0, $1 and $2: a name, the old process id and the command. The path with
  // a space stays one argument and needs no quoting. The loop sleeps at most 300 times 0.2
  // seconds, 60 seconds in all, and then exits with 1 without starting anything. exec keeps the
  // shell's process id for the new version.
  const std::vector<std::string> want = {
      "-c",
      R"(i=0; while kill -0 "$1" 2>/dev/null; do [ "$i" -ge 300 ] && exit 1; sleep 0.2; i=$((i+1)); done; exec "$2")",
      "orvalis-relaunch", "4242", "/opt/a b/Orvalis.AppImage"};
  EXPECT_EQ(args, want);
  EXPECT_EQ(args[1].size(), 106u);
}

pid_t spawn_sleep(const char* seconds) {
  pid_t pid = -1;
  const char* argv[] = {"/bin/sleep", seconds, nullptr};
  // posix_spawn asks for pointers to non-const characters but does not change the strings, hence
  // the cast.
  posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 stands for an end by signal. Waiting also reaps the child, which matters here: an unreaped
  // process still answers kill -0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An executable that records when it ran and which descriptors it was given.
fs::path marker_command(const fs::path& dir) {
  const auto script = dir / "new version.AppImage";
  // The descriptors are listed before the marker is written, so once the marker has content the
  // list is complete. $$ is the shell's own id, so ls reports the shell's descriptors and not its
  // own.
  write_file(script, "#!/bin/sh\nls -l /proc/$$/fd > '" + (dir / "fds").native() +
                         "'\necho started > '" + (dir / "marker").native() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// The process id of a child of `parent` running sleep, 0 when it has none: the relaunch shell is
// between two looks at the old process.
pid_t sleeping_child(pid_t parent) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stat = read_file(it->path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    // Entries that are no process, or whose process has just ended, read as empty text and are
    // passed over.
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // The name stands in parentheses and may itself contain some, so it runs from the first "(" to
    // the last ")". From "4300 (sleep) S 4242" come the name sleep and the parent 4242, and atoi
    // stops at the space after 4300.
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == "sleep")
      return static_cast<pid_t>(std::atoi(stat.c_str()));
  }
  return 0;
}

bool wait_for(const fs::path& p, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // The shell's redirection creates the file before echo fills it, so existence alone would be
    // too early.
    if (fs::exists(p) && fs::file_size(p) > 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(Relaunch, the_new_version_starts_only_after_the_old_process_is_gone) {
  TempDir tmp;
  const auto command = marker_command(tmp.path());
  auto held = dessaro_core::lockfile::open_lock_file(tmp.path() / ".lock");
  ASSERT_TRUE(held.has_value());
  // Opened without O_CLOEXEC, so a plain spawn would pass it on. The list read at the end shows
  // whether the relaunch kept it back.
  const dessaro_core::UniqueFd leaky(
      ::open((tmp.path() / "leaky").c_str(), O_CREAT | O_RDWR, 0600));
  ASSERT_TRUE(leaky.valid());

  const pid_t old_pid = spawn_sleep("30");
  std::atomic<bool> old_gone = false;
  // The old process is this test's child. Once killed it stays a zombie until reaped, and the
  // shell would go on seeing it, so a thread waits for it meanwhile.
  std::thread reaper([&] {
    wait_exit(old_pid);
    old_gone = true;
  });
  const auto shell = spawn_relaunch(relaunch_args(updater_test::test_product(), old_pid, command));
  ASSERT_TRUE(shell.has_value()) << shell.error().message();
  EXPECT_EQ(::getpgid(*shell), *shell);  // a group of its own, so it outlives the client's

  // The shell looks at the old process, pauses, and looks again: two pauses seen, one after the
  // other, with the old process running all along and nothing started.
  const auto marker = tmp.path() / "marker";
  pid_t first = 0;
  pid_t second = 0;
  // At most 2000 looks, 5 ms apart, give about ten seconds for two pauses of 0.2 seconds. A
  // different process id means a new sleep, and so another turn of the shell's loop.
  for (int i = 0; i < 2000 && !second && !fs::exists(marker); ++i) {
    const pid_t now = sleeping_child(*shell);
    if (!first)
      first = now;
    else if (now && now != first)
      second = now;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_NE(second, 0) << "the shell did not keep waiting for the old process";
  EXPECT_FALSE(fs::exists(marker)) << "started while the old process ran";
  ::kill(old_pid, SIGKILL);
  ASSERT_TRUE(wait_for(marker, 5000ms));
  EXPECT_TRUE(old_gone);
  reaper.join();
  // The shell has become the started command through exec, so this exit status is the command's
  // own.
  EXPECT_EQ(wait_exit(*shell), 0);

  const std::string fds = read_file(tmp.path() / "fds");
  // ls -l prints each descriptor with its target, so an inherited lock or leaky file would show up
  // by name.
  EXPECT_EQ(fds.find(".lock"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("leaky"), std::string::npos) << fds;
  EXPECT_NE(fds.find("0 -> /dev/null"), std::string::npos) << fds;
  EXPECT_NE(fds.find("2 -> /dev/null"), std::string::npos) << fds;
}

TEST(Relaunch, a_process_already_gone_means_the_new_version_starts_at_once) {
  TempDir tmp;
  const auto command = marker_command(tmp.path());
  const pid_t old_pid = spawn_sleep("0");
  // Reaped here, so the shell's first look already finds no process and the loop ends without a
  // single pause.
  wait_exit(old_pid);
  const auto started = std::chrono::steady_clock::now();
  const auto shell = spawn_relaunch(relaunch_args(updater_test::test_product(), old_pid, command));
  ASSERT_TRUE(shell.has_value());
  ASSERT_TRUE(wait_for(tmp.path() / "marker", 3000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(wait_exit(*shell), 0);
}

}  // namespace
