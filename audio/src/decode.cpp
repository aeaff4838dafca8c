// Decoder handle, emptiness check and whole-file decoding; see audio/decode.h.
#include "audio/decode.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "audio/mavel.h"
#include "audio/wav.h"
#include "lazy.h"
#include "support/text.h"

namespace kelvarn_audio::decode {
namespace {

// Turns an audio file into 16 kHz mono 16-bit samples, block by block or as one in-memory WAV.
// Decoder::open first settles the source, a temporary WAV for the m4a extensions and the file
// itself otherwise, then gets the handle that read_samples pulls from. The Decoder owns both the
// handle and the temporary file, and gives them up together on a move or a release.
// read_all_to_wav16k drains a source until it returns 0 and writes the header last, when the
// sample count is known.
constexpr size_t READ_BLOCK = 16000;
constexpr std::array<std::string_view, 4> M4A_EXTENSIONS = {"m4a", "aac", "mp4", "m4b"};

// The extension, ASCII-lower-cased, when it exists and is valid UTF-8.
std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  // "Song.M4A" gives ".M4A" here and "m4a" in the end. A name ending in a bare dot gives nothing,
  // and so does ".m4a" alone, which the standard library treats as a stem.
  std::string ext = path.extension().native();
  if (ext.empty()) return std::nullopt;
  ext.erase(0, 1);  // the dot
  if (ext.empty() || !dessaro_core::text::valid_utf8(ext)) return std::nullopt;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

AudioError library_missing(const std::string& why) {
  return AudioError{fmt::format("{}: {}", MSG_NO_LIBRARY, why), {}};
}

std::expected<void, AudioError> ensure_nonempty(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // errno is captured before the message is formatted, as later calls may overwrite it.
    const std::error_code ec(errno, std::generic_category());
    return std::unexpected(AudioError{fmt::format("无法读取音频文件: {}", ec.message()), ec});
  }
  if (st.st_size == 0) return std::unexpected(AudioError{MSG_EMPTY, {}});
  return {};
}

std::expected<std::string, AudioError> utf8_path(const std::filesystem::path& path) {
  const std::string& s = path.native();
  // A NUL inside the path would cut the C string short, so a different file from the one named
  // would be opened.
  if (s.find('\0') != std::string::npos || !dessaro_core::text::valid_utf8(s)) {
    return std::unexpected(AudioError{MSG_BAD_PATH, {}});
  }
  return s;
}

std::expected<Decoder, AudioError> Decoder::open(const std::filesystem::path& path) {
  // This comes before either branch because both the m4a path and mavel_open work through FFmpeg.
  if (auto ok = audio::ff_lazy::open(); !ok) return std::unexpected(library_missing(ok.error()));
  std::optional<m4a::TempPath> temp;
  std::filesystem::path source = path;
  const auto ext = lower_extension(path);
  if (ext && std::find(M4A_EXTENSIONS.begin(), M4A_EXTENSIONS.end(), std::string_view(*ext)) !=
                 M4A_EXTENSIONS.end()) {
    auto wav = m4a::decode_to_temp_wav(path, *ext);
    if (!wav) return std::unexpected(wav.error());
    wav->file.reset();
    // The path is copied before the next line moves the TempPath, which leaves its own path empty.
    source = wav->path.path();
    temp.emplace(std::move(wav->path));
  } else if (auto ok = ensure_nonempty(path); !ok) {
    return std::unexpected(ok.error());
  }
  const auto text = utf8_path(source);
  if (!text) return std::unexpected(text.error());
  mavel_decoder* handle = mavel_open(text->c_str());
  if (!handle) return std::unexpected(AudioError{MSG_UNREADABLE, {}});  // temp deleted here
  return Decoder(handle, std::move(temp));
}

Decoder::Decoder(Decoder&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), temp_wav_(std::move(other.temp_wav_)) {
  // A moved-from optional still holds a value, so without the reset the old decoder's temp_wav()
  // would return an empty path instead of none.
  other.temp_wav_.reset();
}

Decoder& Decoder::operator=(Decoder&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
    temp_wav_ = std::move(other.temp_wav_);
    other.temp_wav_.reset();
  }
  return *this;
}

Decoder::~Decoder() { release(); }

void Decoder::release() {
  mavel_close(handle_);
  handle_ = nullptr;
  temp_wav_.reset();  // the file goes only after the handle that reads it
}

std::optional<std::filesystem::path> Decoder::temp_wav() const {
  if (!temp_wav_) return std::nullopt;
  return temp_wav_->path();
}

std::expected<size_t, std::string> Decoder::read_samples(std::span<int16_t> buf) {
  if (buf.empty()) return 0;
  int32_t error = 0;
  const uint64_t n = mavel_read(handle_, buf.data(), buf.size(), &error);
  if (error != 0) return std::unexpected(std::string(MSG_READ_FAILED));
  return static_cast<size_t>(n);
}

std::expected<std::vector<uint8_t>, AudioError> read_all_to_wav16k(SampleSource& source,
                                                                   uint64_t limit_samples) {
  std::vector<uint8_t> out(wav::HEADER_BYTES, 0);
  std::vector<int16_t> block(READ_BLOCK);
  uint64_t total = 0;
  for (;;) {
    const auto n = source.read_samples(block);
    if (!n) return std::unexpected(AudioError{MSG_READ_FAILED, {}});
    if (*n == 0) {
      if (total == 0) return std::unexpected(AudioError{MSG_NO_DATA, {}});
      break;
    }
    total += *n;
    // The check runs before the block is appended, so the output never grows past the limit. A
    // total equal to the limit passes: 3 hours is 3 * 3600 * 16000 = 172,800,000 samples.
    if (total > limit_samples) {
      return std::unexpected(AudioError{fmt::format("音频过长（超 {} 小时），本机不解码", 3), {}});
    }
    const size_t at = out.size();
    // Two bytes per sample: a first full block of 16000 takes the buffer from 44 to 32044 bytes.
    out.resize(at + *n * 2);
    for (size_t i = 0; i < *n; ++i)
      wav::put_u16(out.data() + at + 2 * i, static_cast<uint16_t>(block[i]));
  }
  const auto header = wav::header(total, OUTPUT_RATE);
  std::memcpy(out.data(), header.data(), header.size());
  return out;
}

std::expected<std::vector<uint8_t>, AudioError> decode_file_to_wav16k(
    const std::filesystem::path& path) {
  auto decoder = Decoder::open(path);
  if (!decoder) return std::unexpected(decoder.error());
  return read_all_to_wav16k(*decoder, WHOLE_FILE_LIMIT_SAMPLES);
}

}  // namespace kelvarn_audio::decode
