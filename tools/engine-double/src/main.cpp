// Entry of the engine test double: records the invocation, honours the failure switch, then runs
// the first registered command that matches the arguments.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "double.h"
#include "reply_edit.h"

namespace engine_double {

namespace {

nlohmann::json env_or_null(const char* name) {
  const auto value = env(name);
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Microseconds of the system's monotonic clock, which every process reads alike.
int64_t monotonic_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// When the invocation began, read first thing so the log's start times are the process's own.
const int64_t STARTED_US = monotonic_us();

bool log_times() {
  const auto value = env("ORVALIS_DOUBLE_LOG_TIMES");
  return value && !value->empty() && *value != "0";
}

// Appends one line to the log with a single write, so concurrent runs do not interleave.
void append_log_line(const nlohmann::ordered_json& line) {
  const auto log_path = env("ORVALIS_DOUBLE_LOG");
  if (!log_path) return;
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (FILE* f = std::fopen(log_path->c_str(), "a")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// With ORVALIS_DOUBLE_LOG_TIMES: the end of an invocation that exits (a killed or stalled one
// leaves none).
void record_end() {
  nlohmann::ordered_json line;
  line["end"] = ::getpid();
  line["end_us"] = monotonic_us();
  append_log_line(line);
}

// One JSON line per invocation.
void record(const Invocation& inv) {
  nlohmann::ordered_json line;
  line["argv"] = inv.args;
  line["env"] = {{"KELVARN_PARENT_PID", env_or_null("KELVARN_PARENT_PID")},
                 {"KELVARN_NOTICE_CLIENT", env_or_null("KELVARN_NOTICE_CLIENT")}};
  if (inv.stdin_text) line["stdin"] = *inv.stdin_text;
  if (log_times()) {
    line["pid"] = ::getpid();
    line["start_us"] = STARTED_US;
  }
  append_log_line(line);
}

bool matches_pattern(const Invocation& inv, const char* variable) {
  const auto pattern = env(variable);
  if (!pattern || pattern->empty()) return false;
  std::string joined;
  for (const auto& a : inv.args) joined += (joined.empty() ? "" : " ") + a;
  return *pattern == "*" || joined.find(*pattern) != std::string::npos;
}

bool switched_on(const char* variable) {
  const auto value = env(variable);
  return value && !value->empty() && *value != "0";
}

// ORVALIS_DOUBLE_STALL_LIST: the catalog command `list` (any view) never answers.
// ORVALIS_DOUBLE_STALL_CONFIG_SHOW: `config show` never answers.
bool named_stall(const Invocation& inv) {
  const auto words = inv.words();
  if (switched_on("ORVALIS_DOUBLE_STALL_LIST") && !words.empty() && words[0] == "list") return true;
  return switched_on("ORVALIS_DOUBLE_STALL_CONFIG_SHOW") && inv.starts_with({"config", "show"});
}

// Never answers. A stalled invocation whose parent has been gone for five seconds (it was handed
// to init) ends by itself, so a test that died leaves no sleeping double behind, while a test
// that looks for children its client left behind still finds them.
[[noreturn]] void stall() {
  const pid_t parent = ::getppid();
  int orphaned_for = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    orphaned_for = ::getppid() == parent ? 0 : orphaned_for + 1;
    if (orphaned_for >= 5) std::_Exit(0);
  }
}

// ORVALIS_DOUBLE_STALL: matching invocations never answer (until killed).
// ORVALIS_DOUBLE_DELAY_MS: every invocation waits this long first; with ORVALIS_DOUBLE_DELAY_ON
// set, only those whose space-joined arguments contain that text.
// ORVALIS_DOUBLE_NOISE: text written to standard error by every invocation before it answers.
void apply_pacing(const Invocation& inv) {
  if (const auto noise = env("ORVALIS_DOUBLE_NOISE")) std::cerr << *noise << std::flush;
  const auto delay = env("ORVALIS_DOUBLE_DELAY_MS");
  const auto delay_on = env("ORVALIS_DOUBLE_DELAY_ON");
  if (delay && (!delay_on || delay_on->empty() || matches_pattern(inv, "ORVALIS_DOUBLE_DELAY_ON")))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay->c_str())));
  if (matches_pattern(inv, "ORVALIS_DOUBLE_STALL") || named_stall(inv)) stall();
}

// ORVALIS_DOUBLE_FAIL: fail every invocation whose space-joined arguments contain this text ("*"
// fails all). ORVALIS_DOUBLE_EXIT sets the status (default 1), ORVALIS_DOUBLE_STDERR the message.
std::optional<int> forced_failure(const Invocation& inv) {
  if (!matches_pattern(inv, "ORVALIS_DOUBLE_FAIL")) return std::nullopt;
  std::cerr << env("ORVALIS_DOUBLE_STDERR").value_or("Error: forced failure of the engine double")
            << "\n";
  return std::atoi(env("ORVALIS_DOUBLE_EXIT").value_or("1").c_str());
}

}  // namespace

int main_of(int argc, char** argv) {
  Invocation inv;
  inv.args.assign(argv + 1, argv + argc);

  const Command* chosen = nullptr;
  for (const auto& c : command_table()) {
    if (c.matches(inv)) {
      chosen = &c;
      break;
    }
  }
  if (chosen && chosen->reads_stdin) {
    inv.stdin_text = std::string(std::istreambuf_iterator<char>(std::cin), {});
  }
  const bool late = chosen && chosen->records_at_end;
  if (env("ORVALIS_DOUBLE_LOG") && log_times()) std::atexit(record_end);
  if (!late) record(inv);
  apply_pacing(inv);

  if (const auto status = forced_failure(inv)) {
    if (late) record(inv);
    return *status;
  }
  if (!chosen) {
    std::string joined;
    for (const auto& a : inv.args) joined += " " + a;
    std::cerr << "error: the engine double does not know the command:" << joined << "\n";
    return 2;
  }
  reply_edit::install(inv.args);
  const int status = chosen->run(inv);
  std::cout.flush();
  if (late) {
    inv.stdin_text = late_stdin();
    record(inv);
  }
  // A tool that tidies up after it has answered: its output ends, and only later does it exit.
  if (const auto linger = env("ORVALIS_DOUBLE_LINGER_MS")) {
    std::cerr.flush();
    std::fflush(nullptr);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(linger->c_str())));
  }
  return status;
}

}  // namespace engine_double

int main(int argc, char** argv) { return engine_double::main_of(argc, argv); }
