// The account commands: `auth status`, `auth logout` and the device sign-in stream. The double
// remembers a finished sign-in in $HOME/.orvalis/double-auth.json until `auth logout`.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "double.h"

namespace engine_double::cmd_auth {
namespace {

std::filesystem::path auth_file() { return data_root() / "double-auth.json"; }

bool signed_in() { return std::filesystem::exists(auth_file()); }

int status(const Invocation& inv) {
  const bool local = inv.has("--local");
  if (const auto text = fixture(local ? "auth-status-local.json" : "auth-status.json")) {
    std::cout << *text << std::flush;
    return 0;
  }
  if (!signed_in()) {
    print_json({{"logged_in", false}});
    return 0;
  }
  // The local answer lacks the plan, so the client asks for the full one too.
  nlohmann::json doc = {{"logged_in", true}, {"email", "ann@example.com"}};
  if (!local) {
    doc["plan"] = "free";
    doc["available"] = 12.5;
  }
  print_json(doc);
  return 0;
}

void pause_ms(const char* var, int fallback) {
  const int ms = std::atoi(env(var).value_or(std::to_string(fallback)).c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ORVALIS_DOUBLE_LOGIN: "done" (default), "error", "error-hang" (the error stage, then no end),
// "noresult" (exits after the code without a result, a last line on standard error) or "hang"
// (never ends after the code).
int device_login(const Invocation&) {
  const std::string mode = env("ORVALIS_DOUBLE_LOGIN").value_or("done");
  std::cerr << "starting device sign-in" << std::endl;
  std::cout
      << R"({"stage":"pending","user_code":"WXYZ-1234","verification_uri":"https://login.example.test/device","verification_uri_complete":"https://login.example.test/device?code=WXYZ-1234"})"
      << std::endl;
  pause_ms("ORVALIS_DOUBLE_LOGIN_PAUSE_MS", 300);
  if (mode == "hang") {
    // Ends by itself after a while so a test that died leaves nothing behind for long.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 1;
  }
  if (mode == "noresult") {
    std::cerr << "Error: account service closed the connection\n\n" << std::flush;
    return 1;
  }
  if (mode == "error" || mode == "error-hang") {
    std::cout << R"({"stage":"error","message":"the code expired"})" << std::endl;
    // "error-hang": a tool that reports its failure and then does not end.
    if (mode == "error-hang") std::this_thread::sleep_for(std::chrono::seconds(30));
    return 1;
  }
  std::filesystem::create_directories(data_root());
  std::ofstream(auth_file()) << "{}\n";
  std::cout << R"({"stage":"done"})" << std::endl;
  return 0;
}

ORVALIS_DOUBLE_COMMAND(Command{.name = "auth status --json [--local]",
                               .matches =
                                   [](const Invocation& inv) {
                                     return inv.starts_with({"auth", "status"});
                                   },
                               .run = status});

ORVALIS_DOUBLE_COMMAND(Command{.name = "auth logout",
                               .matches =
                                   [](const Invocation& inv) {
                                     return inv.starts_with({"auth", "logout"});
                                   },
                               .run =
                                   [](const Invocation&) {
                                     std::filesystem::remove(auth_file());
                                     return 0;
                                   }});

ORVALIS_DOUBLE_COMMAND(Command{.name = "auth login --device --json",
                               .matches =
                                   [](const Invocation& inv) {
                                     return inv.starts_with({"auth", "login"});
                                   },
                               .run = device_login});

}  // namespace
}  // namespace engine_double::cmd_auth
