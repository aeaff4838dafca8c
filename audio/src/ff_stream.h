// Decoded audio frames of one WAV, MP3 or FLAC file, chosen by content; the source behind both
// halves of the audio shim. Owned by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "ff_io.h"

namespace kelvarn_audio::detail {

class FfStream {
 public:
  enum class Next { Frame, End, Error };

  // Opens and primes the file: garbage, unsupported containers or codecs, and files whose first
  // frame cannot be decoded fail here rather than at the first read. Null on failure.
  static std::unique_ptr<FfStream> open(const char* path);

  // Advances to the next decoded frame. On Frame, frame() holds it and skip() tells how many of
  // its leading samples belong to the encoder delay and must be dropped.
  Next next();
  const AVFrame* frame() const { return frame_.get(); }
  int skip() const { return frame_skip_; }

  bool is_mp3() const { return is_mp3_; }
  int sample_rate() const { return codec_->sample_rate; }
  int channels() const { return codec_->ch_layout.nb_channels; }
  // Length in frames as the container states it, 0 when unknown.
  uint64_t length_frames() const;
  // Repositions so that the next frame starts at `frame_index` (sample accurate). False when
  // the container cannot seek.
  bool seek(uint64_t frame_index);

 private:
  Next decode_next();

  FormatPtr fmt_;
  CodecPtr codec_;
  PacketPtr pkt_;
  FramePtr frame_;
  int stream_ = -1;
  bool is_mp3_ = false;
  bool draining_ = false;
  bool primed_ = false;  // frame_ already holds the first frame from open()
  Next primed_result_ = Next::End;
  int64_t skip_left_ = 0;        // leading encoder delay not yet dropped
  uint64_t discard_before_ = 0;  // after a seek: samples before this stream position are dropped
  int frame_skip_ = 0;
};

// Points `planes` at a frame's samples after its first `skip` ones, for the resampler's input
// (one pointer per channel for planar formats, one in all otherwise). False when the frame has
// more planes than FFmpeg's pointer array holds.
bool frame_planes(const AVFrame* frame, int skip, const uint8_t* (&planes)[AV_NUM_DATA_POINTERS]);

}  // namespace kelvarn_audio::detail
