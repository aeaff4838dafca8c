// FFmpeg is opened on first use rather than linked: its libraries bring about eighty others with
// them (network protocols, disc readers, codec libraries), which every start of the client would
// otherwise map and relocate before its first frame, whether or not it ever decodes a file. Each
// function the audio code calls is defined here with FFmpeg's own prototype and forwards to the
// library's symbol, looked up once.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#include "lazy.h"
#include "support/lazy_library.h"

namespace audio::ff_lazy {
namespace {

// Supplies the FFmpeg functions the audio code calls, each as a forwarder that passes its
// arguments to the matching library. The enumerators count from 0 in the same order as the library
// names given to the ffmpeg object below, and each forwarder names its library by one of them, so
// the two lists must change together. The sonames carry the major versions of the headers compiled
// against, because callers read FFmpeg's structs directly and their layout may differ between
// majors. Decoder::open calls open() before its first FFmpeg call, so a failed load comes back as
// text.
enum { avutil, swresample, avcodec, avformat };

// In the order each needs the ones before it.
constinit dessaro_core::lazy::Libraries<4> ffmpeg(
    "FFmpeg", "libavutil.so." ORVALIS_LAZY_STR(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." ORVALIS_LAZY_STR(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." ORVALIS_LAZY_STR(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." ORVALIS_LAZY_STR(LIBAVFORMAT_VERSION_MAJOR));

}  // namespace

// Passes the loader's result on unchanged; on failure the string is the message that Decoder::open
// wraps through library_missing. A caller should go through here before its first FFmpeg call,
// since the forwarders keep FFmpeg's own signatures and have no place to return a loader message:
// av_frame_alloc, for one, can only give back a pointer.
std::expected<void, std::string> open() { return ffmpeg.open(); }

}  // namespace audio::ff_lazy

// Fills in the library object and qualifies the enumerator, so an entry below only needs the short
// name: avutil becomes audio::ff_lazy::avutil. Both names sit in an unnamed namespace, which this
// file can still reach through the enclosing one. The parameter list and the argument list each
// come in their own parentheses, so the preprocessor takes each as one argument despite the commas
// inside.
#define ORVALIS_FF(lib, ret, name, params, args) \
  ORVALIS_LAZY_FN(audio::ff_lazy::ffmpeg, audio::ff_lazy::lib, ret, name, params, args)

// The entries stand at global scope, where FFmpeg's headers declare these functions, and each must
// repeat the header's prototype exactly or the compiler reports a conflict. The first list
// declares the parameters and the second passes the same names on in the same order; a function
// without parameters has (void) and (). A new FFmpeg call in the audio code needs an entry here
// under the library that exports it, since FFmpeg itself is not linked. Macros such as AVERROR and
// AV_RL32 need none.
ORVALIS_FF(avutil, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src),
           (dst, src))
ORVALIS_FF(avutil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels),
           (layout, channels))
ORVALIS_FF(avutil, void, av_channel_layout_uninit, (AVChannelLayout * layout), (layout))
ORVALIS_FF(avutil, AVFrame*, av_frame_alloc, (void), ())
ORVALIS_FF(avutil, void, av_frame_free, (AVFrame * *frame), (frame))
ORVALIS_FF(avutil, AVFrameSideData*, av_frame_get_side_data,
           (const AVFrame* frame, enum AVFrameSideDataType type), (frame, type))
ORVALIS_FF(avutil, void, av_frame_unref, (AVFrame * frame), (frame))
ORVALIS_FF(avutil, void, av_free, (void* ptr), (ptr))
ORVALIS_FF(avutil, void, av_freep, (void* ptr), (ptr))
ORVALIS_FF(avutil, int, av_get_bytes_per_sample, (enum AVSampleFormat fmt), (fmt))
ORVALIS_FF(avutil, void, av_log_set_level, (int level), (level))
ORVALIS_FF(avutil, void*, av_malloc, (size_t size), (size))
ORVALIS_FF(avutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
ORVALIS_FF(avutil, int, av_sample_fmt_is_planar, (enum AVSampleFormat fmt), (fmt))
ORVALIS_FF(avutil, int, av_strerror, (int errnum, char* buf, size_t size), (errnum, buf, size))

ORVALIS_FF(avcodec, AVPacket*, av_packet_alloc, (void), ())
ORVALIS_FF(avcodec, void, av_packet_free, (AVPacket * *pkt), (pkt))
ORVALIS_FF(avcodec, void, av_packet_unref, (AVPacket * pkt), (pkt))
ORVALIS_FF(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
ORVALIS_FF(avcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
ORVALIS_FF(avcodec, void, avcodec_flush_buffers, (AVCodecContext * ctx), (ctx))
ORVALIS_FF(avcodec, void, avcodec_free_context, (AVCodecContext * *ctx), (ctx))
ORVALIS_FF(avcodec, const char*, avcodec_get_name, (enum AVCodecID id), (id))
ORVALIS_FF(avcodec, int, avcodec_open2,
           (AVCodecContext * ctx, const AVCodec* codec, AVDictionary** options),
           (ctx, codec, options))
ORVALIS_FF(avcodec, int, avcodec_parameters_to_context,
           (AVCodecContext * ctx, const AVCodecParameters* par), (ctx, par))
ORVALIS_FF(avcodec, int, avcodec_receive_frame, (AVCodecContext * ctx, AVFrame* frame),
           (ctx, frame))
ORVALIS_FF(avcodec, int, avcodec_send_packet, (AVCodecContext * ctx, const AVPacket* pkt),
           (ctx, pkt))

ORVALIS_FF(avformat, int, av_probe_input_buffer2,
           (AVIOContext * pb, const AVInputFormat** fmt, const char* url, void* logctx,
            unsigned int offset, unsigned int max_probe_size),
           (pb, fmt, url, logctx, offset, max_probe_size))
ORVALIS_FF(avformat, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
ORVALIS_FF(avformat, int, av_seek_frame,
           (AVFormatContext * s, int stream, int64_t timestamp, int flags),
           (s, stream, timestamp, flags))
ORVALIS_FF(avformat, AVFormatContext*, avformat_alloc_context, (void), ())
ORVALIS_FF(avformat, void, avformat_close_input, (AVFormatContext * *s), (s))
ORVALIS_FF(avformat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options),
           (ic, options))
ORVALIS_FF(avformat, int, avformat_open_input,
           (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt,
            AVDictionary** options),
           (ps, url, fmt, options))
ORVALIS_FF(avformat, AVIOContext*, avio_alloc_context,
           (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
            int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
            int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
            int64_t (*seek)(void* opaque, int64_t offset, int whence)),
           (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
ORVALIS_FF(avformat, void, avio_context_free, (AVIOContext * *s), (s))

ORVALIS_FF(swresample, int, swr_alloc_set_opts2,
           (struct SwrContext * *ps, AVChannelLayout* out_layout, enum AVSampleFormat out_fmt,
            int out_rate, AVChannelLayout* in_layout, enum AVSampleFormat in_fmt, int in_rate,
            int log_offset, void* log_ctx),
           (ps, out_layout, out_fmt, out_rate, in_layout, in_fmt, in_rate, log_offset, log_ctx))
ORVALIS_FF(swresample, int, swr_convert,
           (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
           (s, out, out_count, in, in_count))
ORVALIS_FF(swresample, void, swr_free, (struct SwrContext * *s), (s))
ORVALIS_FF(swresample, int, swr_get_out_samples, (struct SwrContext * s, int in_samples),
           (s, in_samples))
ORVALIS_FF(swresample, int, swr_init, (struct SwrContext * s), (s))
ORVALIS_FF(swresample, int, swr_set_matrix,
           (struct SwrContext * s, const double* matrix, int stride), (s, matrix, stride))
