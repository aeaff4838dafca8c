// The fault injector itself: which calls it counts, which one it fails and with what, so the
// tours built on it fail what they say they fail.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_env.h"
#include "fault_inject.h"

// Makes real system calls while a fault is armed and checks the result and the errno that the
// caller gets back. Arming takes the operations, a pattern for the path or server, the matching
// call to start at, how many calls to fail and the error. A start of 0 counts without failing
// anything, and a number of 0 goes on failing until disarmed. The armed fault is one shared state
// without a handle: arming again replaces it and starts the counts afresh, and the fixture disarms
// it after each test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder with a one-byte file, whose path the patterns are built from.
struct Injector : ::testing::Test {
  fs::path dir = app_test::home() / "injector";
  void SetUp() override {
    fs::create_directories(dir);
    std::ofstream(dir / "a.txt") << "a";
  }
  void TearDown() override {
    // Disarmed before the removal, since a test that stopped at a failed ASSERT can leave a fault
    // armed on this very folder.
    fault_inject_disarm();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Returns 0 when the open worked, else its errno, read before another call can change it.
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
  // The failed open counts as well: of the three matching opens the second fails, and the third
  // passes because just one failure was asked for.
  EXPECT_EQ(fault_inject_calls(), 3);
  EXPECT_EQ(fault_inject_failures(), 1);
  EXPECT_EQ(std::string(fault_inject_last_failure()), "open " + (dir / "a.txt").string());
  fault_inject_disarm();
  fs::remove(outside);
}

TEST_F(Injector, relative_paths_descriptors_and_either_path_of_a_rename_match) {
  // With a number of 0 the fault does not wear out, so both the fopen and the later rename fail
  // under this one arming.
  ASSERT_EQ(fault_inject_arm("open,read,rename", (dir.string() + "/*").c_str(), 1, 0, EIO,
                             FAULT_INJECT_FAIL),
            0);
  // fopen (std::fstream's way in) of a path relative to the working folder.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir);
  FILE* f = std::fopen("a.txt", "r");
  // Kept before the working folder is restored, as that makes system calls of its own that may
  // change errno.
  const int fopen_error = errno;
  fs::current_path(old_cwd);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(fopen_error, EIO);
  // A rename into the folder from outside it.
  const fs::path outside = app_test::home() / "moved.txt";
  // This open passes although opens are armed, because the file lies outside the folder; the
  // rename then matches by its destination alone.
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
  // The file holds one byte, so getting it here shows that the failed read consumed nothing.
  EXPECT_EQ(::read(fd, &c, 1), 1);
  ::close(fd);
}

TEST_F(Injector, process_starts_and_pipes_fail_and_counting_alone_fails_nothing) {
  ASSERT_EQ(fault_inject_arm("spawn", "*/true", 1, 0, EAGAIN, FAULT_INJECT_FAIL), 0);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  // posix_spawn returns its error instead of setting errno, so the result itself is compared.
  EXPECT_EQ(::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ), EAGAIN);
  ASSERT_EQ(fault_inject_arm("pipe", nullptr, 1, 1, EMFILE, FAULT_INJECT_FAIL), 0);
  int fds[2];
  EXPECT_EQ(::pipe(fds), -1);
  EXPECT_EQ(errno, EMFILE);

