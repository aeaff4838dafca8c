// `serve --port N` in the command-line double: the endpoint runs in the separate server program
// beside this one (http_server.cpp), which takes over this process, so its pid stays the one the
// client started and recorded.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "serve_state.h"

namespace engine_double {

int run_http_server(const Invocation& inv) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string server = (self.parent_path() / "orvalis-double-http").string();
  // The process keeps this program's name in its command line ("orvalis serve --port N"), as the
  // engine's server shows in a process list.
  const std::string name = self.string();
  std::vector<char*> argv{const_cast<char*>(name.c_str())};
  for (const auto& a : inv.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(server.c_str(), argv.data());
  std::cerr << "Error: cannot start the double's server " << server << ": " << std::strerror(errno)
            << "\n";
  return 1;
}

}  // namespace engine_double
