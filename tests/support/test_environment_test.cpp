// The test programs' own setenv and unsetenv (tests/safe_environment.cpp). Tests change variables
// while worker threads read the environment, so a table a reader holds must keep its entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> entries_of(char** table) {
  std::vector<std::string> out;
  for (char** e = table; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace

TEST(TestEnvironment, a_held_table_keeps_its_entries_through_every_kind_of_change) {
  ASSERT_EQ(::setenv("ORVALIS_T_ENV_A", "1", 1), 0);
  char** held = environ;
  const auto before = entries_of(held);
  ::setenv("ORVALIS_T_ENV_B", "2", 1);  // added
  ::unsetenv("ORVALIS_T_ENV_A");        // removed
  ::setenv("ORVALIS_T_ENV_B", "3", 1);  // replaced
  ::setenv("ORVALIS_T_ENV_B", "4", 0);  // kept: no overwrite
  EXPECT_EQ(entries_of(held), before);
  EXPECT_EQ(std::getenv("ORVALIS_T_ENV_A"), nullptr);
  EXPECT_STREQ(std::getenv("ORVALIS_T_ENV_B"), "3");
  ::unsetenv("ORVALIS_T_ENV_B");
  EXPECT_EQ(std::getenv("ORVALIS_T_ENV_B"), nullptr);

  for (const char* bad : {"", "A=B"}) {
    errno = 0;
    EXPECT_EQ(::setenv(bad, "x", 1), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
    EXPECT_EQ(::unsetenv(bad), -1) << bad;
  }
}

TEST(TestEnvironment, readers_on_other_threads_survive_a_stream_of_changes) {
  const auto churn = [](int i) { return "ORVALIS_T_ENV_CHURN_" + std::to_string(i); };
  // Set after the churned names, so removing each of them moves the variable being read.
  constexpr int CHURNED = 300;
  for (int i = 0; i < CHURNED; ++i) ::setenv(churn(i).c_str(), "x", 1);
  ::setenv("ORVALIS_T_ENV_READ", "steady", 1);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const char* v = std::getenv("ORVALIS_T_ENV_READ");
        if (v == nullptr || std::string(v) != "steady") wrong.fetch_add(1);
      }
    });
  for (int i = 0; i < CHURNED; ++i) {
    ::unsetenv(churn(i).c_str());
    ::setenv(churn(CHURNED + i).c_str(), "y", 1);  // grows the table
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = CHURNED; i < 2 * CHURNED; ++i) ::unsetenv(churn(i).c_str());
  ::unsetenv("ORVALIS_T_ENV_READ");
}
