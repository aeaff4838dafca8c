// The m4a path: temporary mono WAV at the track's rate, codec and container checks with their
// messages and log lines, truncated files, limits, and the private temporary folder.
#include "audio/m4a.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cmath>
#include <numbers>
#include <span>

#include "audio/decode.h"
#include "fixtures.h"

namespace {

using namespace audio_test;
using namespace kelvarn_audio;

// Captures what the m4a path logs while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    spdlog::drop(m4a::LOG_TARGET);
    auto logger = std::make_shared<spdlog::logger>(m4a::LOG_TARGET, sink_);
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("%l %v");
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(m4a::LOG_TARGET); }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (auto& line : sink_->last_formatted()) {
      if (line.rfind("warning ", 0) == 0)
        out.push_back(line.substr(8, line.find_last_not_of('\n') - 7));
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

fs::path private_dir(const TempDir& dir) {
  return dir / "tmp" / ("orvalis-" + std::to_string(::geteuid()));
}

size_t entries(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::vector<int16_t> wav_samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out((bytes.size() - 44) / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}

// What a stretch of decoded samples holds: its loudness and how often it crosses zero, so a tone
// is told from silence and from a tone of another pitch.
struct Stretch {
  double rms = 0;
  double crossings_per_second = 0;
  int peak = 0;
};

Stretch measure(std::span<const int16_t> s, size_t from, size_t to, uint32_t rate) {
  Stretch out;
  double sum = 0;
  size_t crossings = 0;
  for (size_t i = from; i < to; ++i) {
    sum += double(s[i]) * s[i];
    out.peak = std::max(out.peak, std::abs(int(s[i])));
    if (i > from && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  }
  out.rms = std::sqrt(sum / double(to - from));
  out.crossings_per_second = double(crossings) * rate / double(to - from);
  return out;
}

// The 440 Hz tone of `sine` at its default amplitude: RMS 12000/√2 and 880 zero crossings a
// second, within what lossy coding changes.
void expect_the_tone(const Stretch& t, const std::string& what) {
  EXPECT_NEAR(t.rms, 12000.0 / std::sqrt(2.0), 1200.0) << what;
  EXPECT_NEAR(t.crossings_per_second, 880.0, 30.0) << what;
}

TEST(M4a, stereo_aac_becomes_a_private_mono_wav_at_the_track_rate) {
  TempDir dir;
  // The first half's right channel is the left one turned over, the second half's the same as the
  // left: the mono mix is silent, then the tone, which a copy of one channel or silence fails.
  auto samples = sine(44100, 2, 1.0);
  for (size_t i = 0; i + 1 < samples.size(); i += 2)
    samples[i + 1] = static_cast<int16_t>(i < samples.size() / 2 ? -samples[i] : samples[i]);
  write_wav(dir / "src.wav", samples, 44100, 2);
  ffmpeg(dir / "src.wav", dir / "tone.m4a", {"-c:a", "aac", "-b:a", "192k"});

  auto wav = m4a::decode_to_temp_wav(dir / "tone.m4a", "m4a");
  ASSERT_TRUE(wav) << wav.error().text;
  const fs::path path = wav->path.path();
  EXPECT_EQ(path.parent_path(), private_dir(dir));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto bytes = read_file(path);
  const uint64_t n = (bytes.size() - 44) / 2;
  EXPECT_NEAR(static_cast<double>(n), 44100.0, 2048.0);
  const auto header = wav::header(n, 44100);  // sizes were patched after streaming
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
  // Left and right cancel in the first half's mix, only coding noise remains; the second half is
  // the tone. Each stretch keeps clear of the edges and the change, where the codec smears.
  const auto mono = wav_samples(bytes);
  ASSERT_GE(mono.size(), 42000u);
  EXPECT_LT(measure(mono, 2048, 20000, 44100).peak, 1200) << "the cancelling half";
  expect_the_tone(measure(mono, 24100, 42000, 44100), "the matching half");

  wav->file.reset();
  { m4a::TempWav dropped = std::move(*wav); }
  EXPECT_FALSE(fs::exists(path));
}

TEST(M4a, alac_downmix_sums_channels_and_truncates_toward_zero) {
  TempDir dir;
  // Pairs whose averages need truncation in both directions.
  const std::vector<int16_t> pattern = {3,    -4,   -3,    4,     100,    101,
                                        -100, -101, 32767, 32767, -32768, -32767};
  std::vector<int16_t> samples;
  for (int r = 0; r < 4000; ++r) samples.insert(samples.end(), pattern.begin(), pattern.end());
  write_wav(dir / "src.wav", samples, 48000, 2);
  ffmpeg(dir / "src.wav", dir / "lossless.m4a", {"-c:a", "alac"});

  auto wav = m4a::decode_to_temp_wav(dir / "lossless.m4a", "m4a");
  ASSERT_TRUE(wav) << wav.error().text;
  const auto bytes = read_file(wav->path.path());
  const auto mono = wav_samples(bytes);
  ASSERT_EQ(mono.size(), samples.size() / 2);
  EXPECT_EQ(bytes[24] | bytes[25] << 8 | bytes[26] << 16, 48000);
  for (size_t i = 0; i < mono.size(); ++i) {
    const int expected = (samples[2 * i] + samples[2 * i + 1]) / 2;
    ASSERT_EQ(mono[i], expected) << "frame " << i;
  }
}

TEST(M4a, adts_aac_and_m4b_are_read_and_decode_to_16k) {
  TempDir dir;
  write_wav(dir / "src.wav", sine(22050, 1, 1.0), 22050);
  ffmpeg(dir / "src.wav", dir / "tone.aac", {"-c:a", "aac", "-f", "adts"});
  ffmpeg(dir / "src.wav", dir / "book.m4b", {"-c:a", "aac", "-f", "mp4"});
  for (const char* name : {"tone.aac", "book.m4b"}) {
    auto d = decode::Decoder::open(dir / name);
    ASSERT_TRUE(d) << name << ": " << d.error().text;
    std::vector<int16_t> buf(40000);
    const auto n = d->read_samples(buf);
    ASSERT_TRUE(n);
    // ADTS carries no edit list, so its encoder priming and padding stay in.
    EXPECT_NEAR(static_cast<double>(*n), 16000.0, 2200.0) << name;
    ASSERT_GE(*n, 14000u) << name;
    expect_the_tone(measure(buf, 3000, 13000, 16000), name);
  }
  EXPECT_EQ(entries(private_dir(dir)), 0u);
}

// An ADTS stream whose rate changes midway is kept whole: the part at the other rate is resampled
// to the file's, so every later time of the transcript stays where it was said.
TEST(M4a, a_rate_change_midway_resamples_the_rest) {
  TempDir dir;
  // One second at 16 kHz, then two seconds of a 1 kHz tone at 48 kHz.
  write_wav(dir / "a.wav", sine(16000, 1, 1.0), 16000);
  std::vector<int16_t> tone(96000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] =
        static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 48000.0));
  write_wav(dir / "b.wav", tone, 48000);
  ffmpeg(dir / "a.wav", dir / "a.aac", {"-c:a", "aac", "-f", "adts"});
  ffmpeg(dir / "b.wav", dir / "b.aac", {"-c:a", "aac", "-f", "adts"});
  auto both = read_file(dir / "a.aac");
  const auto second = read_file(dir / "b.aac");
  both.insert(both.end(), second.begin(), second.end());
  write_file(dir / "both.aac", both);
  auto wav = m4a::decode_to_temp_wav(dir / "both.aac", "aac");
  ASSERT_TRUE(wav) << wav.error().text;
  const auto bytes = read_file(wav->path.path());
  EXPECT_EQ(bytes[24] | bytes[25] << 8 | bytes[26] << 16, 16000);
  const auto samples = wav_samples(bytes);
  // Three seconds at 16 kHz, with the encoders' priming and padding.
  ASSERT_NEAR(static_cast<double>(samples.size()), 48000.0, 4000.0);
  // The resampled part keeps its pitch: a 1 kHz tone crosses zero about 2000 times a second.
  const size_t from = samples.size() - 24000, to = samples.size() - 8000;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  EXPECT_NEAR(crossings, 2000, 60);
}

TEST(M4a, refusals_have_their_messages_and_warnings_and_leave_no_file) {
  TempDir dir;
  write_wav(dir / "src.wav", sine(44100, 2, 0.5), 44100, 2);
  ffmpeg(dir / "src.wav", dir / "mp3data.m4a", {"-c:a", "libmp3lame", "-f", "mp3"});
  ffmpeg(dir / "src.wav", dir / "main.m4a", {"-c:a", "aac", "-profile:a", "aac_main"});
  ffmpeg(dir / "src.wav", dir / "mp3track.mp4", {"-c:a", "libmp3lame", "-f", "mp4"});
  ASSERT_EQ(
      run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "testsrc=size=64x64:rate=5:duration=1", "-c:v", "mpeg4", (dir / "video.mp4").string()}),
      0);
  write_file(dir / "garbage.aac", std::vector<uint8_t>(5000, 0x33));
  struct Case {
    const char* file;
    std::string message;
    std::string warning_prefix;  // empty: nothing logged
  };
  const std::string probe = "这段 m4a / aac 音频读不出来，请重新导出或换成 wav 再试。";
  const std::string codec =
      "这段 m4a 用的编码本机解不了（只支持 AAC-LC / ALAC），请导出成 wav 或 mp3 再试。";
  const std::vector<Case> cases = {
      {"mp3data.m4a", probe, "m4a/aac 容器识别失败: "},
      {"garbage.aac", probe, "m4a/aac 容器识别失败: "},
      {"main.m4a", codec, "m4a 编码不支持: "},
      {"mp3track.mp4", codec, "m4a 编码不支持: "},
      {"video.mp4", "文件内未找到音频轨", ""},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const auto d = decode::Decoder::open(dir / c.file);
    ASSERT_FALSE(d) << c.file;
    EXPECT_EQ(d.error().text, c.message) << c.file;
    const auto warnings = log.warnings();
    if (c.warning_prefix.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.file;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << c.file;
      EXPECT_EQ(warnings[0].rfind(c.warning_prefix, 0), 0u) << c.file << ": " << warnings[0];
    }
    EXPECT_EQ(entries(private_dir(dir)), 0u) << c.file;
  }
}

