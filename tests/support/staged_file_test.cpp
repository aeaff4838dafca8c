// Replacing a file through a staged file and a rename: the new bytes or the old ones, never a
// half-written file, and no staged file left behind.
#include "support/staged_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fd_io.h"

namespace fs = std::filesystem;
using dessaro_core::staged_file::replace_file;
using dessaro_core::staged_file::StagedFile;

namespace {

// Gives each test a folder of its own, named from process id and test name so that test programs
// running side by side do not share one. The tests look for leftovers by listing that folder.
class StagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("staged-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Creating a folder that exists would keep its contents, and stale files would then show up in
    // others().
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened reads as an empty string, not as an error.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void write(const fs::path& p, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file on
    // return.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Every name in the folder except `keep`.
  std::vector<std::string> others(const std::string& keep) const {
    std::vector<std::string> names;
    // Only the top level is listed; what lies inside a subfolder is not counted.
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    return names;
  }
  static mode_t mode_of(const fs::path& p) {
    // lstat reports on a link itself, not its target. The mask drops the file type and keeps the
    // permission and special bits.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(StagedFileTest, replace_file_swaps_in_the_new_bytes_with_the_given_mode) {
  // The expected mode depends on the mask, so it is fixed: 0666 without 022 gives 0644.
  const mode_t old_mask = ::umask(022);
  const fs::path target = dir_ / "prefs.toml";
  write(target, "old");
  ASSERT_TRUE(replace_file(target, "new bytes", 0666));
  ::umask(old_mask);
  EXPECT_EQ(read(target), "new bytes");
  EXPECT_EQ(mode_of(target), 0644);
  EXPECT_TRUE(others("prefs.toml").empty());
  // The target need not exist beforehand, and empty content is a valid replacement.
  ASSERT_TRUE(replace_file(dir_ / "fresh", "", 0600));
  EXPECT_EQ(read(dir_ / "fresh"), "");
}

TEST_F(StagedFileTest, a_failed_write_keeps_the_old_file_and_leaves_no_staged_file) {
  const fs::path target = dir_ / "prefs.toml";
  write(target, "old");
  // A file-size limit makes the staged write fail part-way, for any user.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again without privileges. Of the 64 bytes
  // at most 8 fit; with SIGXFSZ ignored the write then returns an error instead of the signal
  // ending the test program.
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto replaced = replace_file(target, std::string(64, 'x'), 0600);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), std::errc::file_too_large);
  EXPECT_EQ(read(target), "old");
  EXPECT_TRUE(others("prefs.toml").empty());
}

TEST_F(StagedFileTest, a_failed_rename_leaves_no_staged_file) {
  // A file cannot be renamed over a folder, so this target makes the replacement fail.
  fs::create_directories(dir_ / "in-the-way" / "full");
  const auto replaced = replace_file(dir_ / "in-the-way", "bytes", 0600);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(others("in-the-way").size(), 0u);
}

TEST_F(StagedFileTest, create_never_opens_a_taken_name_nor_follows_a_link) {
  const fs::path victim = dir_ / "victim";
  write(victim, "precious");
  fs::create_symlink(victim, dir_ / "staged");
  // The name is taken by a link to an existing file: creation must fail, and the unchanged victim
  // shows that nothing was written or truncated through the link.
  const auto staged = StagedFile::create(dir_ / "staged", 0600);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), std::errc::file_exists);
  EXPECT_EQ(read(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(dir_ / "staged"));  // not ours, so not removed either
}

TEST_F(StagedFileTest, dropped_unpublished_it_is_removed_and_published_it_is_kept) {
  {
    auto staged = StagedFile::create(dir_ / "dropped", 0600);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(dessaro_core::fd_io::write_all(staged->fd(), "half"));
    StagedFile moved = std::move(*staged);  // the move hands over the duty to remove it
    // The move alone removes nothing; the file goes when the scope ends.
    EXPECT_TRUE(fs::exists(dir_ / "dropped"));
  }
  EXPECT_FALSE(fs::exists(dir_ / "dropped"));

  auto staged = StagedFile::create(dir_ / "kept.tmp", 0600);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(dessaro_core::fd_io::write_all(staged->fd(), "whole"));
  // The published path runs in order: write through the descriptor, finish, then publish under the
  // final name, after which the staged name is gone.
  ASSERT_TRUE(staged->finish());
  ASSERT_TRUE(staged->publish(dir_ / "kept"));
  staged->discard();  // after publishing, nothing of the name is left to remove
  EXPECT_EQ(read(dir_ / "kept"), "whole");
  EXPECT_FALSE(fs::exists(dir_ / "kept.tmp"));
}
