#include "support/safe_fail.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "support/note.h"

namespace dessaro_safe::fail {

void report(const std::optional<std::filesystem::path>& data_root, std::string_view message) {
  dessaro_log::diag::note(data_root, "启动", fmt::format("起不来：{}", message));
}

std::optional<std::string> preflight(int64_t devices) {
  if (devices >= 1) return std::nullopt;
  return fmt::format("没有可用的显卡（Metal 设备 {} 个），界面开不了，退出", devices);
}

std::optional<std::string> timed_out(bool settled, uint64_t secs) {
  if (settled) return std::nullopt;
  return fmt::format("主窗口开了，{} 秒内没画出第一帧，退出", secs);
}

void arm_watchdog(std::optional<std::filesystem::path> data_root, const std::atomic<bool>& settled,
                  uint64_t secs) {
  try {
    std::thread([root = std::move(data_root), &settled, secs] {
      std::this_thread::sleep_for(std::chrono::seconds(secs));
      if (const auto message = timed_out(settled.load(), secs)) {
        report(root, *message);
        // No orderly shut-down: the UI is stuck, so nothing that needs it may run.
        std::_Exit(1);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the client runs on without a watchdog rather than not at all.
  }
}

}  // namespace dessaro_safe::fail
