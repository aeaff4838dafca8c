// Quitting the real client, offscreen, against the engine double: Ctrl+Q and the quit-all action
// (the quit probe: the client's own main with a hook that presses them once the first frame is
// drawn) and the tray's quit clicked over a private session bus, as a tray host would (the client
// itself). Each run must end with status 0 and leave no engine command running, also while the
// double never answers `list` or `config show`, or the stop commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QTest>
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

#include "client_run.h"
#include "support/process.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "watcher.h"

namespace {

using namespace std::chrono_literals;
using quit_test::ClientRun;
using quit_test::Env;
using quit_test::wait_for;
namespace fs = std::filesystem;
using dessaro_core::process::Stdio;

constexpr auto START_LIMIT = 45s;  // from the start to the first frame, on a busy machine
constexpr auto EXIT_LIMIT = 45s;   // from the quit to the end of the process, on a busy machine
// From a click to the command or menu row it leads to: a wait ends as soon as it is met, so the
// limit only has to be far above what a loaded two-core machine stretches it to.
constexpr auto STEP_LIMIT = 45s;

const std::string LIST_CALL = R"("argv":["list","--json")";
const std::string CONFIG_SHOW_CALL = R"("argv":["config","show","--json"])";
const std::string IDLE_STOP_CALL = R"("argv":["serve","stop","--when-idle"])";
const std::string STOP_CALL = R"("argv":["serve","stop"])";

// ---- Ctrl+Q and the quit-all action, pressed inside the real client ----

struct KeyCase {
  const char* name;
  const char* action;      // what the probe does once the window has drawn
  Env env;                 // switches of the double
  std::string after_call;  // the probe waits for this call first (a command that then hangs)
  bool stops_engine;       // the quit-all action stops the engine; Ctrl+Q leaves it running
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class QuitKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(QuitKeys, end_the_client_and_leave_no_engine_command_running) {
  const KeyCase& c = GetParam();
  ClientRun run;
  Env env = c.env;
  env.emplace_back("QUIT_PROBE_ACTION", c.action);
  env.emplace_back("QUIT_PROBE_AFTER_CALL", c.after_call);
  run.start(test_paths::QUIT_PROBE, env);
  ASSERT_TRUE(run.wait_for_stderr("quit-probe: did", START_LIMIT)) << run.stderr_text();
  EXPECT_NE(run.stderr_text().find("first frame drawn after"), std::string::npos)
      << "the window drew before the quit\n"
      << run.stderr_text();

  const auto status = run.wait_exit(EXIT_LIMIT);
  ASSERT_TRUE(status) << "still running after the quit\n" << run.stderr_text();
  EXPECT_TRUE(status->success()) << "code " << status->code.value_or(-1) << ", signal "
                                 << status->signal.value_or(0) << "\n"
                                 << run.stderr_text();
  EXPECT_EQ(run.leftovers(), std::vector<pid_t>{}) << run.describe_leftovers();
  const std::string calls = run.calls();
  if (!c.after_call.empty()) {
    EXPECT_NE(calls.find(c.after_call), std::string::npos) << calls;
  }
  EXPECT_EQ(calls.find(IDLE_STOP_CALL) != std::string::npos, c.stops_engine) << calls;
  if (!c.stops_engine) {
    EXPECT_EQ(calls.find(STOP_CALL), std::string::npos) << calls;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Client, QuitKeys,
    ::testing::Values(KeyCase{"ctrl_q", "ctrl-q", {}, "", false},
                      KeyCase{"ctrl_q_while_list_hangs",
                              "ctrl-q",
                              {{"ORVALIS_DOUBLE_STALL_LIST", "1"}},
                              LIST_CALL,
                              false},
                      // The start-up read of the preferences gives up, so the window still opens.
                      KeyCase{"ctrl_q_while_config_show_hangs",
                              "ctrl-q",
                              {{"ORVALIS_DOUBLE_STALL_CONFIG_SHOW", "1"}},
                              CONFIG_SHOW_CALL,
                              false},
                      KeyCase{"quit_all_action", "quit-all", {}, "", true},
                      KeyCase{"quit_all_action_while_list_hangs",
                              "quit-all",
                              {{"ORVALIS_DOUBLE_STALL_LIST", "1"}},
                              LIST_CALL,
                              true}),
    [](const ::testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

// ---- The client program itself ----

// A crash report names the client's functions through its dynamic symbol table, the one a stripped
// package keeps. The stand-ins of the libraries it opens at run time stay out of it: a library
// opened later would call them in place of its own functions.
TEST(ClientProgram, names_its_own_functions_to_crash_reports_and_no_stand_in_of_a_library) {
  dessaro_core::process::Command nm("nm");
  nm.args({"-D", "-C", "--defined-only", std::string(test_paths::BIN_DIR) + "/orvalis-desktop"});
  const auto out = dessaro_core::process::output(nm);
  ASSERT_TRUE(out && out->status.success()) << "nm did not run";
  const std::string& table = out->stdout_bytes;
  for (const char* own : {" T vestral_desktop::app::shell::close_to_tray(", " T main\n"})
    EXPECT_NE(table.find(own), std::string::npos) << own;
  for (const char* stand_in : {" av_frame_alloc\n", " SDL_OpenAudioDevice\n"})
    EXPECT_EQ(table.find(stand_in), std::string::npos) << stand_in;
}

// Started where no display can be opened, the client says why and what to do, and exits with
// status 1: no crash, so no panic report.
TEST(ClientProgram, without_a_display_says_so_and_exits_with_status_1) {
  char tmpl[] = "/tmp/orvalis-no-display-XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  dessaro_core::process::Command client(std::string(test_paths::BIN_DIR) + "/orvalis-desktop");
  client.env("HOME", home.string())
      .env("PATH", std::string(test_paths::BIN_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : ""))
      .env("QT_QPA_PLATFORM", "xcb")
      .env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string())
      .env_remove("DISPLAY")
      .env_remove("WAYLAND_DISPLAY")
      .stdin_mode(Stdio::Null);
  const auto out = dessaro_core::process::output(client);
  ASSERT_TRUE(out) << "the client did not start";
  EXPECT_EQ(out->status.code, 1) << "signal " << out->status.signal.value_or(0) << "\n"
                                 << out->stderr_bytes;
  for (const char* says :
       {"needs a graphical display", "neither DISPLAY nor WAYLAND_DISPLAY is set",
        "Start it from your desktop session", "需要图形显示"})
    EXPECT_NE(out->stderr_bytes.find(says), std::string::npos) << says << "\n" << out->stderr_bytes;
  EXPECT_FALSE(fs::exists(home / ".orvalis/logs/desktop-panic.log"));
  std::error_code ec;
  fs::remove_all(home, ec);
}

// ---- Closing the window of the real client ----

// The window closes to the tray only while a tray host shows the icon, which it can tell only
// after its tray came up; the quit-all action puts the window away the same way.
TEST(ClientWindow, closing_hides_it_while_a_tray_host_shows_the_icon_and_minimises_it_otherwise) {
  struct Case {
    const char* name;
    const char* action;
    bool tray_host;
    const char* left;
  };
  const Case cases[] = {
      {"close with a tray host", "close", true, "hidden"},
      {"quit-all with a tray host", "quit-all", true, "hidden"},
      {"close without a session bus", "close", false, "minimised"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<quit_test::PrivateBus> bus;
    std::optional<quit_test::TrayHost> host;
    Env env{{"QUIT_PROBE_ACTION", c.action}};
    if (c.tray_host) {
      bus.emplace();
      ASSERT_TRUE(bus->up()) << "dbus-daemon did not start";
      host.emplace(bus->address());
      ASSERT_TRUE(host->registered());
      env.emplace_back("QUIT_PROBE_WAIT_TRAY_HOST", "1");
    }
    ClientRun run;
    run.start(test_paths::QUIT_PROBE, env, bus ? bus->address() : QString());
    ASSERT_TRUE(run.wait_for_stderr("quit-probe: window ", START_LIMIT)) << run.stderr_text();
    EXPECT_NE(run.stderr_text().find(std::string("quit-probe: window ") + c.left),
              std::string::npos)
        << run.stderr_text();
  }
}

// ---- The tray's quit, clicked over D-Bus ----

class TrayQuit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.up()) << "dbus-daemon did not start";
    host_.emplace(bus_.address());
    ASSERT_TRUE(host_->registered());
  }

  // Starts the client with its tray on the test's bus and waits for its item.
  void start(const Env& env, bool one_core = false) {
    run_.start(std::string(test_paths::BIN_DIR) + "/orvalis-desktop", env, bus_.address(), {},
               one_core);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([&] { return !host_->item().isEmpty(); }, START_LIMIT))
        << run_.stderr_text();
    ASSERT_TRUE(run_.wait_for_stderr("first frame drawn after", START_LIMIT)) << run_.stderr_text();
  }

