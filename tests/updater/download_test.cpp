// The updates directory's housekeeping: its mode, the lock, the sweeps and the digest check.
#include <gtest/gtest.h>

#include <set>

#include "helpers.h"
#include "updater/download.h"

namespace {

namespace fs = std::filesystem;
using dessaro_update::error::UpdateError;
using Kind = UpdateError::Kind;
using namespace dessaro_update::download;
using updater_test::TempDir;
using updater_test::write_file;

TEST(UpdatesDir, is_created_private_and_an_existing_one_is_tightened) {
  TempDir tmp;
  const auto dir = tmp.path() / "home" / ".orvalis" / "updates";
  ASSERT_TRUE(prepare_updates_dir(dir).has_value());
  EXPECT_EQ(updater_test::mode_of(dir), 0700u);
  EXPECT_EQ(updater_test::mode_of(dir.parent_path()), 0700u);

  fs::permissions(dir, fs::perms::all);
  ASSERT_TRUE(prepare_updates_dir(dir).has_value());
  EXPECT_EQ(updater_test::mode_of(dir), 0700u);

  write_file(tmp.path() / "file", "x");
  const auto not_dir = prepare_updates_dir(tmp.path() / "file");
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().kind(), Kind::InstallFailed);
}

TEST(UpdatesLock, a_second_taker_gets_in_progress_at_once_until_the_first_lets_go) {
  TempDir tmp;
  {
    auto first = lock(tmp.path());
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(updater_test::mode_of(tmp.path() / ".lock"), 0600u);
    const auto started = std::chrono::steady_clock::now();
    const auto second = lock(tmp.path());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), Kind::InProgress);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(lock(tmp.path()).has_value());
}

TEST(UpdatesLock, an_unopenable_lock_file_is_install_failed) {
  TempDir tmp;
  fs::create_directory(tmp.path() / ".lock");
  const auto got = lock(tmp.path());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::InstallFailed);
  EXPECT_EQ(got.error().payload().rfind("打不开暂存目录的锁文件：", 0), 0u);
}

TEST(UpdatesDir, probe_names_are_exactly_prefix_digits_dash_digits) {
  const struct {
    const char* name;
    bool probe;
  } cases[] = {
      {".dessaro-write-probe-12-0", true},   {".dessaro-write-probe-1-2-3", false},
      {".dessaro-write-probe-ab-1", false},  {".dessaro-write-probe-1-", false},
      {".dessaro-write-probe--1", false},    {"x.dessaro-write-probe-1-1", false},
      {".dessaro-write-probe-1-1 ", false},  {".dessaro-write-probe-", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_probe_name(c.name), c.probe) << c.name;
}

TEST(UpdatesDir, the_stale_sweep_removes_old_packages_and_parts_only) {
  TempDir tmp;
  const auto& d = tmp.path();
  for (const char* name : {".lock", "orvalis-desktop-1.0.0.AppImage",
                           "orvalis-desktop-1.0.1.AppImage.part", "orvalis-desktop-1.0.2.AppImage",
                           "notes.txt", ".dessaro-write-probe-1-2", ".dessaro-write-probe-x-2"})
    write_file(d / name, "x");
  fs::create_directory(d / ".dessaro-write-probe-3-4");

  ASSERT_TRUE(clean_stale(d, "orvalis-desktop-", d / "orvalis-desktop-1.0.2.AppImage"));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(d)) left.insert(e.path().filename());
  const std::set<std::string> want = {".lock", "orvalis-desktop-1.0.2.AppImage", "notes.txt",
                                      ".dessaro-write-probe-x-2", ".dessaro-write-probe-3-4"};
  EXPECT_EQ(left, want);
}

TEST(UpdatesDir, a_stale_entry_that_cannot_be_removed_stops_the_sweep) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "orvalis-desktop-0.1.0.AppImage");
  const auto got = clean_stale(tmp.path(), "orvalis-desktop-", std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::InstallFailed);
  EXPECT_EQ(got.error().payload().rfind("清不掉上次留下的 " + tmp.path().native() +
                                            "/orvalis-desktop-0.1.0.AppImage：",
                                        0),
            0u)
      << got.error().payload();
}

TEST(UpdatesDir, verify_sha256_compares_the_whole_file) {
  TempDir tmp;
  const std::string body(300000, 'z');
  write_file(tmp.path() / "pkg", body);
  EXPECT_TRUE(verify_sha256(tmp.path() / "pkg", updater_test::sha256_of(body)).has_value());
  const auto wrong = verify_sha256(tmp.path() / "pkg", updater_test::sha256_of(body + "!"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), Kind::Checksum);
  const auto missing = verify_sha256(tmp.path() / "none", updater_test::sha256_of(body));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Kind::InstallFailed);
}

TEST(UpdatesDir, package_names_join_prefix_and_version) {
  EXPECT_EQ(package_name("orvalis-desktop-", "1.2.3"), "orvalis-desktop-1.2.3.AppImage");
}

}  // namespace