TEST(M4a, truncated_file_keeps_the_audio_before_the_damage_with_one_warning) {
  TempDir dir;
  write_wav(dir / "src.wav", sine(44100, 1, 4.0), 44100);
  ffmpeg(dir / "src.wav", dir / "full.m4a", {"-c:a", "aac", "-movflags", "+faststart"});
  auto bytes = read_file(dir / "full.m4a");
  bytes.resize(bytes.size() / 2);
  write_file(dir / "cut.m4a", bytes);

  LogCapture log;
  auto wav = m4a::decode_to_temp_wav(dir / "cut.m4a", "m4a");
  ASSERT_TRUE(wav) << wav.error().text;
  const double seconds = static_cast<double>(fs::file_size(wav->path.path()) - 44) / 2 / 44100;
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, 3.0);
  const auto warnings = log.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("m4a 解码中途出错，保留有效前缀: ", 0), 0u) << warnings[0];
}

TEST(M4a, input_size_limit_refuses_above_two_gib_and_accepts_exactly_two_gib) {
  TempDir dir;
  for (const uint64_t size : {m4a::INPUT_LIMIT_BYTES, m4a::INPUT_LIMIT_BYTES + 1}) {
    const fs::path path = dir / "sparse.m4a";
    { std::ofstream touch(path); }
    fs::resize_file(path, size);  // sparse: costs no disk
    const auto r = m4a::decode_to_temp_wav(path, "m4a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, size > m4a::INPUT_LIMIT_BYTES
                                  ? "音频文件过大（>2 GB），本机不解码"
                                  : "这段 m4a / aac 音频读不出来，请重新导出或换成 wav 再试。");
  }
}

