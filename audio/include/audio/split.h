// Cuts a decoded 16 kHz mono stream into segments near a target length, each cut placed in the
// quietest short frame near the target, holding at most about one segment plus one search
// window plus one read block in memory. Used by the single-file transcription.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/decode.h"
#include "audio/error.h"

namespace kelvarn_audio::split {

constexpr uint64_t RATE = 16000;
constexpr size_t READ_BLOCK = 16000;
constexpr uint64_t MAX_FRAME = 800;  // 50 ms energy frame
constexpr uint64_t CUT_FACTOR = 2;

struct Segment {
  std::vector<int16_t> samples;
  uint64_t index = 0;
  float start_s = 0;
  float end_s = 0;
};

class Splitter {
 public:
  // Opens a decoder on the file; its error comes back unchanged.
  static std::expected<Splitter, AudioError> open(const std::filesystem::path& path,
                                                  uint32_t target_s, uint32_t window_s);
  // Splits whatever `source` delivers.
  Splitter(std::unique_ptr<decode::SampleSource> source, uint32_t target_s, uint32_t window_s);

  // The next segment, or none once no audio is left. A read error ends the stream early and
  // is kept in error().
  std::optional<Segment> next_segment();

  // The read error that ended the stream, if any.
  const std::optional<std::string>& error() const { return error_; }

 private:
  void fill();
  uint64_t choose_cut() const;

  std::vector<int16_t> buf_;
  std::optional<std::string> error_;
  std::unique_ptr<decode::SampleSource> decoder_;
  uint64_t target_;
  uint64_t window_;
  uint64_t consumed_ = 0;
  uint64_t next_index_ = 0;
  bool eof_ = false;
};

}  // namespace kelvarn_audio::split
