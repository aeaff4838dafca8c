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

[[gnu::noinline]] int recurse_then_throw(int depth);
// Called through a volatile pointer so the optimiser cannot fold the recursion into a loop.
int (*volatile g_next)(int) = recurse_then_throw;

[[gnu::noinline]] int recurse_then_throw(int depth) {
  if (depth == 0) throw std::runtime_error("deep");
  return g_next(depth - 1) + 1;
}

}  // namespace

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
  if (mode == "throw") throw std::runtime_error("first line\nsecond line");
  if (mode == "throw-in-thread") {
    std::thread([] { throw std::logic_error("worker failed"); }).join();
  }
  if (mode == "deep") return recurse_then_throw(60);
  if (mode == "segv") ::raise(SIGSEGV);
  return 0;
}
