// Speech synthesis (`--json run <model> -o <wav> …`) and live voice (`--json run <model> --mic`)
// jobs. Both take the job switches of cmd_jobs.cpp (ORVALIS_DOUBLE_JOB_SCRIPT, _PACE_MS, _EXIT);
// a scripted line may name the output WAV as "{wav}".
//   Speech: writes a short valid WAV (ORVALIS_DOUBLE_TTS_SECONDS of a quiet tone, default 0.5),
//   three progress lines and a "done" line naming it.
//   ORVALIS_DOUBLE_TERM   "ignore": SIGTERM is ignored; "stop": SIGTERM makes the job write a
//                         "done" line with "stopped" true before its next line and exit 0;
//                         unset: SIGTERM ends it as usual
//   Live voice: level, "session.started" and text lines (or the script), then level lines at the
//   pace until "end\n" arrives on standard input; then a "done" line and status 0.
//   ORVALIS_DOUBLE_DUPLEX_END  "ignore": "end\n" and the end of input are ignored (the job runs
//                              on, at most 30 s, until killed); "exit": the job does not wait
//                              and exits after its lines with ORVALIS_DOUBLE_JOB_EXIT
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "double.h"

namespace engine_double {

void write_wav(const std::string& path, double seconds) {
  const uint32_t rate = 16000;
  const auto n = static_cast<uint32_t>(seconds * rate);
  std::string data;
  for (uint32_t i = 0; i < n; ++i) {
    const auto v = static_cast<int16_t>(2000 * std::sin(2 * M_PI * 440 * i / rate));
    data += static_cast<char>(v & 0xff);
    data += static_cast<char>((v >> 8) & 0xff);
  }
  const auto le = [](uint32_t v, int bytes) {
    std::string s;
    for (int b = 0; b < bytes; ++b) s += static_cast<char>((v >> (8 * b)) & 0xff);
    return s;
  };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF" << le(36 + uint32_t(data.size()), 4) << "WAVE"
      << "fmt " << le(16, 4) << le(1, 2) << le(1, 2) << le(rate, 4) << le(rate * 2, 4) << le(2, 2)
      << le(16, 2) << "data" << le(uint32_t(data.size()), 4) << data;
}

namespace {

std::atomic<bool> TERMINATED{false};
void on_term(int) { TERMINATED = true; }

bool arg_at(const Invocation& inv, size_t i, const char* word) {
  return inv.args.size() > i && inv.args[i] == word;
}

std::vector<std::string> script_or(std::vector<std::string> builtin) {
  const auto path = env("ORVALIS_DOUBLE_JOB_SCRIPT");
  if (!path || path->empty()) return builtin;
  std::ifstream in(*path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

void emit(std::string line, const std::string& wav) {
  replace_all(line, "{wav}", wav);
  if (line.rfind("!err ", 0) == 0) {
    std::cerr << line.substr(5) << "\n" << std::flush;
  } else if (line.rfind("!half ", 0) == 0) {
    std::cout << line.substr(6) << std::flush;
  } else {
    std::cout << line << "\n" << std::flush;
  }
}

int pace_ms() { return std::atoi(env("ORVALIS_DOUBLE_JOB_PACE_MS").value_or("0").c_str()); }

// Sleeps in short steps so a trapped SIGTERM is seen at once.
void pause_for(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!TERMINATED && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json run <model> -o <wav> … (speech synthesis)",
    .matches =
        [](const Invocation& inv) {
          return arg_at(inv, 0, "--json") && arg_at(inv, 1, "run") && inv.has("-o") &&
                 !inv.has("--mic");
        },
    .run =
        [](const Invocation& inv) {
          const std::string term = env("ORVALIS_DOUBLE_TERM").value_or("");
          if (term == "ignore") ::signal(SIGTERM, SIG_IGN);
          if (term == "stop") ::signal(SIGTERM, on_term);
          const std::string wav = inv.value_of("-o").value_or("");
          const double seconds =
              std::atof(env("ORVALIS_DOUBLE_TTS_SECONDS").value_or("0.5").c_str());
          if (!wav.empty()) write_wav(wav, seconds);
          std::ostringstream done;
          done << R"({"type":"done","output":")" << wav << R"(","seconds":)" << seconds
               << R"(,"segments":3})";
          const auto lines = script_or({R"({"type":"progress","segment":1,"of":3})",
                                        R"({"type":"progress","segment":2,"of":3})",
                                        R"({"type":"progress","segment":3,"of":3})", done.str()});
          int written = 0;
          for (const auto& line : lines) {
            pause_for(pace_ms());
            if (TERMINATED) {
              std::cout << R"({"type":"done","output":")" << wav << R"(","seconds":)" << seconds
                        << R"(,"segments":3,"stopped":true,"segmentsDone":)" << written << "}\n"
                        << std::flush;
              return 0;
            }
            emit(line, wav);
            if (line.find("\"progress\"") != std::string::npos) ++written;
          }
          return std::atoi(env("ORVALIS_DOUBLE_JOB_EXIT").value_or("0").c_str());
        },
    .reads_stdin = true});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json run <model> --mic (live voice)",
    .matches =
        [](const Invocation& inv) {
          return arg_at(inv, 0, "--json") && arg_at(inv, 1, "run") && inv.has("--mic");
        },
    .run =
        [](const Invocation&) {
          const std::string mode = env("ORVALIS_DOUBLE_DUPLEX_END").value_or("");
          const int pace = pace_ms() > 0 ? pace_ms() : 50;
          // Static: the reader thread outlives this function until the process exits.
          static std::atomic<bool> ended{false};
          static std::atomic<bool> closed{false};
          static std::mutex got_mutex;
          static std::string got;
          std::thread([] {
            char c;
            while (::read(0, &c, 1) == 1) {
              std::lock_guard lock(got_mutex);
              got += c;
              if (got.ends_with("end\n")) ended = true;
            }
            closed = true;
          }).detach();
          // The invocation log gets what arrived on standard input by the end.
          const auto finish = [](int status) {
            std::lock_guard lock(got_mutex);
            late_stdin() = got;
            return status;
          };
          for (const auto& line : script_or({R"({"type":"level","mic":0.3,"model":0})",
                                             R"({"type":"session.started"})",
                                             R"({"type":"level","mic":0.1,"model":0.5})",
                                             R"({"type":"text","text":"Hello, "})",
                                             R"({"type":"text","text":"how are you?"})",
                                             R"({"type":"level","mic":0.2,"model":0})"})) {
            pause_for(pace);
            emit(line, "");
          }
          if (mode == "exit")
            return finish(std::atoi(env("ORVALIS_DOUBLE_JOB_EXIT").value_or("0").c_str()));
          const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (std::chrono::steady_clock::now() < limit) {
            if (mode != "ignore" && (ended || closed)) break;
            pause_for(pace);
            if (mode != "ignore") emit(R"({"type":"level","mic":0.05,"model":0})", "");
          }
          if (mode == "ignore") return finish(0);
          if (ended)
            std::cout << R"({"type":"done"})"
                      << "\n"
                      << std::flush;
          // Give the reader its last byte before the input is logged.
          for (int i = 0; i < 20 && !closed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return finish(ended ? 0 : 1);
        },
    .records_at_end = true});

}  // namespace
}  // namespace engine_double
