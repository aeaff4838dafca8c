// A server of another user on a loopback port, for the tests of what the client sends there.
// Setting it up needs root: the test process forks, and the child drops to the user nobody.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace test_listener {

inline constexpr uid_t NOBODY = 65534;

// A server of the user nobody on a loopback port: it accepts every connection and counts the
// bytes it receives, reported when the test closes its control pipe.
class ForeignListener {
 public:
  explicit ForeignListener(uint16_t port) : port_(port) {
    int ready[2], control[2], result[2];
    if (::pipe(ready) != 0 || ::pipe(control) != 0 || ::pipe(result) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(control[1]);
      ::close(result[0]);
      run(ready[1], control[0], result[1]);
    }
    ::close(ready[1]);
    ::close(control[0]);
    ::close(result[1]);
    control_ = control[1];
    result_ = result[0];
    char c = 0;
    started_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~ForeignListener() {
    if (control_ >= 0) ::close(control_);
    if (result_ >= 0) ::close(result_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return started_; }

  // Ends the listener; the bytes every connection sent it.
  long received() {
    ::close(control_);
    control_ = -1;
    long n = -1;
    if (::read(result_, &n, sizeof n) != sizeof n) n = -1;
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return n;
  }

 private:
  [[noreturn]] void run(int ready, int control, int result) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::listen(fd, 16) == 0;
    const char c = ok ? 'y' : 'n';
    (void)!::write(ready, &c, 1);
    if (!ok) ::_exit(3);
    long total = 0;
    std::vector<pollfd> fds{{control, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;  // the test closed its end
      if (fds[1].revents & POLLIN) {
        const int conn = ::accept(fd, nullptr, nullptr);
        if (conn >= 0) fds.push_back({conn, POLLIN, 0});
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          total += n;
        } else {
          ::close(fds[i].fd);
          fds.erase(fds.begin() + long(i));
          --i;
        }
      }
    }
    (void)!::write(result, &total, sizeof total);
    ::_exit(0);
  }

  uint16_t port_;
  pid_t pid_ = -1;
  int control_ = -1;
  int result_ = -1;
  bool started_ = false;
};

}  // namespace test_listener