  // The id of the row labelled with `key`'s text (the client speaks Chinese by default).
  std::optional<int> row(const char* key) {
    const std::string label(i18n::entry(key).zh);
    for (const auto& [id, text] : host_->rows())
      if (text == label) return id;
    return std::nullopt;
  }

  void click(const char* key) {
    std::optional<int> id;
    ASSERT_TRUE(wait_for([&] { return (id = row(key)).has_value(); }, STEP_LIMIT)) << key;
    ASSERT_TRUE(host_->click(*id)) << key;
  }

  void expect_clean_exit(std::chrono::milliseconds limit) {
    const auto status = run_.wait_exit(limit);
    ASSERT_TRUE(status) << "still running after the quit\n" << run_.stderr_text();
    EXPECT_TRUE(status->success()) << run_.stderr_text();
    EXPECT_EQ(run_.leftovers(), std::vector<pid_t>{}) << run_.describe_leftovers();
  }

  quit_test::PrivateBus bus_;
  std::optional<quit_test::TrayHost> host_;
  ClientRun run_;
};

TEST_F(TrayQuit, the_first_quit_stops_the_engine_when_idle_and_ends_the_client) {
  start({});
  if (HasFatalFailure()) return;
  click("tray.quit");
  expect_clean_exit(EXIT_LIMIT);
  EXPECT_NE(run_.calls().find(IDLE_STOP_CALL), std::string::npos) << run_.calls();
}

TEST_F(TrayQuit, ends_the_client_while_list_hangs) {
  start({{"ORVALIS_DOUBLE_STALL_LIST", "1"}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_.wait_for_call(LIST_CALL, STEP_LIMIT)) << run_.calls();
  click("tray.quit");
  expect_clean_exit(EXIT_LIMIT);
}

TEST_F(TrayQuit, the_window_opens_and_quits_while_config_show_hangs) {
  start({{"ORVALIS_DOUBLE_STALL_CONFIG_SHOW", "1"}});
  if (HasFatalFailure()) return;
  // The hanging read was reached, and the window drew all the same.
  ASSERT_TRUE(run_.wait_for_call(CONFIG_SHOW_CALL, STEP_LIMIT)) << run_.calls();
  EXPECT_NE(run_.stderr_text().find("first frame drawn after"), std::string::npos)
      << run_.stderr_text();
  click("tray.quit");
  expect_clean_exit(EXIT_LIMIT);
}

TEST_F(TrayQuit, quit_now_ends_the_client_while_the_graceful_stop_hangs) {
  start({{"ORVALIS_DOUBLE_STALL", "stop --when-idle"}});
  if (HasFatalFailure()) return;
  click("tray.quit");
  ASSERT_TRUE(run_.wait_for_call(IDLE_STOP_CALL, STEP_LIMIT)) << run_.calls();
  // The menu says the client waits for the engine, and offers to quit at once.
  ASSERT_TRUE(wait_for([&] { return row("tray.quitting").has_value(); }, STEP_LIMIT));
  click("tray.quit_now");
  // Well before the fallback: the immediate stop answered.
  expect_clean_exit(7s);
  EXPECT_NE(run_.calls().find(STOP_CALL), std::string::npos) << run_.calls();
}

// On one processor: the two hung stops must not take the threads the UI thread waits on, or the
// fallback never fires (as on a loaded two-core machine).
TEST_F(TrayQuit, the_fallback_ends_the_client_when_both_stops_hang) {
  start({{"ORVALIS_DOUBLE_STALL", "serve stop"}}, true);
  if (HasFatalFailure()) return;
  click("tray.quit");
  ASSERT_TRUE(run_.wait_for_call(IDLE_STOP_CALL, STEP_LIMIT)) << run_.calls();
  click("tray.quit_now");
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_.wait_for_call(STOP_CALL, STEP_LIMIT)) << run_.calls();
  expect_clean_exit(EXIT_LIMIT);
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, 7s) << "ended by the 8 s fallback";
}

