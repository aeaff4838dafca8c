// The WAV writer: header fields, sample bytes and the size limit.
#include "audio/wav.h"

#include <gtest/gtest.h>

namespace {

using namespace kelvarn_audio;

uint32_t u32_at(const uint8_t* p) {
  // The top byte is widened to unsigned before the shift: as a signed int, a value of 0x80 or more
  // would run into the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// For 16-bit mono the data size is twice the sample count, the RIFF size is that plus 36, and the
// byte rate is twice the sample rate. Seven samples at 44100 Hz give 14, 50 and 88200. The
// MAX_SAMPLES case shows that both sizes still fit in 32 bits at the limit.
TEST(Wav, header_fields_for_sample_counts_and_rates) {
  struct Case {
    uint64_t samples;
    uint32_t rate;
    uint32_t riff_size;
    uint32_t byte_rate;
    uint32_t data_size;
  };
  for (const Case& c : {Case{0, 16000, 36, 32000, 0}, Case{16000, 16000, 32036, 32000, 32000},
                        Case{7, 44100, 50, 88200, 14},
                        Case{wav::MAX_SAMPLES, 48000, 4'294'967'286u, 96000, 4'294'967'250u}}) {
    const auto h = wav::header(c.samples, c.rate);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    EXPECT_EQ(u32_at(&h[4]), c.riff_size) << c.samples;
    EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
    // A 16-byte format chunk, then format 1 (PCM) and one channel.
    EXPECT_EQ(u32_at(&h[16]), 16u);
    EXPECT_EQ(u16_at(&h[20]), 1u);
    EXPECT_EQ(u16_at(&h[22]), 1u);
    EXPECT_EQ(u32_at(&h[24]), c.rate);
    EXPECT_EQ(u32_at(&h[28]), c.byte_rate);
    // Bytes per frame, followed by bits per sample.
    EXPECT_EQ(u16_at(&h[32]), 2u);
    EXPECT_EQ(u16_at(&h[34]), 16u);
    EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
    EXPECT_EQ(u32_at(&h[40]), c.data_size) << c.samples;
  }
}

TEST(Wav, to_wav_is_the_header_then_little_endian_samples) {
  // Covers both ends of the int16 range and a negative value; 0x1234 has two different bytes, so a
  // swapped byte order would show as 12 34.
  const std::vector<int16_t> samples = {-2, 0, 1, 32767, -32768, 0x1234};
  const auto bytes = wav::to_wav(samples, 16000);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 44u + 12u);
  const auto h = wav::header(samples.size(), 16000);
  EXPECT_TRUE(std::equal(h.begin(), h.end(), bytes->begin()));
  const std::vector<uint8_t> data(bytes->begin() + 44, bytes->end());
  EXPECT_EQ(data,
            (std::vector<uint8_t>{0xFE, 0xFF, 0, 0, 1, 0, 0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12}));

  const auto second = wav::to_wav(std::vector<int16_t>(16000, 5), 16000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 32044u);
  EXPECT_EQ(u32_at(second->data() + 4), 32036u);
  EXPECT_EQ(u32_at(second->data() + 40), 32000u);
}

TEST(Wav, to_wav_refuses_more_samples_than_the_size_fields_hold) {
  // The size check comes before any sample is touched, so a view longer than its storage is
  // enough to reach it without allocating gigabytes.
  const std::vector<int16_t> small(8);
  // Only the size of this view may be used, because just 8 samples stand behind it.
  const std::span<const int16_t> huge(small.data(), wav::MAX_SAMPLES + 1);
  const auto r = wav::to_wav(huge, 16000);
  ASSERT_FALSE(r);
  // The number is MAX_SAMPLES + 1, so this text has to follow if the limit changes.
  EXPECT_EQ(r.error(), "PCM 过长（2147483626 样本），WAV 头 u32 长度字段会溢出——应由上游切片");
}

}  // namespace
