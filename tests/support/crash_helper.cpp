// A small program the panic and watchdog tests run as a child, so a real crash or a real exit
// happens in a process of its own. Usage: crash_helper <mode> <data-root> [arg]
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/panic.h"
#include "support/safe_fail.h"

namespace {
std::atomic<bool> g_settled{false};
}  // namespace

// The crashing functions have names of the program's own, as the client's functions do; the panic
// tests look for them in the report.
namespace crash_helper {

volatile int g_sink = 0;

[[gnu::noinline]] int recurse_then_throw(int depth);
// Called through a volatile pointer so the optimiser cannot fold the recursion into a loop.
int (*volatile g_next)(int) = recurse_then_throw;

[[gnu::noinline]] int recurse_then_throw(int depth) {
  if (depth == 0) throw std::runtime_error("deep");
  return g_next(depth - 1) + 1;
}

[[gnu::noinline]] void throw_two_lines() { throw std::runtime_error("first line\nsecond line"); }

[[gnu::noinline]] void fail_worker() { throw std::logic_error("worker failed"); }

// The store after the call keeps this frame on the stack (no tail call into raise).
[[gnu::noinline]] void raise_segv() { g_sink = ::raise(SIGSEGV); }

}  // namespace crash_helper

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path root = argv[2];
  if (mode == "throw-unhooked") throw std::runtime_error("before the hook");
  if (mode.rfind("watchdog", 0) == 0) {
    const int settle_ms = argc > 3 ? std::atoi(argv[3]) : -1;
    dessaro_safe::fail::arm_watchdog(root, g_settled, 1);
    if (settle_ms >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
      g_settled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    return 0;
  }
  dessaro_log::panic::install({root, "desktop-panic.log"});
  if (mode == "throw") crash_helper::throw_two_lines();
  if (mode == "throw-in-thread") std::thread(crash_helper::fail_worker).join();
  if (mode == "deep") return crash_helper::recurse_then_throw(60);
  if (mode == "segv") crash_helper::raise_segv();
  return 0;
}
