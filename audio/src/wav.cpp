// WAV header and byte form; see audio/wav.h.
#include "audio/wav.h"

#include <fmt/format.h>

#include <cstring>

namespace kelvarn_audio::wav {

// Builds a mono 16-bit PCM WAV in memory: a fixed header followed by the samples. Multi-byte
// values go through the two put functions, which write the low byte first by shifting, so the
// result is little-endian whatever the host's byte order.
void put_u16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xff);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xff);
}

std::array<uint8_t, HEADER_BYTES> header(uint64_t sample_count, uint32_t sample_rate) {
  // Precondition: the byte count plus 36 must fit in 32 bits. to_wav checks the sample count
  // before calling.
  const auto data_bytes = static_cast<uint32_t>(sample_count * 2);
  std::array<uint8_t, HEADER_BYTES> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // Counts what follows the first 8 bytes: 100 samples make 200 data bytes and 236 here.
  put_u32(h.data() + 4, data_bytes + 36);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);
  put_u16(h.data() + 22, 1);
  put_u32(h.data() + 24, sample_rate);
  put_u32(h.data() + 28, sample_rate * 2);
  put_u16(h.data() + 32, 2);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_bytes);
  return h;
}

std::expected<std::vector<uint8_t>, std::string> to_wav(std::span<const int16_t> samples,
                                                        uint32_t sample_rate) {
  if (samples.size() > MAX_SAMPLES) {
    return std::unexpected(fmt::format(
        "PCM 过长（{} 样本），WAV 头 u32 长度字段会溢出——应由上游切片", samples.size()));
  }
  std::vector<uint8_t> out(HEADER_BYTES + samples.size() * 2);
  const auto h = header(samples.size(), sample_rate);
  std::memcpy(out.data(), h.data(), HEADER_BYTES);
  uint8_t* p = out.data() + HEADER_BYTES;
  for (const int16_t s : samples) {
    // The cast keeps the two's complement bits: -2 becomes 0xfffe, stored as fe ff.
    put_u16(p, static_cast<uint16_t>(s));
    p += 2;
  }
  return out;
}

}  // namespace kelvarn_audio::wav
