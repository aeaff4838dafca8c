// The decoder half of the audio shim: conversion to 16 kHz mono, end and error signalling,
// what it refuses at open, and the MP3 length rule.
#include <gtest/gtest.h>

#include <memory>

#include "audio/mavel.h"
#include "fixtures.h"

namespace {

using namespace audio_test;

// Lets unique_ptr close the decoder when a failed ASSERT leaves the test early.
struct DecoderCloser {
  void operator()(mavel_decoder* d) const { mavel_close(d); }
};
using DecoderPtr = std::unique_ptr<mavel_decoder, DecoderCloser>;

// Reads everything; returns the samples and whether the error flag was ever set.
struct ReadAll {
  std::vector<int16_t> samples;
  bool error = false;
};
// Calls mavel_read until it flags an error or returns zero frames. The block size is a parameter
// so that tests can vary how the stream is divided between reads.
ReadAll read_all(mavel_decoder* d, uint64_t block = 4096) {
  ReadAll r;
  std::vector<int16_t> buf(block);
  for (;;) {
    int32_t err = 0;
    const uint64_t n = mavel_read(d, buf.data(), block, &err);
    // Appended before the error check, because a failing read may still deliver the frames it
    // decoded ahead of the damage.
    r.samples.insert(r.samples.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
    if (err != 0) {
      r.error = true;
      return r;
    }
    // Zero frames mean the end of the stream only once the error flag has been ruled out, so this
    // test has to come second.
    if (n == 0) return r;
  }
}

// Covers downsampling from 44.1 and 48 kHz, upsampling from 8 kHz, and stereo as well as mono
// input. The count must be exact: 0.5 s at 8 kHz is 4000 input frames and has to become 8000, so
// samples held back inside a resampler must come out at the end.
TEST(ShimDecoder, converts_every_supported_input_to_exact_16k_frame_counts) {
  TempDir dir;
  const auto stereo44 = dir / "stereo44.wav";
  write_wav(stereo44, sine(44100, 2, 1.0), 44100, 2);
  ffmpeg(stereo44, dir / "tone.flac", {});
  const auto mono48 = dir / "mono48.wav";
  write_wav(mono48, sine(48000, 1, 2.0), 48000);
  const auto mono8 = dir / "mono8.wav";
  write_wav(mono8, sine(8000, 1, 0.5), 8000);
  struct Case {
    fs::path file;
    size_t frames;
  };
  for (const Case& c : {Case{stereo44, 16000}, Case{dir / "tone.flac", 16000}, Case{mono48, 32000},
                        Case{mono8, 8000}}) {
    DecoderPtr d(mavel_open(c.file.c_str()));
    ASSERT_TRUE(d) << c.file;
    const auto r = read_all(d.get(), 1000);
    EXPECT_FALSE(r.error) << c.file;
    EXPECT_EQ(r.samples.size(), c.frames) << c.file;
  }
}

TEST(ShimDecoder, stereo_downmix_is_the_average_of_the_channels) {
  TempDir dir;
  // Left is a tone, right its negation: the mono mix is silence.
  auto samples = sine(16000, 2, 0.5);
  // Samples are interleaved as left, right, so i is a left sample and i + 1 its right partner. The
  // input already has the output rate, which keeps resampling out of the result.
  for (size_t i = 0; i + 1 < samples.size(); i += 2)
    samples[i + 1] = static_cast<int16_t>(-samples[i]);
  write_wav(dir / "cancel.wav", samples, 16000, 2);
  DecoderPtr d(mavel_open((dir / "cancel.wav").c_str()));
  ASSERT_TRUE(d);
  const auto r = read_all(d.get());
  ASSERT_EQ(r.samples.size(), 8000u);
  // One step of deviation is allowed for rounding in the mix. Taking one channel instead of the
  // average would leave the tone and fail here.
  for (const int16_t s : r.samples) ASSERT_LE(std::abs(s), 1);
}

TEST(ShimDecoder, sixteen_khz_mono_wav_passes_through_bit_exact) {
  TempDir dir;
  const auto samples = sine(16000, 1, 1.3);
  write_wav(dir / "a.wav", samples, 16000);
  DecoderPtr d(mavel_open((dir / "a.wav").c_str()));
  ASSERT_TRUE(d);
  // The stream holds about 20800 samples, which is not a multiple of 777, so at least one read
  // comes back partly filled. A sample lost or repeated at a block border would break the equality
  // below.
  const auto r = read_all(d.get(), 777);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.samples, samples);
}

TEST(ShimDecoder, end_of_stream_is_zero_frames_with_the_flag_clear_and_stays_there) {
  TempDir dir;
  write_wav(dir / "a.wav", sine(16000, 1, 0.1), 16000);
  DecoderPtr d(mavel_open((dir / "a.wav").c_str()));
  ASSERT_TRUE(d);
  std::vector<int16_t> buf(5000);
  // Starts at a nonzero value so that the check for 0 proves the call wrote the flag itself.
  int32_t err = 7;
  // 0.1 s is 1600 frames, fewer than the 5000 asked for: a short read is not an error.
  EXPECT_EQ(mavel_read(d.get(), buf.data(), buf.size(), &err), 1600u);
  EXPECT_EQ(err, 0);
  for (int i = 0; i < 3; ++i) {
    err = 7;
    EXPECT_EQ(mavel_read(d.get(), buf.data(), buf.size(), &err), 0u);
    EXPECT_EQ(err, 0);
  }
}

TEST(ShimDecoder, reads_without_an_error_pointer_and_a_null_decoder_gives_nothing) {
  TempDir dir;
  write_wav(dir / "a.wav", sine(16000, 1, 0.1), 16000);
  DecoderPtr d(mavel_open((dir / "a.wav").c_str()));
  ASSERT_TRUE(d);
  std::vector<int16_t> buf(100);
  EXPECT_EQ(mavel_read(d.get(), buf.data(), buf.size(), nullptr), 100u);
  int32_t err = 7;
  EXPECT_EQ(mavel_read(nullptr, buf.data(), buf.size(), &err), 0u);
  EXPECT_EQ(err, 0);
  // Called directly because unique_ptr skips its deleter for a null pointer, so DecoderPtr would
  // not exercise this case.
  mavel_close(nullptr);
}

TEST(ShimDecoder, damaged_file_returns_the_frames_before_the_damage_and_sets_the_flag) {
  TempDir dir;
  write_wav(dir / "a.wav", sine(44100, 1, 3.0), 44100);
  ffmpeg(dir / "a.wav", dir / "a.flac", {});
  auto bytes = read_file(dir / "a.flac");
  // Overwrites 3000 bytes from the middle on, so the FLAC file must be at least 6000 bytes long or
  // the loop runs past the end. The header and roughly the first half of the audio stay intact.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7);
  write_file(dir / "bad.flac", bytes);
  DecoderPtr d(mavel_open((dir / "bad.flac").c_str()));
  ASSERT_TRUE(d);
  const auto r = read_all(d.get(), 16000);
  EXPECT_TRUE(r.error);
  EXPECT_GT(r.samples.size(), 16000u);  // the first second at least survived
  // The undamaged file would give 3 s, or 48000 samples; fewer shows that decoding stopped at the
  // damage instead of filling the gap.
  EXPECT_LT(r.samples.size(), 48000u);
}

TEST(ShimDecoder, refuses_at_open_what_it_does_not_decode) {
  TempDir dir;
  write_wav(dir / "a.wav", sine(44100, 2, 0.5), 44100, 2);
  // The .m4a name makes ffmpeg choose that container; the copy then carries the same bytes under a
  // .wav name, so the extension alone must not decide what is accepted.
  ffmpeg(dir / "a.wav", dir / "m4a-data.m4a", {"-c:a", "aac"});
  fs::copy_file(dir / "m4a-data.m4a", dir / "disguised.wav");
  ffmpeg(dir / "a.wav", dir / "ogg.wav", {"-f", "ogg", "-c:a", "libvorbis"});
  write_file(dir / "garbage.mp3", std::vector<uint8_t>(20000, 0x5a));
  write_file(dir / "text.wav", {'h', 'e', 'l', 'l', 'o', '\n'});
  // Containers that would make the demuxer open further files or URLs.
  const std::string target = (dir / "a.wav").string();
  const std::string playlist =
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + target + "\n#EXT-X-ENDLIST\n";
  write_file(dir / "playlist.wav", {playlist.begin(), playlist.end()});
  const std::string concat = "ffconcat version 1.0\nfile '" + target + "'\n";
  write_file(dir / "list.mp3", {concat.begin(), concat.end()});
  // missing.wav is not created above, so it covers a path that does not exist.
  for (const char* name : {"disguised.wav", "ogg.wav", "garbage.mp3", "text.wav", "missing.wav",
                           "playlist.wav", "list.mp3"}) {
    EXPECT_EQ(mavel_open((dir / name).c_str()), nullptr) << name;
  }
  EXPECT_EQ(mavel_open(nullptr), nullptr);
}

TEST(ShimDecoder, mp3_is_read_to_the_real_end_not_the_length_its_info_header_states) {
  TempDir dir;
  write_wav(dir / "one.wav", sine(44100, 2, 1.0), 44100, 2);
  write_wav(dir / "two.wav", sine(44100, 2, 2.0), 44100, 2);
  ffmpeg(dir / "one.wav", dir / "one.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
  // Turning write_xing off leaves out the Info header, so the appended bytes are plain frames
  // without a second length statement in the middle of the stream.
  ffmpeg(dir / "two.wav", dir / "two.mp3",
         {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
  // The Info header of the first file claims one second; two more seconds of frames follow.
  auto bytes = read_file(dir / "one.mp3");
  const auto tail = read_file(dir / "two.mp3");
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  write_file(dir / "long.mp3", bytes);

  DecoderPtr d(mavel_open((dir / "long.mp3").c_str()));
  ASSERT_TRUE(d);
  const auto r = read_all(d.get());
  EXPECT_FALSE(r.error);
  EXPECT_GE(r.samples.size(), 3u * 16000u);
  // The surplus allowed for encoder delay and padding is under 2000 samples, or 125 ms. Stopping
  // at the stated length would give about 16000 and fail the lower bound.
  EXPECT_LT(r.samples.size(), 3u * 16000u + 2000u);

  // A single file keeps its leading encoder delay out and only gains the trailing padding.
  DecoderPtr one(mavel_open((dir / "one.mp3").c_str()));
  ASSERT_TRUE(one);
  const auto r1 = read_all(one.get());
  EXPECT_GE(r1.samples.size(), 16000u);
  EXPECT_LT(r1.samples.size(), 16000u + 1000u);
}

}  // namespace
