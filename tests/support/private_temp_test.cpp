/*
 * Tests the per-user private folder in the temporary directory and the files made in it. The
 * fixture points TMPDIR at a fresh base folder, so the code under test builds its folder there and
 * the tests can plant loose modes, links and taken names beforehand. Each test then checks access
 * modes, which names are handed out, and that nothing is written through a link.
 */
#include "support/private_temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace dessaro_core;

namespace {

// Points the system temporary directory at a fresh folder for one test.
class PrivateTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base path is taken before TMPDIR changes, since temp_directory_path() reads that
    // variable. mkdtemp() fills in the X's in place and so needs a writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "private-temp-XXXXXX").string();
    base_ = ::mkdtemp(tmpl.data());
    // Copied into a string because the setenv() below may invalidate the pointer.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", base_.c_str(), 1);
  }
  void TearDown() override {
    // An empty old_ stands for a variable that was not set, or was set to nothing; both end up
    // unset.
    old_.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", old_.c_str(), 1);
    fs::remove_all(base_);
  }
  fs::path folder() const { return base_ / ("orvalis-" + std::to_string(::geteuid())); }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  fs::path base_;
  std::string old_;
};

}  // namespace

TEST_F(PrivateTemp, folder_and_files_are_private) {
  ::umask(022);
  auto f = private_temp::create_unique("orvalis-tts-", ".wav");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->path.parent_path(), folder());
  EXPECT_TRUE(f->path.filename().string().starts_with("orvalis-tts-"));
  // With umask 022, default modes would come out as 0755 for a folder and 0644 for a file, so the
  // tighter ones must be asked for.
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(f->path), 0600u);
  auto g = private_temp::create_unique("orvalis-tts-", ".wav");
  ASSERT_TRUE(g);
  EXPECT_NE(f->path, g->path);
}

TEST_F(PrivateTemp, loose_folder_mode_is_tightened) {
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::all);
  ASSERT_TRUE(private_temp::dir());
  EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(PrivateTemp, a_link_in_place_of_the_folder_is_refused) {
  fs::create_directory(base_ / "elsewhere");
  fs::create_directory_symlink(base_ / "elsewhere", folder());
  EXPECT_FALSE(private_temp::dir());
  EXPECT_FALSE(private_temp::create_named("orvalis-migrate.log"));
  // Neither call may have created something on the far side of the link.
  EXPECT_TRUE(fs::is_empty(base_ / "elsewhere"));
}

TEST_F(PrivateTemp, named_file_replaces_an_earlier_one_and_never_follows_a_link) {
  auto first = private_temp::create_named("orvalis-migrate.log");
  ASSERT_TRUE(first);
  ASSERT_EQ(::write(first->fd.get(), "old", 3), 3);
  auto second = private_temp::create_named("orvalis-migrate.log");
  ASSERT_TRUE(second);
  // The three bytes written through the first handle must not show under the name any more.
  EXPECT_EQ(fs::file_size(second->path), 0u);

  std::ofstream(base_ / "victim") << "keep";
  fs::remove(second->path);
  fs::create_symlink(base_ / "victim", second->path);
  // The planted link is replaced by a regular file, and its target keeps its content.
  auto third = private_temp::create_named("orvalis-migrate.log");
  ASSERT_TRUE(third);
  EXPECT_FALSE(fs::is_symlink(third->path));
  std::ifstream in(base_ / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

  EXPECT_FALSE(private_temp::create_named("../escape"));
  EXPECT_FALSE(private_temp::create_named(""));
}

TEST_F(PrivateTemp, a_claimed_stem_moves_to_the_next_millisecond_when_taken) {
  auto first = private_temp::claim_stem("orvalis-tts-", 1700, 1, ".out.log");
  ASSERT_TRUE(first);
  // The stem comes back without the suffix, while the file with the suffix exists as the claim on
  // it.
  EXPECT_EQ(*first, folder() / "orvalis-tts-1700-1");
  EXPECT_TRUE(fs::exists(folder() / "orvalis-tts-1700-1.out.log"));
  EXPECT_EQ(mode_of(folder() / "orvalis-tts-1700-1.out.log"), 0600u);
  // A second run with the same clock and counter (another process) never shares the files.
  auto second = private_temp::claim_stem("orvalis-tts-", 1700, 1, ".out.log");
  ASSERT_TRUE(second);
  // 1700 with counter 1 is taken, so the time part goes up to 1701 and the counter stays.
  EXPECT_EQ(*second, folder() / "orvalis-tts-1701-1");
  // A link planted under the claimed name is not followed but stepped over.
  fs::create_symlink(base_ / "target", folder() / "orvalis-tts-1702-1.out.log");
  auto third = private_temp::claim_stem("orvalis-tts-", 1702, 1, ".out.log");
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, folder() / "orvalis-tts-1703-1");
  EXPECT_FALSE(fs::exists(base_ / "target"));
}
