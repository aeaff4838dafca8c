// Streamed text on the translation and writing pages, offscreen: how long the UI thread is held at
// a time while a 32 KB answer streams in at 40 tokens a second. The whole road runs: the page's own
// run starts its request against a loopback server in this process, which sends the answer's
// tokens when the benchmark lets them go; the client reads them, hands them to the UI thread, the
// state grows and the page draws it.
//
// The clock is simulated, as in the chat answer's benchmark: each frame lets go the tokens due by
// then (at least one), waits until the page's state holds them and its render and paint are done,
// and counts the UI thread's own time for it. A frame longer than a token's gap lets the tokens of
// that time gather, as a running window does, without waiting in real time. The figure that
// counts is the longest frame (`max_stall_ms`, goal 50 ms); `ui_ms_per_kb` is the UI thread's
// time over the whole answer per kilobyte, which grows with the answer's length when a token
// costs in proportion to what came before it.
// Run with QT_QPA_PLATFORM=offscreen.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/translate/ops.h"
#include "app/write/ops.h"
#include "serve/endpoint.h"
#include "state_access.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;
namespace fs = std::filesystem;

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The answer: lines of ordinary prose, 32 KB, cut into tokens of four bytes.
std::vector<std::string> answer_tokens() {
  std::string text;
  for (int i = 1; text.size() < 32 * 1024; ++i)
    text += "Sentence " + std::to_string(i) +
            " of the answer says something plain, in words of every day.\n";
  text.resize(32 * 1024);
  std::vector<std::string> tokens;
  for (size_t at = 0; at < text.size(); at += 4) tokens.push_back(text.substr(at, 4));
  return tokens;
}

// A loopback server that answers every POST with a streamed reply whose lines it writes only as
// the benchmark lets them go: the translation route's own lines or the chat route's.
class PacedServer {
 public:
  PacedServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve_all(); });
  }
  ~PacedServer() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

  // The next reply: these tokens, none let go yet.
  void arm(std::vector<std::string> tokens) {
    std::lock_guard lock(mu_);
    tokens_ = std::move(tokens);
    released_ = 0;
    finished_ = false;
  }
  void release(size_t n) {
    {
      std::lock_guard lock(mu_);
      released_ = std::min(n, tokens_.size());
    }
    cv_.notify_all();
  }
  void finish() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    cv_.notify_all();
  }

 private:
  void serve_all() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve_one(c);
      ::close(c);
    }
  }

  static bool write_all(int c, std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(size_t(n));
    }
    return true;
  }

  void serve_one(int c) {
    // The head, then as many body bytes as it announces.
    std::string req;
    char buf[4096];
    size_t head_end = std::string::npos;
    while ((head_end = req.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, size_t(n));
    }
    size_t length = 0;
    for (const char* name : {"Content-Length: ", "content-length: "})
      if (const size_t at = req.find(name); at != std::string::npos)
        length = size_t(std::atol(req.c_str() + at + std::strlen(name)));
    while (req.size() < head_end + 4 + length) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, size_t(n));
    }
    const bool chat = req.find("/v1/chat/completions") != std::string::npos;
    if (!write_all(c,
                   "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                   "Connection: close\r\n\r\n"))
      return;
    size_t written = 0;
    for (;;) {
      std::string lines;
      bool end = false;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return closing_ || released_ > written || finished_; });
        if (closing_) return;
        for (; written < released_; ++written) {
          const nlohmann::json chunk =
              chat ? nlohmann::json{{"choices",
                                     {{{"index", 0}, {"delta", {{"content", tokens_[written]}}}}}}}
                   : nlohmann::json{{"type", "delta"}, {"text", tokens_[written]}};
          lines += "data: " + chunk.dump() + "\n\n";
        }
        end = finished_ && written == tokens_.size();
      }
      if (end)
        lines += chat ? "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":"
                        "\"stop\"}]}\n\ndata: [DONE]\n\n"
                      : "data: {\"type\":\"done\"}\n\n";
      if (!write_all(c, lines) || end) return;
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> tokens_;
  size_t released_ = 0;
  bool finished_ = false;
  bool closing_ = false;
};

