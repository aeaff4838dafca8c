// Decoder::open, read_samples and the whole-file decoder: messages, the m4a branch by
// extension, and the 3-hour limit.
#include "audio/decode.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"

namespace {

using namespace audio_test;
using namespace kelvarn_audio;

// Counts regular files at any depth, so a subfolder does not count by itself. A folder that was
// never made counts as 0, because the recursive iterator would throw on a missing path.
size_t files_in(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) n += entry.is_regular_file();
  return n;
}

// The same message for known, unknown and absent extensions means that emptiness is settled before
// the extension picks a decoder.
TEST(Decode, empty_file_is_reported_empty_for_every_extension) {
  TempDir dir;
  for (const char* name : {"a.wav", "a.mp3", "a.flac", "a.m4a", "a.aac", "a.mp4", "a.m4b", "a.M4A",
                           "a.txt", "noext"}) {
    write_file(dir / name, {});
    const auto d = decode::Decoder::open(dir / name);
    ASSERT_FALSE(d) << name;
    EXPECT_EQ(d.error().text, "音频为空") << name;
  }
}

// Both decoding paths must report a failed open alike: the text for the user, and the error code
// kept in `cause` for callers that compare it.
TEST(Decode, missing_file_names_the_system_error) {
  TempDir dir;
  for (const char* name : {"gone.wav", "gone.m4a"}) {
    const auto d = decode::Decoder::open(dir / name);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text, "无法读取音频文件: No such file or directory") << name;
    EXPECT_EQ(d.error().cause, std::errc::no_such_file_or_directory);
  }
}

TEST(Decode, path_that_is_not_utf8_is_refused) {
  TempDir dir;
  // The bytes ff and fe never occur in UTF-8. The file behind the name is a valid WAV that exists,
  // so only its path can cause the refusal.
  const fs::path bad = dir.path() / std::string("t\xff\xfe.wav");
  write_wav(bad, sine(16000, 1, 0.1), 16000);
  const auto d = decode::Decoder::open(bad);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text, "音频路径含非法字符（需 UTF-8）");
}

TEST(Decode, m4a_extension_in_any_case_takes_the_m4a_path_and_wav_named_m4a_data_does_not) {
  TempDir dir;
  write_wav(dir / "src.wav", sine(44100, 2, 0.5), 44100, 2);
  ffmpeg(dir / "src.wav", dir / "tone.M4A", {"-c:a", "aac"});
  // Both names hold the same AAC bytes, so a different outcome can come only from the extension.
  fs::copy_file(dir / "tone.M4A", dir / "tone.wav");
  const fs::path tmp = dir / "tmp";
  {
    auto d = decode::Decoder::open(dir / "tone.M4A");
    ASSERT_TRUE(d) << d.error().text;
    ASSERT_TRUE(d->temp_wav());
    EXPECT_TRUE(fs::exists(*d->temp_wav()));
    std::vector<int16_t> buf(16000);
    // Half a second at 16 kHz is 8000 samples; the bound of 7000 leaves room for what the codec
    // adds or trims at the edges.
    EXPECT_GT(*d->read_samples(buf), 7000u);
    // Moving the decoder keeps the file alive with the new owner.
    decode::Decoder moved = std::move(*d);
    // The moved-from decoder is still in scope here, and both are destroyed at the closing brace,
    // so ownership of the file must have passed to `moved` alone.
    EXPECT_EQ(files_in(tmp), 1u);
  }
  EXPECT_EQ(files_in(tmp), 0u) << "the temporary WAV outlived its decoder";

  const auto wrong = decode::Decoder::open(dir / "tone.wav");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(
      wrong.error().text,
      "这段音频读不出来（支持 wav / mp3 / flac / m4a / aac），请换成 wav 或重新导出 mp3 再试。");
}

TEST(Decode, read_samples_with_an_empty_buffer_reads_nothing) {
  TempDir dir;
  const auto samples = sine(16000, 1, 0.2);
  write_wav(dir / "a.wav", samples, 16000);
  auto d = decode::Decoder::open(dir / "a.wav");
  ASSERT_TRUE(d);
  // A zero count also marks the end of the audio, so this call must neither fail nor use anything
  // up: the next read still starts at the first sample.
  EXPECT_EQ(*d->read_samples({}), 0u);
  // The ten spare places show that the last read returns a short count, 3200 of 3210, and that the
  // read after it returns 0 and no error.
  std::vector<int16_t> buf(samples.size() + 10);
  ASSERT_EQ(*d->read_samples(buf), samples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), buf.begin()));
  EXPECT_EQ(*d->read_samples(buf), 0u);
}

TEST(Decode, read_error_mid_file_has_the_damaged_file_message) {
  TempDir dir;
  write_wav(dir / "a.wav", sine(44100, 1, 3.0), 44100);
  ffmpeg(dir / "a.wav", dir / "a.flac", {});
  auto bytes = read_file(dir / "a.flac");
  // The front half keeps the FLAC header, so opening succeeds and the damage shows only while
  // reading.
  bytes.resize(bytes.size() / 2);
  write_file(dir / "cut.flac", bytes);
  auto d = decode::Decoder::open(dir / "cut.flac");
  ASSERT_TRUE(d);
  std::vector<int16_t> buf(16000);
  std::string error;
  // The undamaged three seconds would take three reads of 16000 samples. The cap of ten ends the
  // loop even if reads return 0 forever and no error comes.
  for (int i = 0; i < 10 && error.empty(); ++i) {
    const auto n = d->read_samples(buf);
    if (!n) error = n.error();
  }
  EXPECT_EQ(error, "音频读到一半出错（文件可能损坏或不完整），请重新导出再试。");

  // The whole-file decoder gives up the samples it already has, unlike the m4a path, which keeps
  // the part before the damage.
  const auto whole = decode::decode_file_to_wav16k(dir / "cut.flac");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().text, "音频读到一半出错（文件可能损坏或不完整），请重新导出再试。");
}

