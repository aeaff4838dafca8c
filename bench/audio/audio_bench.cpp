// Benchmarks of the audio library; the inputs are generated on first use in a temporary folder
// (a 10-minute 44.1 kHz stereo MP3, a 3-hour 16 kHz mono WAV), never in the test suite.
//   Mp3DecodeVsFfmpeg: our decoder and `ffmpeg -i in.mp3 -ac 1 -ar 16000 -f s16le -` on the
//     same file in the same run; the counter "ratio" is ours / ffmpeg (at most 1 is the goal).
//   Split3Hours: the splitter over 3 hours of audio; "peak_rss_mb" is the process's peak
//     resident memory while splitting (reset before it starts).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/decode.h"
#include "audio/split.h"

// Times the audio decoder and the splitter on generated files, with ffmpeg run as a child process
// for comparison. Each input comes from a function-local static, so it is built once, when a
// benchmark first asks for it, and a filtered run builds only what it needs. Both files share one
// temporary folder, which main removes after the benchmarks. Results are reported as counters:
// seconds from a steady clock, and memory figures read from /proc/self.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& work_dir() {
  static const fs::path dir = [] {
    // mkdtemp replaces the X's in place, so the template has to be a writable string that outlives
    // the call.
    std::string tmpl = (fs::temp_directory_path() / "audio-bench-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// Runs a tool; stdout goes to /dev/null. Returns its exit status.
int run(const std::vector<std::string>& args) {
  // The pointers borrow from `args`, and the list must end with a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Applies to the child only: the benchmark report keeps its stdout, and the tool's errors still
  // show on the inherited stderr.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A tool killed by a signal has no exit status and yields -1, like a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const fs::path& mp3_10min() {
  static const fs::path path = [] {
    const fs::path p = work_dir() / "ten-minutes.mp3";
    run({"ffmpeg",
         "-nostdin",
         "-loglevel",
         "error",
         "-y",
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=440:sample_rate=44100:duration=600",
         "-f",
         "lavfi",
         "-i",
         "anoisesrc=sample_rate=44100:duration=600:amplitude=0.1",
         "-filter_complex",
         "[0][1]amerge=inputs=2",
         "-ac",
         "2",
         "-c:a",
         "libmp3lame",
         "-b:a",
         "192k",
         p.string()});
    return p;
  }();
  return path;
}

const fs::path& wav_3h() {
  static const fs::path path = [] {
    const fs::path p = work_dir() / "three-hours.wav";
    run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", p.string(), "synth", "3:00:00",
         "whitenoise", "vol", "0.3"});
    return p;
  }();
  return path;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns the number of samples read, 0 if the file can't be opened. A read error ends the loop
// just as the end of the stream does.
uint64_t decode_all(const fs::path& path) {
  auto decoder = kelvarn_audio::decode::Decoder::open(path);
  if (!decoder) return 0;
  std::vector<int16_t> block(16000);
  uint64_t total = 0;
  while (true) {
    const auto n = decoder->read_samples(block);
    if (!n || *n == 0) break;
    total += *n;
  }
  return total;
}

void Mp3DecodeVsFfmpeg(benchmark::State& state) {
  const fs::path& mp3 = mp3_10min();
  double ours = 0, theirs = 0;
  uint64_t samples = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    samples = decode_all(mp3);
    ours += seconds_since(start);
    start = Clock::now();
    // run() waits for the exit, so this time includes starting the process.
    if (run({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", mp3.string(), "-ac", "1", "-ar",
             "16000", "-f", "s16le", "-"}) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    theirs += seconds_since(start);
  }
  // The ratio needs no division by n, as both sums cover the same iterations: 1.5 s against 3.0 s
  // over 3 gives 0.5 s, 1.0 s and 0.5.
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / n;
  state.counters["ffmpeg_s"] = theirs / n;
  state.counters["ratio"] = ours / theirs;
  state.counters["samples"] = static_cast<double>(samples);
}
// Real time, because ffmpeg's CPU time belongs to another process.
BENCHMARK(Mp3DecodeVsFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of the label; strtol passes the blanks and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void Split3Hours(benchmark::State& state) {
  const fs::path& wav = wav_3h();
  uint64_t segments = 0, samples = 0;
  long peak = 0, before = 0;
  for (auto _ : state) {
    // The temporary stream closes at the end of this statement, so the write lands before `before`
    // is read.
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak-RSS mark
    before = peak_rss_kb();
    auto splitter = kelvarn_audio::split::Splitter::open(wav, 60, 15);
    if (!splitter) {
      state.SkipWithError(splitter.error().text.c_str());
      return;
    }
    segments = samples = 0;
    // Each segment is freed before the next is requested, so the peak doesn't add up all the
    // audio.
    while (auto seg = splitter->next_segment()) {
      ++segments;
      samples += seg->samples.size();
    }
    peak = peak_rss_kb();
  }
  state.counters["segments"] = static_cast<double>(segments);
  // At 16,000 samples a second, 172,800,000 samples make 3 hours.
  state.counters["audio_h"] = static_cast<double>(samples) / 16000 / 3600;
  state.counters["rss_before_mb"] = static_cast<double>(before) / 1024;
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(Split3Hours)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // With the error code, a failed removal doesn't throw.
  fs::remove_all(work_dir(), ec);
  return 0;
}