// One server for the process, and a home whose config.toml points the client at it.
PacedServer& server() {
  static PacedServer* s = [] {
    auto* made = new PacedServer();
    const fs::path home =
        fs::temp_directory_path() / ("orvalis-streamed-text-bench-" + std::to_string(::getpid()));
    fs::create_directories(home / ".orvalis" / "profiles" / "default");
    std::ofstream(home / ".orvalis" / "profiles" / "default" / "config.toml")
        << "serve_port = " << made->port() << "\n";
    setenv("HOME", home.c_str(), 1);
    serve::forget_port_for_tests();
    return made;
  }();
  return *s;
}

struct Window {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  explicit Window(nav::Page page, data::CatalogModel model) {
    w.resize(1280, 900);
    w.show();
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    c.installed_ids = {model.id};
    c.models = {std::move(model)};
    d.navigate(page);
    d.render();
    QCoreApplication::processEvents();
  }
};

// Turns the event loop, sleeping in it between events, until `shown` holds; then lets the render
// and the paint it queued run. False after 60 s.
template <class Shown>
bool pump_until(Shown shown) {
  QElapsedTimer wall;
  wall.start();
  while (!shown()) {
    if (wall.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  for (int i = 0; i < 2; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  return true;
}

// Streams the answer into a page: `start` begins its run, `shown_bytes` reads how much of the
// answer its state holds, `running` whether the run goes on.
template <class Start, class ShownBytes, class Running>
void stream_answer(benchmark::State& state, Start start, ShownBytes shown_bytes, Running running) {
  const std::vector<std::string> tokens = answer_tokens();
  std::vector<size_t> prefix(tokens.size() + 1, 0);
  for (size_t i = 0; i < tokens.size(); ++i) prefix[i + 1] = prefix[i] + tokens[i].size();
  constexpr double GAP = 1.0 / 40;
  server().arm(tokens);
  start();
  double clock = 0, longest = 0, total = 0;
  size_t frames = 0, sent = 0;
  while (sent < tokens.size()) {
    const size_t due = std::max(sent + 1, size_t(clock / GAP) + 1);
    sent = std::min(tokens.size(), due);
    QElapsedTimer wall;
    wall.start();
    const double t0 = thread_seconds();
    server().release(sent);
    if (!pump_until([&] { return shown_bytes() >= prefix[sent]; }))
      return state.SkipWithError("the tokens never reached the page");
    const double ui = thread_seconds() - t0;
    longest = std::max(longest, ui);
    total += ui;
    ++frames;
    clock += std::max(GAP, double(wall.nsecsElapsed()) / 1e9);
  }
  const double t0 = thread_seconds();
  server().finish();
  if (!pump_until([&] { return !running(); })) return state.SkipWithError("the run never ended");
  const double last = thread_seconds() - t0;
  longest = std::max(longest, last);
  total += last;
  state.SetIterationTime(longest);
  state.counters["max_stall_ms"] = longest * 1000;
  state.counters["frames"] = double(frames + 1);
  state.counters["answer_kb"] = double(prefix.back()) / 1024;
  state.counters["ui_ms_per_kb"] = total * 1000 / (double(prefix.back()) / 1024);
}

// How much of the answer an output holds.
size_t held(const app::stream::Answer& output) { return output.text().size(); }

void stream_32kb_translation_at_40_tokens_per_second(benchmark::State& state) {
  server();
  for (auto _ : state) {
    data::CatalogModel m;
    m.id = "tr-bench";
    m.category = "translate";
    Window win(nav::Page::Translate, m);
    auto& ops = win.d.get<app::TranslateOps>();
    win.d.input("input-translate-source")->set_text("Translate this, please.");
    stream_answer(
        state, [&] { ops.do_translate(); }, [&] { return held(ops.state().output); },
        [&] { return ops.state().running; });
  }
}
BENCHMARK(stream_32kb_translation_at_40_tokens_per_second)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void stream_32kb_writing_at_40_tokens_per_second(benchmark::State& state) {
  server();
  for (auto _ : state) {
    data::CatalogModel m;
    m.id = "w-bench";
    m.category = "write";
    m.features = std::vector<std::string>{"general", "proofread", "typeset", "slides"};
    Window win(nav::Page::Write, m);
    auto& ops = win.d.get<app::WriteOps>();
    win.d.input("input-write-text")->set_text("Write this out, please.");
    stream_answer(
        state, [&] { ops.do_write(); }, [&] { return held(ops.state().output); },
        [&] { return ops.state().running; });
  }
}
BENCHMARK(stream_32kb_writing_at_40_tokens_per_second)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
