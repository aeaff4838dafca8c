// Shared pieces of the updater tests: temp folders, files, digests, the host services a test
// hands the library, and a loopback HTTP server serving a folder.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "free_port.h"
#include "updater/context.h"
#include "updater/kelvarn_schema.h"
#include "updater/tools.h"

namespace updater_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "updater-test-XXXXXX").native();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

inline std::string sha256_of(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    static constexpr char H[] = "0123456789abcdef";
    hex += H[md[i] >> 4];
    hex += H[md[i] & 15];
  }
  return hex;
}

// Bytes that pass the AppImage signature check (type 2), followed by `body`.
inline std::string appimage_bytes(const std::string& body, char type = 2) {
  std::string head(
      "\x7f"
      "ELF\x02\x01\x01\x00"
      "AI",
      10);
  head.push_back(type);
  return head + body;
}

// A data root under HOME, as the client's own root finds it.
class HomeRoot final : public dessaro_core::root::DataRoot {
 public:
  std::expected<fs::path, std::string> root() const override {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::unexpected(std::string("no HOME"));
    return fs::path(home) / ".orvalis";
  }
};

class NullDiag final : public dessaro_core::diag::Diag {
 public:
  void note(std::string_view, std::string_view) override {}
};

class TestWords final : public dessaro_update::wording::Wording {
 public:
  std::string user_text(const dessaro_update::error::UpdateError& e) const override {
    return "headline " + std::to_string(e.index());
  }
  std::optional<std::string> way_out() const override { return std::nullopt; }
  std::string blocked(const std::string&,
                      const dessaro_update::error::UpdateError& e) const override {
    return user_text(e);
  }
  std::string ready() const override { return "ready"; }
};

// The real runner with every deadline cut to `clamp`, so hung-server cases stay short; it
// remembers the deadlines the library asked for.
class ClampedTools final : public dessaro_core::tool::ToolRunner {
 public:
  explicit ClampedTools(std::chrono::nanoseconds clamp) : clamp_(clamp) {}
  std::expected<std::string, dessaro_core::tool::ToolError> run(
      const std::string& program, const std::vector<std::string>& args,
      std::chrono::nanoseconds timeout, const dessaro_core::cancel::Cancel& cancel,
      const dessaro_core::tool::Tick& tick) const override {
    {
      const std::lock_guard lock(m_);
      asked_.push_back(timeout);
      calls_.push_back(args);
    }
    return real_.run(program, args, std::min(timeout, clamp_), cancel, tick);
  }
  std::vector<std::chrono::nanoseconds> asked() const {
    const std::lock_guard lock(m_);
    return asked_;
  }
  std::vector<std::vector<std::string>> calls() const {
    const std::lock_guard lock(m_);
    return calls_;
  }

 private:
  std::chrono::nanoseconds clamp_;
  dessaro_update::desk_tool::KelvarnTools real_;
  mutable std::mutex m_;
  mutable std::vector<std::chrono::nanoseconds> asked_;
  mutable std::vector<std::vector<std::string>> calls_;
};

inline const dessaro_update::Product& test_product() {
  static const dessaro_update::Product P{
      .base_url = "https://updates.invalid/orvalis/",
      .binary_name = "orvalis",
      .display_name = "test",
      .version = "0.6.2",
      .package_prefix = "orvalis-desktop-",
      .manifest_url = "https://updates.invalid/orvalis/version.json",
  };
  return P;
}

// A loopback HTTP server serving `folder` at "/", with room for extra handlers (registered
// before start()) for paths that are not files. Counts requests per path.
class LoopServer {
 public:
  explicit LoopServer(const fs::path& folder) { server_.set_mount_point("/", folder.native()); }
  ~LoopServer() {
    {
      const std::lock_guard lock(m_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& server() { return server_; }

  void start() {
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      const std::lock_guard lock(m_);
      ++hits_[req.path];
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    test_port::until_listening(server_);
  }

  // A handler that never answers until the server goes away.
  void hang(const std::string& path) {
    server_.Get(path, [this, path](const httplib::Request&, httplib::Response&) {
      std::unique_lock lock(m_);
      ++held_[path];
      cv_.wait(lock, [this] { return released_; });
    });
  }
  // Requests for `path` that a hung handler has taken so far (the logger counts only answers).
  int held(const std::string& path) const {
    const std::lock_guard lock(m_);
    const auto it = held_.find(path);
    return it == held_.end() ? 0 : it->second;
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int hits(const std::string& path) const {
    const std::lock_guard lock(m_);
    const auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  int total_hits() const {
    const std::lock_guard lock(m_);
    int n = 0;
    for (const auto& [path, count] : hits_) n += count;
    return n;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, int> hits_;
  std::map<std::string, int> held_;
};

}  // namespace updater_test
