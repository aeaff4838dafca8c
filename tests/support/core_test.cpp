/*
 * Checks four small support pieces: a cancel flag shared by its copies, version parsing and
 * comparison, the wording of tool errors, and the opening of lock files. The parsing and wording
 * tests walk a table of inputs and expected results. The lock file tests work on real files in a
 * scratch folder that the fixture makes before each test and removes after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/cancel.h"
#include "support/lockfile.h"
#include "support/tool_error.h"
#include "support/version.h"

namespace fs = std::filesystem;
using namespace dessaro_core;
using tool::ToolError;

TEST(Cancel, copies_share_one_flag_that_stays_set) {
  cancel::Cancel a;
  const cancel::Cancel b = a;
  EXPECT_FALSE(b.is_cancelled());
  // The lambda holds its own copy of the flag, so the cancel comes from a third copy on another
  // thread; join() puts it before the check below.
  std::thread([a] { a.cancel(); }).join();
  EXPECT_TRUE(b.is_cancelled());
  a.cancel();
  EXPECT_TRUE(a.is_cancelled());
}

TEST(ParseVer, table) {
  struct Case {
    const char* text;
    std::optional<version::Version> want;
  };
  // Spaces around the text are dropped, the wide and no-break ones included, and so are repeated
  // leading "v"s and leading zeros. A part may go up to 4294967295, the largest 32-bit value; one
  // more is refused and does not wrap to 0.
  const Case cases[] = {
      {" v1.2.3 ", version::Version{1, 2, 3}},
      {"\u3000v1.2.3\u00a0", version::Version{1, 2, 3}},
      {"vv0.6.10", version::Version{0, 6, 10}},
      {"01.002.3", version::Version{1, 2, 3}},
      {"4294967295.0.0", version::Version{4294967295u, 0, 0}},
      {"V1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1.+2.3", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"4294967296.0.0", std::nullopt},
      {"", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version::parse_ver(c.text), c.want) << "input: [" << c.text << "]";
  }
}

TEST(NewerOf, table) {
  struct Case {
    const char* first;
    std::optional<std::string_view> second;
    const char* want;
  };
  // The second text wins when it parses and is newer, or when the first does not parse. On a tie,
  // or with a missing or unreadable second, the first comes back as it was given. 0.6.10 beating
  // 0.6.2 shows that parts compare as numbers, not as text.
  const Case cases[] = {
      {"0.6.2", std::nullopt, "0.6.2"}, {"0.6.2", "0.6.10", "0.6.10"}, {"0.6.2", "v0.6.2", "0.6.2"},
      {"0.6.2", "junk", "0.6.2"},       {"junk", "0.1.0", "0.1.0"},    {"1.0.0", "0.9.9", "1.0.0"},
      {"junk", "also junk", "junk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version::newer_of(c.first, c.second), c.want) << c.first;
  }
  // The result is a view into one of the inputs, not a copy.
  const std::string first = "0.1.0";
  const std::string second = "0.2.0";
  EXPECT_EQ(version::newer_of(first, second).data(), second.data());
}

TEST(ToolErrorDisplay, table) {
  using namespace std::chrono_literals;
  struct Case {
    ToolError error;
    std::string want;
  };
  // A time limit is shown in whole seconds, rounded up: 1200ms reads as 2 and 2500ms as 3.
  const Case cases[] = {
      {ToolError::Cancelled{}, "已取消"},
      {ToolError::AppQuitting{}, "应用正在退出，没有再启动命令行"},
      {ToolError::StoppedBeforeStart{}, "还没启动就停下了"},
      {ToolError::CannotStart{"/usr/bin/curl", "No such file"},
       "无法启动 /usr/bin/curl：No such file"},
      {ToolError::TimedOut{30s}, "30 秒内没有返回，已停止"},
      {ToolError::TimedOut{2500ms}, "3 秒内没有返回，已停止"},
      {ToolError::TimedOut{1200ms}, "2 秒内没有返回，已停止"},
      {ToolError::OutputTooLarge{}, "返回内容超过 16 MB，已放弃"},
      {ToolError::Io{"Broken pipe"}, "与命令行通信出错：Broken pipe"},
      {ToolError::Exited{1, "x"}, "退出码 1：x"},
      {ToolError::Exited{-3, ""}, "退出码 -3："},
      {ToolError::Exited{std::nullopt, "out"}, "被系统终止：out"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.want);
}

TEST(ToolErrorDisplay, leftover_chains_and_primary_finds_the_real_cause) {
  const ToolError exited = ToolError::Exited{1, "x"};
  const ToolError once = ToolError::with_leftover(exited, "EPERM");
  EXPECT_EQ(once.display(), "退出码 1：x；另外，没能结束它留下的进程：EPERM");
  const ToolError twice = ToolError::with_leftover(once, "ESRCH");
  EXPECT_EQ(twice.display(),
            "退出码 1：x；另外，没能结束它留下的进程：EPERM；另外，没能结束它留下的进程：ESRCH");
  // primary() has to look through both leftover layers to reach the exit error at the bottom.
  ASSERT_TRUE(twice.primary().is<ToolError::Exited>());
  EXPECT_EQ(twice.primary().as<ToolError::Exited>()->output, "x");
}

class LockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("lockfile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(LockFile, creates_missing_file_empty) {
  const auto fd = lockfile::open_lock_file(dir_ / "a.lock");
  ASSERT_TRUE(fd.has_value());
  EXPECT_TRUE(fs::exists(dir_ / "a.lock"));
  EXPECT_EQ(fs::file_size(dir_ / "a.lock"), 0u);
}

TEST_F(LockFile, keeps_existing_content) {
  // The temporary stream closes at the end of the statement, so the five bytes are in the file
  // before it is opened as a lock.
  std::ofstream(dir_ / "b.lock") << "12345";
  ASSERT_TRUE(lockfile::open_lock_file(dir_ / "b.lock").has_value());
  EXPECT_EQ(fs::file_size(dir_ / "b.lock"), 5u);
}

TEST_F(LockFile, refuses_symbolic_link) {
  std::ofstream(dir_ / "target") << "keep";
  fs::create_symlink(dir_ / "target", dir_ / "link.lock");
  EXPECT_FALSE(lockfile::open_lock_file(dir_ / "link.lock").has_value());
  // A create through a dangling link would make its target, so the missing file must still be
  // missing afterwards.
  fs::create_symlink(dir_ / "missing", dir_ / "dangling.lock");
  EXPECT_FALSE(lockfile::open_lock_file(dir_ / "dangling.lock").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}
