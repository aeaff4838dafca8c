// The fault injector itself: which calls it counts, which one it fails and with what, so the
// tours built on it fail what they say they fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_env.h"
#include "fault_inject.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Injector : ::testing::Test {
  fs::path dir = app_test::home() / "injector";
  void SetUp() override {
    fs::create_directories(dir);
    std::ofstream(dir / "a.txt") << "a";
  }
  void TearDown() override {
    fault_inject_disarm();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  int open_read(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    return error;
  }
};

TEST_F(Injector, fails_the_nth_matching_call_only_with_the_chosen_error) {
  const fs::path outside = app_test::home() / "outside.txt";
  std::ofstream(outside) << "o";
  ASSERT_EQ(
      fault_inject_arm("open", (dir.string() + "/*").c_str(), 2, 1, ENOSPC, FAULT_INJECT_FAIL), 0);
  EXPECT_EQ(open_read(outside), 0) << "a path outside the pattern is not counted";
  EXPECT_EQ(open_read(dir / "a.txt"), 0);
  EXPECT_EQ(open_read(dir / "a.txt"), ENOSPC);
  EXPECT_EQ(open_read(dir / "a.txt"), 0);
  EXPECT_EQ(fault_inject_calls(), 3);
  EXPECT_EQ(fault_inject_failures(), 1);
  EXPECT_EQ(std::string(fault_inject_last_failure()), "open " + (dir / "a.txt").string());
  fault_inject_disarm();
  fs::remove(outside);
}

TEST_F(Injector, relative_paths_descriptors_and_either_path_of_a_rename_match) {
  ASSERT_EQ(fault_inject_arm("open,read,rename", (dir.string() + "/*").c_str(), 1, 0, EIO,
                             FAULT_INJECT_FAIL),
            0);
  // fopen (std::fstream's way in) of a path relative to the working folder.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir);
  FILE* f = std::fopen("a.txt", "r");
  const int fopen_error = errno;
  fs::current_path(old_cwd);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(fopen_error, EIO);
  // A rename into the folder from outside it.
  const fs::path outside = app_test::home() / "moved.txt";
  std::ofstream(outside) << "m";
  EXPECT_NE(::rename(outside.c_str(), (dir / "b.txt").c_str()), 0);
  EXPECT_EQ(errno, EIO);
  fault_inject_disarm();
  fs::remove(outside);

  // A read on a descriptor opened before, matched by the descriptor's path.
  const int fd = ::open((dir / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fault_inject_arm("read", (dir.string() + "/*").c_str(), 1, 1, EINTR, FAULT_INJECT_FAIL),
            0);
  char c = 0;
  EXPECT_EQ(::read(fd, &c, 1), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(::read(fd, &c, 1), 1);
  ::close(fd);
}

TEST_F(Injector, process_starts_and_pipes_fail_and_counting_alone_fails_nothing) {
  ASSERT_EQ(fault_inject_arm("spawn", "*/true", 1, 0, EAGAIN, FAULT_INJECT_FAIL), 0);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  EXPECT_EQ(::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ), EAGAIN);
  ASSERT_EQ(fault_inject_arm("pipe", nullptr, 1, 1, EMFILE, FAULT_INJECT_FAIL), 0);
  int fds[2];
  EXPECT_EQ(::pipe(fds), -1);
  EXPECT_EQ(errno, EMFILE);

  ASSERT_EQ(fault_inject_arm(nullptr, (dir.string() + "/*").c_str(), 0, 0, EIO, FAULT_INJECT_FAIL),
            0);
  EXPECT_EQ(open_read(dir / "a.txt"), 0);
  std::error_code ec;
  fs::create_directory(dir / "sub", ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(fault_inject_calls(), 2);
  EXPECT_EQ(fault_inject_failures(), 0);
  EXPECT_EQ(fault_inject_arm("opne", nullptr, 1, 1, EIO, FAULT_INJECT_FAIL), -1)
      << "an unknown operation is refused";
}

TEST_F(Injector, errors_are_named_as_the_system_names_them) {
  EXPECT_EQ(fault_inject_errno("EIO"), EIO);
  EXPECT_EQ(fault_inject_errno("ENOSPC"), ENOSPC);
  EXPECT_EQ(fault_inject_errno("EROFS"), EROFS);
  EXPECT_EQ(fault_inject_errno("28"), 28);
  EXPECT_EQ(fault_inject_errno("ENOPE"), -1);
}

}  // namespace
