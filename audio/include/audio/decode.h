// Decoding of a user's audio file to 16 kHz mono signed 16-bit samples: the Decoder handle (its
// SampleSource reading interface), the emptiness check, and the whole-file decoder. M4A, AAC,
// MP4 and M4B files go through the m4a path first. Used by the splitter, the player's checks
// and the speech-recognition features (before diarization).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/error.h"
#include "audio/m4a.h"

struct mavel_decoder;

namespace kelvarn_audio::decode {

constexpr uint32_t OUTPUT_RATE = 16000;
constexpr uint64_t WHOLE_FILE_LIMIT_SAMPLES = 172'800'000;  // 3 hours at 16 kHz

inline constexpr const char* MSG_EMPTY = "音频为空";
inline constexpr const char* MSG_BAD_PATH = "音频路径含非法字符（需 UTF-8）";
inline constexpr const char* MSG_UNREADABLE =
    "这段音频读不出来（支持 wav / mp3 / flac / m4a / aac），请换成 wav 或重新导出 mp3 再试。";
inline constexpr const char* MSG_READ_FAILED =
    "音频读到一半出错（文件可能损坏或不完整），请重新导出再试。";
inline constexpr const char* MSG_NO_DATA = "音频解码后无数据";
// Followed by the loader's message: the decoding or output library could not be opened (no
// descriptor or memory left at that moment); the next open tries again.
inline constexpr const char* MSG_NO_LIBRARY = "音频库暂时无法加载";

// Something that hands out 16 kHz mono samples block by block.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Fills `buf`; returns the count written (0 at the end of the stream) or an error text.
  virtual std::expected<size_t, std::string> read_samples(std::span<int16_t> buf) = 0;
};

class Decoder final : public SampleSource {
 public:
  static std::expected<Decoder, AudioError> open(const std::filesystem::path& path);

  Decoder(Decoder&& other) noexcept;
  Decoder& operator=(Decoder&& other) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() override;  // closes the handle, then deletes the temporary WAV if any

  std::expected<size_t, std::string> read_samples(std::span<int16_t> buf) override;

  // Path of the temporary WAV of the m4a path, if this decoder has one.
  std::optional<std::filesystem::path> temp_wav() const;

 private:
  Decoder(mavel_decoder* handle, std::optional<m4a::TempPath> temp)
      : handle_(handle), temp_wav_(std::move(temp)) {}
  void release();

  mavel_decoder* handle_ = nullptr;
  std::optional<m4a::TempPath> temp_wav_;
};

// "无法读取音频文件: {}" when the metadata cannot be read, "音频为空" for a 0-byte file.
// The error of an open whose library could not be opened, `why` being the loader's message.
AudioError library_missing(const std::string& why);

std::expected<void, AudioError> ensure_nonempty(const std::filesystem::path& path);

// The path as a NUL-terminated UTF-8 string, or "音频路径含非法字符（需 UTF-8）".
std::expected<std::string, AudioError> utf8_path(const std::filesystem::path& path);

// The whole file as an in-memory 16 kHz mono WAV; at most 3 hours of audio.
std::expected<std::vector<uint8_t>, AudioError> decode_file_to_wav16k(
    const std::filesystem::path& path);

// The loop behind decode_file_to_wav16k, over any source and with the sample limit given.
std::expected<std::vector<uint8_t>, AudioError> read_all_to_wav16k(SampleSource& source,
                                                                   uint64_t limit_samples);

}  // namespace kelvarn_audio::decode
