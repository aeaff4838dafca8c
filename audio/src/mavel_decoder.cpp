// Decoder half of the audio shim: WAV/MP3/FLAC frames converted to 16 kHz mono signed 16-bit.
// Called by kelvarn_audio::decode.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "audio/mavel.h"
#include "ff_stream.h"
#include "lazy.h"

extern "C" {
#include <libavutil/opt.h>
}

using kelvarn_audio::detail::FfStream;
using kelvarn_audio::detail::SwrPtr;

namespace {

// Serves a decoded file as a pull stream of 16 kHz mono samples behind a C interface. mavel_read
// copies out of a pending buffer and, when that runs dry, refill takes frames from FfStream and
// has To16kMono append their converted samples. At the end of the stream the converter is flushed
// once so that its held samples are delivered too. mavel_open has to load FFmpeg before anything
// else touches it, and a handle carries its position between reads without any locking.
constexpr int OUT_RATE = 16000;

// Turns decoded frames of any layout and rate into 16 kHz mono s16. A 16 kHz mono 16-bit
// source is copied as it is, so it passes through bit-exact.
class To16kMono {
 public:
  // Appends the converted samples of `frame` (minus its first `skip` samples) to `out`.
  bool push(const AVFrame* frame, int skip, std::vector<int16_t>& out) {
    const int channels = frame->ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int count = frame->nb_samples - skip;
    // A frame may lie wholly inside the encoder delay, which is no error. With 1152 samples and a
    // skip of 1105, 47 remain.
    if (count <= 0) return true;
    if (!kelvarn_audio::detail::sane_rate(frame->sample_rate)) return false;
    // The direct copy is taken only while no converter exists; once there is one, its held samples
    // must come out before later audio. With a single channel, planar and interleaved data are
    // laid out alike.
    if (!swr_ && channels == 1 && frame->sample_rate == OUT_RATE &&
        (format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P)) {
      const auto* src = reinterpret_cast<const int16_t*>(frame->extended_data[0]) + skip;
      out.insert(out.end(), src, src + count);
      return true;
    }
    if (!swr_ || channels != in_channels_ || frame->sample_rate != in_rate_ ||
        format != in_format_) {
      // The old converter's tail belongs before this frame, and setup() would discard it.
      if (swr_ && !flush(out)) return false;
      if (!setup(frame)) return false;
    }
    const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
    if (!kelvarn_audio::detail::frame_planes(frame, skip, planes)) return false;
    return convert(planes, count, out);
  }

  // Drains what the resampler still holds (its filter delay) at the end of the stream.
  bool flush(std::vector<int16_t>& out) {
    // No converter means that everything so far was copied directly, so nothing is held.
    if (!swr_) return true;
    return convert(nullptr, 0, out);
  }

 private:
  bool setup(const AVFrame* frame) {
    in_channels_ = frame->ch_layout.nb_channels;
    in_rate_ = frame->sample_rate;
    in_format_ = static_cast<AVSampleFormat>(frame->format);
    AVChannelLayout in_layout{};
    // An unspecified channel order gives the mixer nothing to work with, so the default layout for
    // that count is used.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&in_layout, in_channels_);
    } else if (av_channel_layout_copy(&in_layout, &frame->ch_layout) < 0) {
      return false;
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    const int ret = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_S16, OUT_RATE, &in_layout,
                                        in_format_, in_rate_, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    swr_.reset(raw);
    if (ret < 0) return false;
    // Mono is the plain average of all channels.
    std::vector<double> matrix(static_cast<size_t>(in_channels_), 1.0 / in_channels_);
    // Must come between allocation and swr_init, which would otherwise build its own downmix. For
    // stereo the weights are 0.5 and 0.5, so 100 and 300 give 200.
    if (swr_set_matrix(swr_.get(), matrix.data(), in_channels_) < 0) return false;
    return swr_init(swr_.get()) >= 0;
  }

  bool convert(const uint8_t** planes, int count, std::vector<int16_t>& out) {
    // An upper bound on the output. `out` grows by that much and is then cut to what was really
    // made, or back to its old size on failure.
    const int room = swr_get_out_samples(swr_.get(), count);
    if (room < 0) return false;
    if (room == 0) return true;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(room));
    // Taken after the resize, which may move the buffer.
    auto* dst = reinterpret_cast<uint8_t*>(out.data() + at);
    const int made = swr_convert(swr_.get(), &dst, room, planes, count);
    if (made < 0) {
      out.resize(at);
      return false;
    }
    out.resize(at + static_cast<size_t>(made));
    return true;
  }

  SwrPtr swr_;
  int in_channels_ = 0;
  int in_rate_ = 0;
  AVSampleFormat in_format_ = AV_SAMPLE_FMT_NONE;
};

}  // namespace

struct mavel_decoder {
  std::unique_ptr<FfStream> stream;
  To16kMono convert;
  std::vector<int16_t> pending;  // converted samples not yet handed out
  // Index of the first sample not handed out; equal to pending.size() when all are gone.
  size_t pending_at = 0;
  bool ended = false;
  // Never reset, so once set no further frames are requested.
  bool failed = false;

  // Converts the next decoded frame into `pending`. False once nothing more will come.
  bool refill() {
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(pending_at));
    pending_at = 0;
    // Loops because a frame can yield no samples, when it is all encoder delay or the resampler
    // holds everything back.
    while (pending.empty() && !ended && !failed) {
      switch (stream->next()) {
        case FfStream::Next::Frame:
          if (!convert.push(stream->frame(), stream->skip(), pending)) failed = true;
          break;
        case FfStream::Next::End:
          ended = true;
          if (!convert.flush(pending)) failed = true;
          break;
        case FfStream::Next::Error:
          failed = true;
          break;
      }
    }
    // Samples converted before a failure still count, so they are delivered before the error is
    // reported.
    return !pending.empty();
  }
};

extern "C" mavel_decoder* mavel_open(const char* path) {
  if (!path || !audio::ff_lazy::open()) return nullptr;
  auto* decoder = new (std::nothrow) mavel_decoder();
  if (!decoder) return nullptr;
  decoder->stream = FfStream::open(path);
  if (!decoder->stream) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

extern "C" uint64_t mavel_read(mavel_decoder* decoder, int16_t* samples, uint64_t frame_count,
                               int32_t* error) {
  if (error) *error = 0;
  if (!decoder || !samples) return 0;
  uint64_t done = 0;
  while (done < frame_count) {
    // Refills only when the buffer is used up. A short count therefore means the end or a failure,
    // not a temporary shortage.
    if (decoder->pending_at == decoder->pending.size() && !decoder->refill()) break;
    const uint64_t take =
        std::min<uint64_t>(frame_count - done, decoder->pending.size() - decoder->pending_at);
    std::memcpy(samples + done, decoder->pending.data() + decoder->pending_at,
                static_cast<size_t>(take) * sizeof(int16_t));
    decoder->pending_at += static_cast<size_t>(take);
    done += take;
  }
  // A request filled completely reports no error even if decoding has already failed; the next
  // call returns 0 samples and the error.
  if (done < frame_count && decoder->failed && error) *error = 1;
  return done;
}

// Deleting null does nothing, so a handle from a failed open may be passed.
extern "C" void mavel_close(mavel_decoder* decoder) { delete decoder; }