// Started again for the same profile, the client shows the window of the one running and ends,
// instead of opening a second window and tray icon; while the running one quits it does not show
// itself, and the new one starts on its own.
TEST_F(TrayQuit, starting_again_shows_the_running_window_and_ends_unless_that_one_is_quitting) {
  // The first client closes its window to the tray once the icon shows, and says when the window
  // comes back.
  run_.start(test_paths::QUIT_PROBE,
             {{"QUIT_PROBE_ACTION", "close"},
              {"QUIT_PROBE_WAIT_TRAY_HOST", "1"},
              {"ORVALIS_DOUBLE_STALL", "when-idle"}},
             bus_.address());
  ASSERT_TRUE(run_.wait_for_stderr("quit-probe: window hidden", START_LIMIT)) << run_.stderr_text();
  ASSERT_EQ(host_->item_count(), 1u);

  const Env same_profile{{"HOME", run_.home().string()},
                         {"ORVALIS_DOUBLE_LOG", (run_.home() / "double-again.log").string()}};
  ClientRun again;
  again.start(std::string(test_paths::BIN_DIR) + "/orvalis-desktop", same_profile, bus_.address());
  const auto ended = again.wait_exit(EXIT_LIMIT);
  ASSERT_TRUE(ended) << "a second client of the profile kept running\n" << again.stderr_text();
  EXPECT_TRUE(ended->success()) << again.stderr_text();
  EXPECT_TRUE(run_.wait_for_stderr("quit-probe: window shown again", STEP_LIMIT))
      << run_.stderr_text();
  EXPECT_EQ(host_->item_count(), 1u) << "a second tray icon";

  // Quitting, the first client waits for the engine's idle stop (which hangs here) and does not
  // come back: a client started now runs on its own.
  click("tray.quit");
  ASSERT_TRUE(run_.wait_for_call("--when-idle", STEP_LIMIT)) << run_.calls();
  ClientRun later;
  later.start(std::string(test_paths::BIN_DIR) + "/orvalis-desktop", same_profile, bus_.address());
  EXPECT_TRUE(wait_for([&] { return host_->item_count() == 2; }, START_LIMIT))
      << later.stderr_text();
  EXPECT_FALSE(later.wait_exit(0ms)) << later.stderr_text();
}

}  // namespace
