#include "support/panic.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "../common/temp_home.h"
#include "support/note.h"
#include "support/process.h"
#include "test_paths.h"

namespace fs = std::filesystem;
using dessaro_core::process::Command;

namespace {

struct HelperRun {
  dessaro_core::process::Output out;
  std::string panic_log;
};

HelperRun run_helper(const TempHome& home, const std::string& mode, const char* tz = nullptr) {
  Command cmd(test_paths::CRASH_HELPER);
  cmd.arg(mode).arg(home.data_root().string());
  if (tz) cmd.env("TZ", tz);
  // Let our SIGSEGV handler in under the address sanitizer, which keeps that signal by default.
  cmd.env("ASAN_OPTIONS", "allow_user_segv_handler=1:handle_segv=1:detect_leaks=0");
  auto out = dessaro_core::process::output(cmd);
  EXPECT_TRUE(out) << "helper did not start";
  return {out ? *out : dessaro_core::process::Output{},
          TempHome::read(home.data_root() / "logs/desktop-panic.log")};
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Checks the backtrace block that starts at `at` in the log: its head with the summary's stamp,
// numbered frames, one of them naming the program's own function `crashed_in` (of the namespace
// crash_helper; demangled, or as the loader knows it where demangling is not allowed), and a
// frame-address line with one address per frame closing the file.
void expect_backtrace_block(const std::string& log, size_t at, const std::string& stamp,
                            const std::string& crashed_in) {
  const std::string head = stamp + " [panic] 回溯：\n";
  ASSERT_EQ(log.substr(at, head.size()), head) << log;
  ASSERT_TRUE(log.ends_with("\n"));
  std::istringstream block(log.substr(at + head.size()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(block, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string number = std::to_string(i);
    EXPECT_EQ(lines[i].find(number + ": "), 4 - number.size()) << lines[i];
  }
  EXPECT_EQ(lines.back().rfind("偏移：0x", 0), 0u) << lines.back();
  EXPECT_EQ(count(lines.back(), "0x"), lines.size() - 1) << "one address per frame";
  const std::string demangled = "crash_helper::" + crashed_in;
  const std::string mangled = "12crash_helper" + std::to_string(crashed_in.size()) + crashed_in;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.find(demangled) != std::string::npos ||
                                   line.find(mangled) != std::string::npos;
                          }))
      << "no frame names " << demangled << "\n"
      << log;
}

// "2026-12-15 17:13:08" for `when` seen `offset_secs` east of UTC.
// The precise wall clock: time() may lag it by a few milliseconds at a second's turn, and the
// crash can stamp its log in between.
time_t now_s() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec;
}

