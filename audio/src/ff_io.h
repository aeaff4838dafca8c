// FFmpeg plumbing shared by the audio shim and the m4a path: a demuxer that reads one local file
// through our own descriptor (FFmpeg never sees the path, so no protocol, URL or nested resource
// can be reached), restricted to the container formats the caller names.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace kelvarn_audio::detail {

// The highest sample rate any recording uses. A header may claim any 32-bit rate; believing it
// would build a resampler of that size, so a frame beyond it makes the file unreadable.
inline constexpr int MAX_SAMPLE_RATE = 768000;

inline bool sane_rate(int rate) { return rate > 0 && rate <= MAX_SAMPLE_RATE; }

struct FormatCloser {
  void operator()(AVFormatContext* ctx) const;
};
struct CodecFreer {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct PacketFreer {
  void operator()(AVPacket* pkt) const { av_packet_free(&pkt); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SwrFreer {
  void operator()(SwrContext* ctx) const { swr_free(&ctx); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// FFmpeg's text for an error code.
std::string av_error_text(int code);

// Opens `fd` (taken over; closed with the context) as a demuxer input with an I/O buffer of
// `buffer_size` bytes. The content is probed (`hint` is a file name whose extension may guide
// the probe); a format whose short name is not in `allowed` is refused with AVERROR_INVALIDDATA.
// Returns the opened context or an FFmpeg error code.
struct OpenResult {
  FormatPtr ctx;
  int error = 0;
};
OpenResult open_local_input(int fd, int buffer_size, const char* hint,
                            std::span<const std::string_view> allowed);

}  // namespace kelvarn_audio::detail
