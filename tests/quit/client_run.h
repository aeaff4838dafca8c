// One run of the client as a process of its own, for the suites that start the real program: a
// private HOME, the engine double's log and the standard error in files, the exit status and the
// processes the run left behind.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QString>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "free_port.h"
#include "support/process.h"
#include "test_paths.h"

namespace quit_test {

namespace fs = std::filesystem;
using dessaro_core::process::Child;
using dessaro_core::process::Command;
using dessaro_core::process::ExitStatus;
using dessaro_core::process::Stdio;

using Env = std::vector<std::pair<std::string, std::string>>;

// What the file holds, or as much as could be read: a process's /proc files fail their reads once
// it has ended (ESRCH), and the processes looked at here end while they are read.
inline std::string read_file(const fs::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Waits while Qt's events keep flowing (the tray host's D-Bus traffic runs on them).
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

// One client process with a private HOME, the double's log and its standard error in files.
class ClientRun {
 public:
  ClientRun() {
    char tmpl[] = "/tmp/orvalis-quit-XXXXXX";
    home_ = mkdtemp(tmpl);
    // The engine server the client starts at launch listens on a port of its own: on the default
    // one it would meet (and talk to) a server of another run or of the user's own client.
    test_port::configure_own_port(home_);
  }
  ~ClientRun() {
    if (child_) {
      child_->kill();
      (void)child_->wait();
    }
    for (const pid_t pid : leftovers(true)) ::kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  ClientRun(const ClientRun&) = delete;
  ClientRun& operator=(const ClientRun&) = delete;

  // Starts `program`; no bus address means a bus that is not there (no tray). `one_core` runs it
  // on one processor (through taskset), so Qt sizes its global thread pool to a single thread, as
  // small as on a one- or two-core machine where a couple of hung tasks fill it.
  void start(const std::string& program, const Env& env, const QString& bus = {},
             const std::vector<std::string>& args = {}, bool one_core = false) {
    Command command(one_core ? std::string("taskset") : program);
    if (one_core) command.args({"-c", std::to_string(first_cpu()), program});
    command.args(args);
    const std::string path =
        std::string(test_paths::BIN_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "");
    command.env("HOME", home_.string())
        .env("PATH", path)
        .env("QT_QPA_PLATFORM", "offscreen")
        .env("SPDLOG_LEVEL", "debug")
        .env("NO_COLOR", "1")
        .env("ORVALIS_DOUBLE_LOG", (home_ / "double.log").string())
        .env("DBUS_SESSION_BUS_ADDRESS",
             bus.isEmpty() ? "unix:path=" + (home_ / "no-bus").string() : bus.toStdString())
        .stdin_mode(Stdio::Null)
        .stdout_mode(Stdio::Null);
    for (const auto& [name, value] : env) command.env(name, value);
    const int err = ::open((home_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    command.stderr_file(dessaro_core::UniqueFd(err));
    auto child = dessaro_core::process::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    child_ = std::move(*child);
  }

  // The first processor this test may run on.
  static int first_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
  }

  std::string stderr_text() const { return read_file(home_ / "stderr.txt"); }
  std::string calls() const { return read_file(home_ / "double.log"); }

  bool wait_for_stderr(const std::string& needle, std::chrono::milliseconds limit) const {
    return wait_for([&] { return stderr_text().find(needle) != std::string::npos; }, limit);
  }
  bool wait_for_call(const std::string& needle, std::chrono::milliseconds limit) const {
    return wait_for([&] { return calls().find(needle) != std::string::npos; }, limit);
  }

  // The exit status once the process ended within `limit`.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds limit) {
    std::optional<ExitStatus> status;
    wait_for(
        [&] {
          auto polled = child_->try_wait();
          if (polled && *polled) status = **polled;
          return status.has_value() || !polled;
        },
        limit);
    if (status) child_.reset();
    return status;
  }

  // Every process still running with this run's HOME: the engine commands the client started
  // and did not end. The engine server the client started at launch is meant to outlive it and
  // counts only with `with_server`.
  std::vector<pid_t> leftovers(bool with_server = false) const {
    std::vector<pid_t> out;
    const std::string mark = "HOME=" + home_.string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (pid == ::getpid()) continue;
      if (!with_server && is_server(pid)) continue;
      std::istringstream environ(read_file(entry.path() / "environ"));
      for (std::string var; std::getline(environ, var, '\0');) {
        if (var != mark) continue;
        out.push_back(pid);
        break;
      }
    }
    return out;
  }

  static bool is_server(pid_t pid) {
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    return cmdline.find("orvalis serve --port ") != std::string::npos;
  }

  std::string describe_leftovers() const {
    std::string out;
    for (const pid_t pid : leftovers()) {
      std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      for (char& c : cmdline)
        if (c == '\0') c = ' ';
      out += std::to_string(pid) + ": " + cmdline + "\n";
    }
    return out;
  }

  const fs::path& home() const { return home_; }
  std::optional<pid_t> pid() const {
    return child_ ? std::optional<pid_t>(child_->pid()) : std::nullopt;
  }

 private:
  fs::path home_;
  std::optional<Child> child_;
};

}  // namespace quit_test
