#include "support/safe_fail.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "support/guarded_thread.h"
#include "support/note.h"

namespace dessaro_safe::fail {

void report(const std::optional<std::filesystem::path>& data_root, std::string_view message) {
  dessaro_log::diag::note(data_root, "启动", fmt::format("起不来：{}", message));
}

std::optional<std::string> preflight(int64_t devices) {
  if (devices >= 1) return std::nullopt;
  return fmt::format("没有可用的显卡（Metal 设备 {} 个），界面开不了，退出", devices);
}

std::string no_display(const char* display, const char* wayland_display) {
  const auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
  std::string zh, en;
  if (!set(display) && !set(wayland_display)) {
    zh = "没有图形显示：DISPLAY 和 WAYLAND_DISPLAY 都没有设置。";
    en = "No graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.";
  } else {
    const auto shown = [&](const char* name, const char* v, const char* unset) {
      return set(v) ? fmt::format("{}={}", name, v) : fmt::format("{} {}", name, unset);
    };
    zh = fmt::format("打不开图形显示（{}，{}），或者没有能用的 Qt 显示插件。",
                     shown("DISPLAY", display, "未设置"),
                     shown("WAYLAND_DISPLAY", wayland_display, "未设置"));
    en = fmt::format(
        "Cannot open the graphical display ({}, {}), or no Qt platform plugin can run.",
        shown("DISPLAY", display, "unset"), shown("WAYLAND_DISPLAY", wayland_display, "unset"));
  }
  return fmt::format(
      "「Solvane模型」需要图形显示才能运行。{}\n请在桌面会话里启动它，或把 DISPLAY 或 "
      "WAYLAND_DISPLAY 设为一个正在运行的显示。\n"
      "Orvalis needs a graphical display. {}\nStart it from your desktop session, or set DISPLAY "
      "or WAYLAND_DISPLAY to a running display.",
      zh, en);
}

std::optional<std::string> timed_out(bool settled, uint64_t secs) {
  if (settled) return std::nullopt;
  return fmt::format("主窗口开了，{} 秒内没画出第一帧，退出", secs);
}

void arm_watchdog(std::optional<std::filesystem::path> data_root, const std::atomic<bool>& settled,
                  uint64_t secs) {
  try {
    dessaro_core::guarded::start(
        [root = std::move(data_root), &settled, secs] {
          std::this_thread::sleep_for(std::chrono::seconds(secs));
          if (const auto message = timed_out(settled.load(), secs)) {
            report(root, *message);
            // No orderly shut-down: the UI is stuck, so nothing that needs it may run.
            std::_Exit(1);
          }
        },
        // A watchdog that failed leaves the client running without one, as when no thread
        // was to be had.
        dessaro_core::guarded::LOGGED_ONLY)
        .detach();
  } catch (const std::system_error&) {
    // No thread to spare: the client runs on without a watchdog rather than not at all.
  }
}

}  // namespace dessaro_safe::fail