std::string stamp_at(time_t when, long offset_secs) {
  const time_t shifted = when + offset_secs;
  struct tm tm {};
  gmtime_r(&shifted, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string address_line(const std::string& log) {
  const auto at = log.rfind("偏移：");
  return log.substr(at, log.find('\n', at) - at);
}

}  // namespace

TEST(PanicHook, uncaught_exception_leaves_summary_and_backtrace_then_default_handling) {
  TempHome home;
  const HelperRun run = run_helper(home, "throw");
  EXPECT_EQ(run.out.status.signal, SIGABRT);
  // The summary is one line; the block keeps its line breaks and shares the summary's stamp.
  const std::string& log = run.panic_log;
  const std::string stamp = log.substr(0, 19);
  const std::string summary =
      stamp +
      " [panic] terminate called after throwing an instance of 'std::runtime_error'   what():  "
      "first line second line\n";
  ASSERT_EQ(log.substr(0, summary.size()), summary) << log;
  expect_backtrace_block(log, summary.size(), stamp, "throw_two_lines");
  // The previous handling still ran: the usual message reached standard error.
  EXPECT_NE(run.out.stderr_bytes.find("terminate called after throwing an instance of"),
            std::string::npos)
      << run.out.stderr_bytes;
}

TEST(PanicHook, crash_on_another_thread_is_recorded_once) {
  TempHome home;
  const HelperRun run = run_helper(home, "throw-in-thread");
  EXPECT_EQ(run.out.status.signal, SIGABRT);
  EXPECT_EQ(count(run.panic_log, "[panic] terminate called"), 1u) << run.panic_log;
  EXPECT_NE(run.panic_log.find("what():  worker failed"), std::string::npos);
  EXPECT_EQ(count(run.panic_log, "[panic] 回溯："), 1u);
  EXPECT_NE(run.panic_log.find("crash_helper::fail_worker()"), std::string::npos) << run.panic_log;
}

TEST(PanicHook, fatal_signal_is_recorded_and_still_kills) {
  // The signal handler cannot read the time-zone files: its stamp is still local time.
  struct Case {
    const char* tz;
    long offset_secs;
  };
  for (const Case& c : {Case{"UTC0", 0}, Case{"<+0530>-5:30", 5 * 3600 + 30 * 60},
                        Case{"<-0930>9:30", -(9 * 3600 + 30 * 60)}}) {
    SCOPED_TRACE(c.tz);
    TempHome home;
    const time_t before = now_s();
    const HelperRun run = run_helper(home, "segv", c.tz);
    const time_t after = now_s();
#if defined(__SANITIZE_ADDRESS__)
    // The earlier handler is the address sanitizer's: it reports and exits with its own status.
    EXPECT_FALSE(run.out.status.success());
    EXPECT_NE(run.out.stderr_bytes.find("SEGV"), std::string::npos);
#else
    EXPECT_EQ(run.out.status.signal, SIGSEGV);
    EXPECT_NE(run.out.stderr_bytes.find("fatal signal 11 (Segmentation fault) at address 0x"),
              std::string::npos)
        << run.out.stderr_bytes;
#endif
    const std::string& log = run.panic_log;
    const std::string stamp = log.substr(0, 19);
    EXPECT_GE(stamp, stamp_at(before, c.offset_secs)) << log;
    EXPECT_LE(stamp, stamp_at(after, c.offset_secs)) << log;
    const std::string summary =
        stamp + " [panic] fatal signal 11 (Segmentation fault) at address 0x";
    ASSERT_EQ(log.substr(0, summary.size()), summary) << log;
    const size_t block = log.find('\n') + 1;
    expect_backtrace_block(log, block, stamp, "raise_segv");
  }
}

TEST(PanicHook, deep_stack_gives_forty_addresses) {
  TempHome home;
  const HelperRun run = run_helper(home, "deep");
  const std::string line = address_line(run.panic_log);
  EXPECT_EQ(count(line, "0x"), 40u) << line;
  EXPECT_NE(run.panic_log.find("crash_helper::recurse_then_throw(int)"), std::string::npos)
      << run.panic_log;
}

TEST(PanicHook, crash_before_install_leaves_no_entry) {
  TempHome home;
  const HelperRun run = run_helper(home, "throw-unhooked");
  EXPECT_EQ(run.out.status.signal, SIGABRT);
  EXPECT_FALSE(fs::exists(home.data_root() / "logs/desktop-panic.log"));
}

TEST(PanicHook, panic_file_near_cap_rolls_over) {
  TempHome home;
  const std::string old_content(dessaro_log::diag::CAP_BYTES - 20, 'o');
  home.write(".orvalis/logs/desktop-panic.log", old_content);
  const HelperRun run = run_helper(home, "throw");
  EXPECT_EQ(
      TempHome::read(home.data_root() / "logs/desktop-panic.log.1").substr(0, old_content.size()),
      old_content);
  EXPECT_EQ(run.panic_log.find("oooooooooo"), std::string::npos);
  EXPECT_NE(run.panic_log.find("[panic] 回溯："), std::string::npos);
  EXPECT_LT(run.panic_log.size(), old_content.size());
}

TEST(PanicHook, frame_address_line_adjusts_return_addresses) {
  struct Case {
    std::vector<uintptr_t> frames;
    std::string want;
  };
  const Case cases[] = {
      {{0x1000, 0x2000, 0}, "0x1000 ← 0x1fff ← 0x0"},
      {{0xabc}, "0xabc"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<void*> frames;
    for (auto a : c.frames) frames.push_back(reinterpret_cast<void*>(a));
    EXPECT_EQ(dessaro_log::panic::frame_address_line(frames.data(), frames.size()), c.want);
  }
  std::vector<void*> many(50, reinterpret_cast<void*>(0x10));
  const std::string line = dessaro_log::panic::frame_address_line(many.data(), many.size());
  EXPECT_EQ(count(line, "0x"), 40u);
  EXPECT_EQ(line.rfind("0x10 ← 0xf", 0), 0u);
}
