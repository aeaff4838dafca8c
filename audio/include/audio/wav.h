// The one WAV form used for speech audio: a 44-byte PCM header for mono signed 16-bit
// little-endian samples, then the data. Used by the decoder, the m4a path and the transcription
// requests, which upload each segment as WAV bytes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kelvarn_audio::wav {

constexpr size_t HEADER_BYTES = 44;
// Most samples whose WAV (header included) still fits the 32-bit size fields.
constexpr uint64_t MAX_SAMPLES = 2'147'483'625;

// Header for `sample_count` mono 16-bit samples at `sample_rate` (sizes in 32-bit arithmetic).
std::array<uint8_t, HEADER_BYTES> header(uint64_t sample_count, uint32_t sample_rate);

// Header followed by the samples as little-endian bytes. More than MAX_SAMPLES is a caller's
// programming error and yields the internal message instead of output.
std::expected<std::vector<uint8_t>, std::string> to_wav(std::span<const int16_t> samples,
                                                        uint32_t sample_rate);

// Writes a little-endian u16/u32 at `at` (used to patch streamed headers too).
void put_u16(uint8_t* at, uint16_t value);
void put_u32(uint8_t* at, uint32_t value);

}  // namespace kelvarn_audio::wav
