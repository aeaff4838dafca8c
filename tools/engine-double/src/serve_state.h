// Where the double's local endpoint records its pid and port, read by the control commands
// (cmd_serve.cpp) and written by the server (http_server.cpp), and the server's entry.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "double.h"

namespace engine_double {

// Runs the local endpoint of `serve --port N` until it is stopped. The double that answers the
// command line hands the invocation to the separate server program, so the command line's many
// short runs do not load the HTTP and TLS libraries (http_handoff.cpp and http_server.cpp).
int run_http_server(const Invocation& inv);

namespace serve_state {

struct RunningServer {
  pid_t pid = 0;
  int port = 0;
};

std::filesystem::path state_file();
std::string read_text(const std::filesystem::path& p);
// The server that recorded itself, while its process lives.
std::optional<RunningServer> running_server();

}  // namespace serve_state

}  // namespace engine_double
