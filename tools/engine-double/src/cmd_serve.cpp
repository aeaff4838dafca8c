// `serve …` and `host probe`: the control commands of the local HTTP endpoint on 127.0.0.1 (the
// endpoint itself is http_server.cpp).
//
// The server records its pid and port in $HOME/.orvalis/double-serve.json so that `serve stop` and
// `serve status` run as separate processes can find it, as the real engine's do.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "double.h"
#include "serve_state.h"

namespace engine_double {

namespace fs = std::filesystem;
using nlohmann::json;

namespace serve_state {

// The path follows HOME, so a stop or status call finds the server only when it runs with the same
// HOME as the server did.
fs::path state_file() { return data_root() / "double-serve.json"; }

// A missing or unreadable file gives an empty string instead of an error; the caller has to treat
// empty text as no data.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<RunningServer> running_server() {
  // With exceptions turned off, empty or malformed text comes back as a discarded value, so a
  // missing state file ends as "no server" and not as a throw.
  const auto doc = json::parse(read_text(state_file()), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  // A missing key becomes 0. The pid test below must reject that before kill() runs, because
  // kill(0, 0) addresses the caller's own process group and would succeed.
  RunningServer r{doc.value("pid", 0), doc.value("port", 0)};
  // Signal 0 delivers nothing and only checks that the process can be signalled, so a state file
  // left behind by a dead server counts as no server.
  if (r.pid <= 0 || ::kill(r.pid, 0) != 0) return std::nullopt;
  return r;
}

}  // namespace serve_state

namespace {

using serve_state::running_server;

int stop_server(const Invocation&) {
  const auto r = running_server();
  // Having nothing to stop is a success, so the command can be repeated.
  if (!r) return 0;
  ::kill(r->pid, SIGTERM);
  // Polls every 20 ms until the pid is gone, for at most 250 rounds, about 5 seconds.
  for (int i = 0; i < 250 && ::kill(r->pid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}

int status(const Invocation&) {
  // The override is printed verbatim before the state file is looked at, so a test can report any
  // status without a server running.
  if (const auto reply = env("ORVALIS_DOUBLE_STATUS_JSON")) {
    std::cout << *reply << "\n";
    return 0;
  }
  const auto r = running_server();
  json doc = {{"running", r.has_value()},
              {"loaded", nullptr},
              {"residents", json::array()},
              {"memory_kind", "ram"}};
  // The port key exists only while a server runs; otherwise it is absent, not null or 0.
  if (r) doc["port"] = r->port;
  print_json(doc);
  return 0;
}

// Touches no process: it only reports a reason, "current" unless the environment gives another.
int restart(const Invocation&) {
  print_json({{"reason", env("ORVALIS_DOUBLE_RESTART_REASON").value_or("current")}});
  return 0;
}

// ORVALIS_DOUBLE_UNLOAD_FAIL names a model whose unload fails; ORVALIS_DOUBLE_UNLOAD_JSON replaces
// every successful reply.
int unload(const Invocation& inv) {
  const auto words = inv.words();
  const std::string model = words.size() > 2 ? words[2] : "";
  // An unset variable is an empty optional and never equals a model name, so unloading then
  // succeeds. This test comes before the reply override, so a named failure wins when both are
  // set.
  if (env("ORVALIS_DOUBLE_UNLOAD_FAIL") == model) {
    std::cerr << "Error: cannot unload " << model << "\n";
    return 1;
  }
  if (const auto reply = env("ORVALIS_DOUBLE_UNLOAD_JSON")) {
    std::cout << *reply << "\n";
    return 0;
  }
  print_json({{"unloaded", json::array({model})},
              {"draining", json::array()},
              {"skipped", json::array()}});
  return 0;
}

// ORVALIS_DOUBLE_SCHED_JSON is the reply (default: an idle scheduler); ORVALIS_DOUBLE_SCHED_EXIT
// its exit status.
int sched(const Invocation&) {
  const std::string reply =
      env("ORVALIS_DOUBLE_SCHED_JSON").value_or(json{{"queue_len", 0}, {"running", false}}.dump());
  std::cout << reply << "\n";
  // The status is independent of the reply, which is printed even when the exit is nonzero; text
  // that is not a number gives 0.
  return std::atoi(env("ORVALIS_DOUBLE_SCHED_EXIT").value_or("0").c_str());
}

int host_probe(const Invocation&) {
  // The override replaces the whole document, not single fields. The default describes a machine
  // with 16 GiB of memory and 100 GiB free.
  std::cout << env("ORVALIS_DOUBLE_HOST_JSON")
                   .value_or(json{
                       {"mem_bytes", 17179869184ull},
                       {"chip", "Double CPU"},
                       {"internal_disk", true},
                       {"read_mbps", 2100.5},
                       {"free_bytes", 107374182400ull},
                       {"on_power",
                        true}}.dump())
            << "\n";
  return 0;
}

}  // namespace

namespace {

// Compares the complete word list, so an extra word prevents a match while flags such as --json
// are ignored.
bool is(const Invocation& inv, std::vector<std::string> words) { return inv.words() == words; }

}  // namespace

ORVALIS_DOUBLE_COMMAND(Command{.name = "serve --port N",
                               .matches =
                                   [](const Invocation& inv) {
                                     // "serve --port=11520" leaves one word and matches the first
                                     // test. "serve --port 11520" leaves two, since the port has
                                     // no leading dash, and needs the second; requiring --port
                                     // there keeps plain "serve stop" out.
                                     return is(inv, {"serve"}) ||
                                            (inv.starts_with({"serve"}) && inv.value_of("--port") &&
                                             inv.words().size() == 2);
                                   },
                               .run = run_http_server});
ORVALIS_DOUBLE_COMMAND(Command{.name = "serve stop [--when-idle]",
                               .matches =
                                   [](const Invocation& inv) {
                                     // --when-idle is dropped from the words, so it is accepted
                                     // but changes nothing in stop_server.
                                     return is(inv, {"serve", "stop"});
                                   },
                               .run = stop_server});
ORVALIS_DOUBLE_COMMAND(Command{.name = "serve status --json",
                               .matches =
                                   [](const Invocation& inv) {
                                     return is(inv, {"serve", "status"});
                                   },
                               .run = status});
ORVALIS_DOUBLE_COMMAND(Command{.name = "serve restart --if-outdated --json",
                               .matches =
                                   [](const Invocation& inv) {
                                     return is(inv, {"serve", "restart"});
                                   },
                               .run = restart});
ORVALIS_DOUBLE_COMMAND(Command{
    .name = "serve unload <model> --json",
    .matches =
        [](const Invocation& inv) {
          // Exactly three words are required, so unload() finds the model at index 2.
          return inv.starts_with({"serve", "unload"}) && inv.words().size() == 3;
        },
    .run = unload});
ORVALIS_DOUBLE_COMMAND(Command{.name = "host probe --json",
                               .matches =
                                   [](const Invocation& inv) {
                                     return is(inv, {"host", "probe"});
                                   },
                               .run = host_probe});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "serve sched --json",
    .matches =
        [](const Invocation& inv) {
          return inv.words() == std::vector<std::string>{"serve", "sched"};
        },
    .run = sched});

}  // namespace engine_double