TEST(Decode, whole_file_becomes_a_16k_mono_wav) {
  TempDir dir;
  const auto samples = sine(16000, 1, 1.5);
  write_wav(dir / "a.wav", samples, 16000);
  const auto wav = decode::decode_file_to_wav16k(dir / "a.wav");
  ASSERT_TRUE(wav);
  // The source is already 16 kHz mono, so the result must equal our writer's output byte for byte,
  // with no trace of resampling.
  EXPECT_EQ(*wav, *wav::to_wav(samples, 16000));

  write_wav(dir / "b.wav", sine(44100, 2, 1.0), 44100, 2);
  const auto b = decode::decode_file_to_wav16k(dir / "b.wav");
  ASSERT_TRUE(b);
  // One second becomes 16000 mono samples of two bytes after the 44-byte header, although the
  // source had 44100 stereo frames.
  ASSERT_EQ(b->size(), 44u + 32000u);
  const auto header = wav::header(16000, 16000);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), b->begin()));
}

// A header may claim anything; a claim the bytes cannot hold makes the file unreadable at once,
// instead of what it would cost to believe: a 45-byte file claiming 1,040,187,776 Hz built a
// resampler of seconds and hundreds of megabytes, a chunk claiming 2 GB allocated 2 GB.
TEST(Decode, header_claims_beyond_the_bytes_are_unreadable) {
  TempDir dir;
  const auto plain = *wav::to_wav(std::vector<int16_t>(8, 100), 16000);
  for (const uint32_t rate : {1040187776u, 768001u}) {
    auto bytes = plain;
    // Offset 24 holds the sample rate and 28 the bytes per second. Both are changed together, two
    // bytes per mono frame, so the header agrees with itself and only the rate is implausible.
    wav::put_u32(bytes.data() + 24, rate);
    wav::put_u32(bytes.data() + 28, rate * 2);
    write_file(dir / "claim.wav", bytes);
    const auto decoded = decode::decode_file_to_wav16k(dir / "claim.wav");
    ASSERT_FALSE(decoded) << rate;
    EXPECT_EQ(decoded.error().text, decode::MSG_UNREADABLE) << rate;
  }
  // A LIST chunk before the samples that claims 2 GB; the same chunk with its true size reads.
  for (const uint32_t claim : {0x8000001au, 4u}) {
    // The first 36 bytes are the RIFF header and the format chunk, so the LIST chunk lands just
    // before the data chunk, with its size field at offset 40.
    std::vector<uint8_t> bytes(plain.begin(), plain.begin() + 36);
    const uint8_t list[] = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'I', 'N', 'F', 'O'};
    bytes.insert(bytes.end(), std::begin(list), std::end(list));
    wav::put_u32(bytes.data() + 40, claim);
    bytes.insert(bytes.end(), plain.begin() + 36, plain.end());
    // The RIFF size leaves out its own first 8 bytes: 60 bytes plus the 12 inserted give 72, so 64
    // is stored. That leaves the LIST size as the one false claim.
    wav::put_u32(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 8));
    write_file(dir / "list.wav", bytes);
    const auto decoded = decode::decode_file_to_wav16k(dir / "list.wav");
    EXPECT_EQ(decoded.has_value(), claim == 4u) << claim;
  }
}

// A header without samples is not an empty file, so the message differs from the one for zero
// bytes.
TEST(Decode, whole_file_with_no_samples_has_no_data) {
  TempDir dir;
  write_wav(dir / "none.wav", {}, 16000);
  const auto wav = decode::decode_file_to_wav16k(dir / "none.wav");
  ASSERT_FALSE(wav);
  EXPECT_EQ(wav.error().text, "音频解码后无数据");
}

// A source of `total` samples counting up, for the limit's edge.
class CountingSource : public decode::SampleSource {
 public:
  explicit CountingSource(uint64_t total) : total_(total) {}
  std::expected<size_t, std::string> read_samples(std::span<int16_t> buf) override {
    // The minimum is taken in 64 bits before narrowing. `at_` never passes `total_`, so the
    // subtraction cannot wrap, and at the end it yields 0.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), total_ - at_));
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<int16_t>(at_ + i);
    at_ += n;
    return n;
  }

 private:
  uint64_t total_;
  uint64_t at_ = 0;
};

TEST(Decode, whole_file_limit_accepts_exactly_the_limit_and_refuses_one_more) {
  // Three hours come to 172,800,000 samples. The calls below pass a small limit instead, which
  // tests the same edge without that much data.
  EXPECT_EQ(decode::WHOLE_FILE_LIMIT_SAMPLES, 3ull * 3600 * 16000);
  const uint64_t limit = 40'001;  // not a multiple of the read block
  CountingSource exact(limit);
  const auto ok = decode::read_all_to_wav16k(exact, limit);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 44 + 2 * limit);
  // Index 40000 is the last sample, and its low byte is 0x40. Finding it at offset 80044 shows
  // that the partial block at the end was neither dropped nor misplaced.
  EXPECT_EQ((*ok)[44 + 2 * 40'000], static_cast<uint8_t>(40'000 & 0xff));

  CountingSource over(limit + 1);
  const auto too_long = decode::read_all_to_wav16k(over, limit);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text, "音频过长（超 3 小时），本机不解码");
}

}  // namespace