TEST(M4a, too_long_message_hour_counts) {
  struct Case {
    uint32_t rate;
    uint64_t hours;
  };
  for (const Case& c :
       {Case{0, 596'523}, Case{1, 596'523}, Case{16000, 37}, Case{44100, 13}, Case{48000, 12},
        Case{2'147'483'625, 0}, Case{2'147'483'626, 0}, Case{UINT32_MAX, 0}}) {
    EXPECT_EQ(m4a::too_long_message(c.rate), "音频太长：一次最多转写约 " + std::to_string(c.hours) +
                                                 " 小时的录音，请分成几段再转写。")
        << c.rate;
  }
}

TEST(M4a, finalize_patches_both_sizes_and_reports_a_failed_seek) {
  TempDir dir;
  const fs::path path = dir / "h.wav";
  auto header = wav::header(0, 22050);
  wav::put_u32(header.data() + 4, 0);
  write_file(path, {header.begin(), header.end()});
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(m4a::finalize_wav_header(fd, 2 * 1234));
  ::close(fd);
  const auto bytes = read_file(path);
  const auto want = wav::header(1234, 22050);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin()));

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const auto failed = m4a::finalize_wav_header(pipe_fds[1], 10);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "seek RIFF size 失败");
}

TEST(M4a, private_folder_that_is_a_link_is_refused) {
  TempDir dir;
  write_wav(dir / "src.wav", sine(44100, 1, 0.3), 44100);
  ffmpeg(dir / "src.wav", dir / "tone.m4a", {"-c:a", "aac"});
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", private_dir(dir));
  const auto r = m4a::decode_to_temp_wav(dir / "tone.m4a", "m4a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "建音频解码临时文件失败");
  EXPECT_EQ(entries(dir / "elsewhere"), 0u);
}

TEST(M4a, private_folder_with_loose_permissions_is_tightened) {
  TempDir dir;
  write_wav(dir / "src.wav", sine(44100, 1, 0.3), 44100);
  ffmpeg(dir / "src.wav", dir / "tone.m4a", {"-c:a", "aac"});
  fs::create_directories(private_dir(dir));
  fs::permissions(private_dir(dir), fs::perms::all);
  const auto r = m4a::decode_to_temp_wav(dir / "tone.m4a", "m4a");
  ASSERT_TRUE(r) << r.error().text;
  struct stat st {};
  ASSERT_EQ(::lstat(private_dir(dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