  // The start of 0 makes this a dry run: one open and one mkdir give a count of 2, with no
  // failure.
  ASSERT_EQ(
      fault_inject_arm("open,mkdir", (dir.string() + "/*").c_str(), 0, 0, EIO, FAULT_INJECT_FAIL),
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

// Each call of the status, descriptor, lock, mapping and mode families fails with the chosen
// error when its file matches, while the calls of the same family the tour does not choose run.
TEST_F(Injector, status_descriptor_lock_mapping_and_mode_calls_fail_on_their_file) {
  const fs::path file = dir / "a.txt";
  struct Case {
    const char* op;
    std::function<int()> call;  // -1 with errno set when the call failed
  };
  // Wraps a call that needs a descriptor. A failed open gives -2, so it cannot pass for the -1
  // expected of the armed call. The call is captured by value because the returned function
  // outlives this parameter.
  const auto with_fd = [&](const std::function<int(int)>& call) {
    return [&file, call] {
      const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return -2;
      const int rc = call(fd);
      const int error = errno;
      ::close(fd);
      // The close may change errno, so the error of the tested call is put back for the loop to
      // check.
      errno = error;
      return rc;
    };
  };
  const std::vector<Case> cases = {
      {"stat",
       [&] {
         struct stat st;
         return ::stat(file.c_str(), &st);
       }},
      {"stat",
       [&] {
         struct stat st;
         return ::lstat(file.c_str(), &st);
       }},
      {"stat", with_fd([](int fd) {
         struct stat st;
         return ::fstat(fd, &st);
       })},
      {"stat",
       [&] {
         struct stat st;
         return ::fstatat(AT_FDCWD, file.c_str(), &st, 0);
       }},
      {"stat",
       [&] {
         struct statx st;
         return ::statx(AT_FDCWD, file.c_str(), 0, STATX_SIZE, &st);
       }},
      {"stat",
       [&] {
         std::error_code ec;
         (void)fs::file_size(file, ec);
         // The library reports through the error code, so its value is moved to errno to fit the
         // same check as the plain calls.
         errno = ec.value();
         return ec ? -1 : 0;
       }},
      {"lseek", with_fd([](int fd) { return ::lseek(fd, 0, SEEK_END) < 0 ? -1 : 0; })},
      {"truncate", with_fd([](int fd) { return ::ftruncate(fd, 0); })},
      {"truncate", [&] { return ::truncate(file.c_str(), 1); }},
      {"lock", with_fd([](int fd) {
         struct flock lk {};
         lk.l_type = F_WRLCK;
         lk.l_whence = SEEK_SET;
         return ::fcntl(fd, F_SETLK, &lk);
       })},
      {"lock", with_fd([](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); })},
      {"mmap", with_fd([](int fd) {
         void* p = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
         if (p == MAP_FAILED) return -1;
         ::munmap(p, 1);
         return 0;
       })},
      {"chmod", [&] { return ::chmod(file.c_str(), 0600); }},
      {"chmod", with_fd([](int fd) { return ::fchmod(fd, 0600); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // Written before arming, so each case starts from the same one-byte file even after a truncate
    // case emptied it.
    std::ofstream(file) << "a";
    ASSERT_EQ(fault_inject_arm(c.op, (dir.string() + "/*").c_str(), 1, 0, EIO, FAULT_INJECT_FAIL),
              0);
    // Cleared so that an EIO left by the previous case cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, EIO);
    fault_inject_disarm();
    EXPECT_EQ(c.call(), 0) << "the same call runs once disarmed";
  }

  // A file descriptor's other commands are no lock and run; an anonymous mapping is never a
  // file's.
  ASSERT_EQ(fault_inject_arm("lock,mmap", nullptr, 1, 0, EIO, FAULT_INJECT_FAIL), 0);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  void* anon = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(anon, MAP_FAILED);
  if (anon != MAP_FAILED) ::munmap(anon, 4096);
  // No pattern was given, so a count of 0 shows that these calls were left out for what they are,
  // not for their path.
  EXPECT_EQ(fault_inject_calls(), 0);

  // A close that fails has still let its descriptor go.
  ASSERT_EQ(fault_inject_arm("close", (dir.string() + "/*").c_str(), 1, 0, EIO, FAULT_INJECT_FAIL),
            0);
  EXPECT_EQ(::close(fd), -1);
  EXPECT_EQ(errno, EIO);
  fault_inject_disarm();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// The calls on a connection match on the server they reach ("tcp:ADDRESS:PORT"), so a tour can
// fail the connections to one server and leave every other socket alone.
TEST_F(Injector, socket_calls_fail_on_the_connections_to_the_chosen_server) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&at), &len), 0);
  // The backlog lets a connect complete before anything accepts it, so one thread can play both
  // sides.
  ASSERT_EQ(::listen(server, 4), 0);
  // The bind asked for port 0, so the real port is known only after getsockname.
  const std::string peer = "tcp:127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  const auto dial = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    return std::pair{fd, rc};
  };

  ASSERT_EQ(fault_inject_arm("socket", "tcp:127.0.0.1:1", 1, 0, ECONNREFUSED, FAULT_INJECT_FAIL),
            0);
  auto [other, other_rc] = dial();
  // This connection is accepted and closed next, so that the later accept takes the connection
  // under test and not this one.
  EXPECT_EQ(other_rc, 0) << "a connection to another server is not counted";
  ::close(other);
  ::close(::accept4(server, nullptr, nullptr, SOCK_CLOEXEC));

  ASSERT_EQ(fault_inject_arm("socket", peer.c_str(), 1, 1, ECONNREFUSED, FAULT_INJECT_FAIL), 0);
  auto [refused, refused_rc] = dial();
  EXPECT_EQ(refused_rc, -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(refused);

  // On the connection made: the wait, the send and the receive, each in turn.
  auto [fd, rc] = dial();
  // The one failure armed above is spent on the refused dial, so this one connects though the
  // fault was not disarmed.
  ASSERT_EQ(rc, 0);
  const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  char c = 'x';
  // One waiting byte lets the poll return at once and gives the receive something to read;
  // MSG_PEEK leaves it there for the next round.
  ASSERT_EQ(::write(accepted, &c, 1), 1);
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_EQ(fault_inject_arm("socket", peer.c_str(), nth, 1, EIO, FAULT_INJECT_FAIL), 0);
    pollfd p{fd, POLLIN, 0};
    const int polled = ::poll(&p, 1, 5000);
    const int polled_error = errno;
    const ssize_t sent = ::send(fd, "y", 1, MSG_NOSIGNAL);
    const int sent_error = errno;
    const ssize_t got = ::recv(fd, &c, 1, MSG_PEEK);
    const int got_error = errno;
    // Each check holds both ways: with nth at 2 the poll must pass, the send fail and the receive
    // pass.
    EXPECT_EQ(polled == -1 && polled_error == EIO, nth == 1);
    EXPECT_EQ(sent == -1 && sent_error == EIO, nth == 2);
    EXPECT_EQ(got == -1 && got_error == EIO, nth == 3);
    EXPECT_EQ(fault_inject_failures(), 1);
  }
  fault_inject_disarm();
  ::close(fd);
  ::close(accepted);
  ::close(server);
}

TEST_F(Injector, errors_are_named_as_the_system_names_them) {
  EXPECT_EQ(fault_inject_errno("EIO"), EIO);
  EXPECT_EQ(fault_inject_errno("ENOSPC"), ENOSPC);
  EXPECT_EQ(fault_inject_errno("EROFS"), EROFS);
  // A number in digits is taken as it is, while an unknown name gives -1, which is no errno value.
  EXPECT_EQ(fault_inject_errno("28"), 28);
  EXPECT_EQ(fault_inject_errno("ENOPE"), -1);
}

}  // namespace
