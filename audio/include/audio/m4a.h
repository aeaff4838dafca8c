// The m4a path: M4A, AAC (ADTS), MP4 and M4B audio (AAC-LC or ALAC, first audio track) decoded
// into a temporary mono 16-bit WAV at the track's own rate, which the ordinary decoder then
// reads. Called by Decoder::open.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "audio/error.h"
#include "support/unique_fd.h"

namespace kelvarn_audio::m4a {

constexpr uint64_t INPUT_LIMIT_BYTES = 2'147'483'648;  // 2 GiB; equal is accepted
constexpr uint64_t PCM_LIMIT_BYTES = 4'294'967'251;    // keeps the WAV size fields in 32 bits
inline constexpr const char* LOG_TARGET = "kelvarn_audio::m4a";

// A temporary file path that is deleted when dropped.
class TempPath {
 public:
  explicit TempPath(std::filesystem::path path) : path_(std::move(path)) {}
  TempPath(TempPath&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempPath& operator=(TempPath&& other) noexcept;
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath() { remove(); }

  const std::filesystem::path& path() const { return path_; }

 private:
  void remove();
  std::filesystem::path path_;
};

struct TempWav {
  TempPath path;
  dessaro_core::UniqueFd file;
};

std::expected<TempWav, AudioError> decode_to_temp_wav(const std::filesystem::path& path,
                                                      std::string_view lower_ext);

// "音频太长：一次最多转写约 {} 小时的录音，请分成几段再转写。" for a track at `sample_rate`.
std::string too_long_message(uint32_t sample_rate);

// Patches the RIFF and data sizes of a header written with both sizes 0.
std::expected<void, AudioError> finalize_wav_header(int fd, uint32_t data_bytes);

}  // namespace kelvarn_audio::m4a
