#include "app/shell/shell.h"

#include <spdlog/spdlog.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/core/desktop.h"
#include "common/log.h"
#include "support/read_file.h"
#include "tray/poll.h"

namespace vestral_desktop::app::shell {

void close_to_tray(QWidget* window, Desktop* desktop) {
  // Asked at the moment of the close: the host answers only after the tray came up, and it may
  // come and go while the client runs.
  put_away(window, desktop, tray::host_present());
}

void put_away(QWidget* window, Desktop* desktop, bool hide) {
  startup_fail::SETTLED = true;
  if (desktop) desktop->prepare_hide();
  if (window) {
    if (hide)
      window->hide();
    else
      window->showMinimized();
  }
  dock::WINDOW_SHOWN = false;
}

namespace {
// Milliseconds since the kernel started this process (10 ms steps), so the figure includes the
// loading of the libraries before main; none when /proc cannot tell.
std::optional<long long> ms_since_exec() {
  const auto read = dessaro_core::read_bytes("/proc/self/stat", 4096);
  if (!read) return std::nullopt;
  const std::string& stat = *read;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  // After the command name: state is field 3, starttime field 22.
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  timespec boot{};
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (start_ticks == 0 || hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return std::nullopt;
  const long long now_ms = boot.tv_sec * 1000LL + boot.tv_nsec / 1000000;
  return now_ms - static_cast<long long>(start_ticks * 1000 / static_cast<unsigned long long>(hz));
}
}  // namespace

void first_frame_drawn() {
  if (startup_fail::SETTLED.exchange(true)) return;
  const auto since_main = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - PROCESS_START)
                              .count();
  const long long ms = ms_since_exec().value_or(since_main);
  // The processor time of all the client's threads so far: unlike the wall time, a busy machine
  // hardly changes it.
  timespec cpu{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  // The kernel knows the process's start only to a clock tick (10 ms), too coarse to compare two
  // start-ups of some 40 ms: both clocks are also given to the nanosecond, for a launcher that
  // read them just before it started the client.
  timespec boot{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  kelvarn_common::log::logger("vestral_desktop::startup")
      ->debug(
          "first frame drawn after {} ms ({} ms of processor time; clocks {} ns boot, {} ns "
          "processor)",
          ms, cpu.tv_sec * 1000LL + cpu.tv_nsec / 1000000,
          boot.tv_sec * 1000000000LL + boot.tv_nsec, cpu.tv_sec * 1000000000LL + cpu.tv_nsec);
}

}  // namespace vestral_desktop::app::shell
