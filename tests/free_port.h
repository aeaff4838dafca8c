// A loopback port that nobody listens on when it is asked for, and a default profile pointing the
// engine server at it: test processes running side by side each start a server of their own,
// never one on the default port that a real engine or another run may hold.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

namespace test_port {

// A test server stopped before its listening thread began to listen goes on listening, and the
// join of that thread never returns: a fixture waits until its server listens before going on.
template <class Server>
inline void until_listening(const Server& server) {
  for (int i = 0; i < 10000 && !server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The config.toml of the default profile below `home`.
inline std::filesystem::path engine_config(const std::filesystem::path& home) {
  return home / ".orvalis/profiles/default/config.toml";
}

// Writes "serve_port = <free port>" as the whole config.toml of the default profile below `home`.
inline uint16_t configure_own_port(const std::filesystem::path& home) {
  const uint16_t port = free_port();
  const std::filesystem::path file = engine_config(home);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "serve_port = " << port << "\n";
  return port;
}

}  // namespace test_port
