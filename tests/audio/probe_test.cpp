// The audio-probe tool as a process: decode, length and cut points from the command line.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "test_paths.h"

namespace {

using namespace audio_test;

// Runs audio-probe with stdout sent to a file; returns the exit status and the output.
std::pair<int, std::string> probe(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(test_paths::BIN_DIR) + "/audio-probe");
  const fs::path out = dir / "stdout.txt";
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so args must not change or go away until
  // posix_spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Each run in the same directory reuses stdout.txt; O_TRUNC drops the previous run's output,
  // which would otherwise show behind a shorter one.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn reports failure through its return value, and then there is no child to wait for.
  if (spawned != 0) return {-1, ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto bytes = read_file(out);
  // A child ended by a signal has no exit status and gives -1, which no normal exit (0 to 255) can
  // produce.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(bytes.begin(), bytes.end())};
}

TEST(Probe, decodes_measures_and_splits_a_file) {
  TempDir dir;
  write_wav(dir / "a.wav", sine(44100, 2, 5.0), 44100, 2);
  ffmpeg(dir / "a.wav", dir / "a.flac", {});

  const auto [decode_rc, decode_out] = probe(dir, {"decode", dir / "a.flac", dir / "out.wav"});
  EXPECT_EQ(decode_rc, 0);
  EXPECT_EQ(decode_out, "samples 80000\n");
  // 5 s at 16 kHz is 80000 mono samples of 2 bytes each, behind a 44-byte WAV header.
  EXPECT_EQ(fs::file_size(dir / "out.wav"), 44u + 160000u);

  const auto [length_rc, length_out] = probe(dir, {"length", dir / "a.flac"});
  EXPECT_EQ(length_rc, 0);
  EXPECT_EQ(length_out, "samples 80000\nseconds 5.000\n");

  // Target 2 s and window 0 fix the cuts at samples 32000 and 64000, leaving 16000 for the last
  // line.
  const auto [split_rc, split_out] = probe(dir, {"split", dir / "a.flac", "2", "0"});
  EXPECT_EQ(split_rc, 0);
  EXPECT_EQ(split_out, "0 0.0000 2.0000 32000\n1 2.0000 4.0000 32000\n2 4.0000 5.0000 16000\n");

  write_file(dir / "empty.wav", {});
  EXPECT_EQ(probe(dir, {"length", dir / "empty.wav"}).first, 1);
}

}  // namespace
