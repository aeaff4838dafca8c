// Test fixtures made at test time: tones and silences through our WAV writer, compressed files
// through the ffmpeg command-line tool, all inside a private temporary folder per test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/wav.h"

extern char** environ;

namespace audio_test {

namespace fs = std::filesystem;

// A folder that lives as long as the test; TMPDIR points into it so temporary WAVs land there.
class TempDir {
 public:
  TempDir() {
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    std::string tmpl = (fs::temp_directory_path() / "audio-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    fs::create_directories(path_ / "tmp");
    ::setenv("TMPDIR", (path_ / "tmp").c_str(), 1);
  }
  ~TempDir() {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::optional<std::string> old_tmpdir_;
};

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Interleaved sine samples: `channels` channels, each a tone of its own frequency.
inline std::vector<int16_t> sine(uint32_t rate, uint32_t channels, double seconds,
                                 double amplitude = 12000.0) {
  const auto frames = static_cast<size_t>(std::llround(rate * seconds));
  std::vector<int16_t> out(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      const double f = 440.0 + 110.0 * c;
      out[i * channels + c] =
          static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * f * i / rate)));
    }
  }
  return out;
}

// A PCM WAV; mono goes through our writer, more channels get a hand-built header.
inline void write_wav(const fs::path& path, const std::vector<int16_t>& samples, uint32_t rate,
                      uint16_t channels = 1) {
  if (channels == 1) {
    write_file(path, *kelvarn_audio::wav::to_wav(samples, rate));
    return;
  }
  auto bytes = *kelvarn_audio::wav::to_wav(samples, rate);
  kelvarn_audio::wav::put_u16(bytes.data() + 22, channels);
  kelvarn_audio::wav::put_u32(bytes.data() + 28, rate * 2 * channels);
  kelvarn_audio::wav::put_u16(bytes.data() + 32, static_cast<uint16_t>(2 * channels));
  write_file(path, bytes);
}

// Runs a tool with an argument vector and returns its exit status.
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a tool with its standard output written to `out`; returns its exit status.
inline int run_to_file(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Encodes `in` into `out` with ffmpeg, extra options before the output name.
inline void ffmpeg(const fs::path& in, const fs::path& out, std::vector<std::string> opts) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", in};
  args.insert(args.end(), opts.begin(), opts.end());
  args.push_back(out);
  ASSERT_EQ(run(args), 0) << "ffmpeg failed for " << out;
}

}  // namespace audio_test
