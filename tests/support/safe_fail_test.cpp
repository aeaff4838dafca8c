/*
 * Pins what a desktop program says when it cannot start, and the watchdog that ends it. The
 * message functions are plain calls whose text is compared here. The watchdog ends the process it
 * runs in, so it is started in a helper process and judged by exit code and log. Start notes are
 * read back from logs/desktop.log below the temporary home each such test declares for itself.
 */
#include "support/safe_fail.h"

#include <gtest/gtest.h>

#include <vector>

#include "../common/temp_home.h"
#include "support/process.h"
#include "test_paths.h"

namespace fail = dessaro_safe::fail;
namespace fs = std::filesystem;

TEST(SafeFail, preflight_and_timeout_messages) {
  EXPECT_EQ(fail::preflight(1), std::nullopt);
  EXPECT_EQ(fail::preflight(3), std::nullopt);
  EXPECT_EQ(fail::preflight(0), "没有可用的显卡（Metal 设备 0 个），界面开不了，退出");
  // A negative count takes the same path as zero and is printed as it came.
  EXPECT_EQ(fail::preflight(-2), "没有可用的显卡（Metal 设备 -2 个），界面开不了，退出");
  EXPECT_EQ(fail::timed_out(true, 15), std::nullopt);
  // A settled window gives no message even with a limit of 0 seconds.
  EXPECT_EQ(fail::timed_out(true, 0), std::nullopt);
  EXPECT_EQ(fail::timed_out(false, 15), "主窗口开了，15 秒内没画出第一帧，退出");
}

TEST(SafeFail, no_display_says_why_and_what_to_do_in_both_languages) {
  struct Case {
    const char* display;
    const char* wayland;
    std::vector<std::string> says;
  };
  // An empty variable counts as unset, so the second row expects the same words as the null one.
  const Case cases[] = {
      {nullptr,
       nullptr,
       {"DISPLAY 和 WAYLAND_DISPLAY 都没有设置", "neither DISPLAY nor WAYLAND_DISPLAY is set"}},
      {"", "", {"都没有设置", "neither DISPLAY nor WAYLAND_DISPLAY is set"}},
      {":7",
       nullptr,
       {"DISPLAY=:7，WAYLAND_DISPLAY 未设置", "(DISPLAY=:7, WAYLAND_DISPLAY unset)"}},
      {nullptr, "wayland-3", {"(DISPLAY unset, WAYLAND_DISPLAY=wayland-3)"}},
  };
  for (const Case& c : cases) {
    const std::string text = dessaro_safe::fail::no_display(c.display, c.wayland);
    for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
    // What to do, in both languages.
    EXPECT_NE(text.find("请在桌面会话里启动它"), std::string::npos) << text;
    EXPECT_NE(text.find("Start it from your desktop session"), std::string::npos) << text;
  }
}

TEST(SafeFail, report_writes_a_start_note) {
  TempHome home;
  fail::report(home.data_root(), "主窗口开不了：boom");
  const std::string log = TempHome::read(home.data_root() / "logs/desktop.log");
  // The match starts at the space before the tag, leaving open what precedes it on the line.
  EXPECT_NE(log.find(" [启动] 起不来：主窗口开不了：boom\n"), std::string::npos) << log;
}

namespace {

// A helper that cannot be run fails the test here, and the default Output lets the caller go on
// without reading an empty result.
dessaro_core::process::Output run_watchdog(const TempHome& home, const char* settle_ms) {
  dessaro_core::process::Command cmd(test_paths::CRASH_HELPER);
  cmd.arg("watchdog").arg(home.data_root().string()).arg(settle_ms);
  auto out = dessaro_core::process::output(cmd);
  EXPECT_TRUE(out);
  return out ? *out : dessaro_core::process::Output{};
}

}  // namespace

TEST(SafeFail, watchdog_ends_a_process_whose_window_never_settles) {
  TempHome home;
  const auto out = run_watchdog(home, "-1");
  EXPECT_EQ(out.status.code, 1);
  const std::string log = TempHome::read(home.data_root() / "logs/desktop.log");
  EXPECT_TRUE(log.ends_with(" [启动] 起不来：主窗口开了，1 秒内没画出第一帧，退出\n")) << log;
}

TEST(SafeFail, watchdog_stays_quiet_once_settled_in_time) {
  TempHome home;
  const auto out = run_watchdog(home, "500");
  EXPECT_EQ(out.status.code, 0);
  // 500 ms is within the one second named in the other test's message, so not even the log file
  // may appear.
  EXPECT_FALSE(fs::exists(home.data_root() / "logs/desktop.log"));
}
