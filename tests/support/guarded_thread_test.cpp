// A thread started through the guard cannot end the process: what its body throws (a standard
// exception or anything else) is logged with the place that started it and handed to the failure
// step; a failure step that throws is logged as well; a body that returns takes no failure step.
#include "support/guarded_thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace guarded = dessaro_core::guarded;

std::mutex LINES_MU;
std::vector<std::string> LINES;
void keep_line(std::string_view line) {
  std::lock_guard lock(LINES_MU);
  LINES.emplace_back(line);
}

struct GuardedThread : ::testing::Test {
  void SetUp() override {
    LINES.clear();
    guarded::set_sink(&keep_line);
  }
  void TearDown() override { guarded::set_sink(nullptr); }
};

TEST_F(GuardedThread, what_a_body_throws_reaches_the_failure_step_and_the_log) {
  struct Case {
    const char* name;
    void (*body)();
    std::optional<std::string> failure;  // the words the failure step gets, none: not called
  };
  const Case cases[] = {
      {"returns", [] {}, std::nullopt},
      {"standard exception",
       [] { throw std::system_error(std::make_error_code(std::errc::io_error), "read"); },
       "read: Input/output error"},
      {"not an exception", [] { throw 42; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    LINES.clear();
    std::optional<std::string> got;
    guarded::start(c.body, [&](const std::string& words) { got = words; }).join();
    EXPECT_EQ(got, c.failure) << c.name;
    if (!c.failure) {
      EXPECT_TRUE(LINES.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(LINES.size(), 1u) << c.name;
    EXPECT_NE(LINES[0].find("guarded_thread_test.cpp"), std::string::npos) << LINES[0];
    EXPECT_NE(LINES[0].find(*c.failure), std::string::npos) << LINES[0];
  }
}

TEST_F(GuardedThread, a_failure_step_that_throws_is_logged_too) {
  guarded::start([] { throw std::runtime_error("body"); },
                 [](const std::string&) { throw std::runtime_error("step"); })
      .join();
  ASSERT_EQ(LINES.size(), 2u);
  EXPECT_NE(LINES[0].find("body"), std::string::npos) << LINES[0];
  EXPECT_NE(LINES[1].find("step"), std::string::npos) << LINES[1];
}

}  // namespace
