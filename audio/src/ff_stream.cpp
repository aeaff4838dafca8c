// Demuxing and decoding of WAV, MP3 and FLAC files; see ff_stream.h.
#include "ff_stream.h"

#include <fcntl.h>

#include <array>
#include <cstring>

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace kelvarn_audio::detail {
namespace {

// Opens a WAV, MP3 or FLAC file and hands out its decoded frames one at a time, at the file's own
// rate and layout. FfStream::open picks the first audio stream, sets up its codec and decodes one
// frame ahead; next() gives out that frame first and then runs decode_next. Samples to drop at the
// start of a frame are reported in frame_skip_ rather than removed, and frame_planes turns such a
// count into data pointers. A seek lands at or before its target and leaves decode_next to discard
// the rest.
constexpr std::array<std::string_view, 3> PLAIN_FORMATS = {"wav", "mp3", "flac"};

// Second filter after the container check, since a container can wrap other codecs: MP3 data
// inside a WAV file is refused here. MP1 and MP2 pass under "mp3" because one demuxer serves all
// three layers.
bool codec_allowed(std::string_view format, AVCodecID id) {
  if (format == "flac") return id == AV_CODEC_ID_FLAC;
  if (format == "mp3")
    return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1;
  switch (id) {  // WAV: integer and float PCM, A-law, mu-law and the two common ADPCM forms
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<FfStream> FfStream::open(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The descriptor now belongs to open_local_input, which closes it on failure too. Without a name
  // hint the format is judged by content alone, so a wrong extension does no harm.
  auto in = open_local_input(fd, 65536, nullptr, PLAIN_FORMATS);
  if (!in.ctx) return nullptr;
  auto self = std::unique_ptr<FfStream>(new FfStream());
  self->fmt_ = std::move(in.ctx);
  AVFormatContext* fmt = self->fmt_.get();
  const std::string_view format(fmt->iformat->name);
  self->is_mp3_ = format == "mp3";
  if (avformat_find_stream_info(fmt, nullptr) < 0) return nullptr;

  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      self->stream_ = static_cast<int>(i);
      break;
    }
  }
  if (self->stream_ < 0) return nullptr;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (static_cast<int>(i) != self->stream_) fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodecParameters* par = fmt->streams[self->stream_]->codecpar;
  if (!codec_allowed(format, par->codec_id)) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return nullptr;
  self->codec_.reset(avcodec_alloc_context3(codec));
  if (!self->codec_ || avcodec_parameters_to_context(self->codec_.get(), par) < 0) return nullptr;
  // The MP3 length in an Xing/Info header may be shorter than the stream; we skip the leading
  // encoder delay ourselves and read every frame to the real end.
  if (self->is_mp3_) self->codec_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  self->codec_->thread_count = 1;
  if (avcodec_open2(self->codec_.get(), codec, nullptr) < 0) return nullptr;
  self->pkt_.reset(av_packet_alloc());
  self->frame_.reset(av_frame_alloc());
  if (!self->pkt_ || !self->frame_) return nullptr;

  // Decoding one frame now refuses a damaged file at open and lets the rate and channel checks run
  // after real decoding. Only Error refuses; End is kept and handed out by the first next().
  const Next first = self->decode_next();
  if (first == Next::Error) return nullptr;
  if (!sane_rate(self->sample_rate()) || self->channels() <= 0) return nullptr;
  self->primed_ = true;
  self->primed_result_ = first;
  return self;
}

FfStream::Next FfStream::next() {
  if (primed_) {
    primed_ = false;
    return primed_result_;
  }
  return decode_next();
}

FfStream::Next FfStream::decode_next() {
  for (;;) {
    const int got = avcodec_receive_frame(codec_.get(), frame_.get());
    if (got == 0) {
      int64_t skip = 0;
      if (const AVFrameSideData* side =
              av_frame_get_side_data(frame_.get(), AV_FRAME_DATA_SKIP_SAMPLES);
          side && side->size >= 4) {
        skip_left_ += AV_RL32(side->data);  // the trailing padding it also names is kept
      }
      // Two reasons to drop samples meet here, and the larger wins. With 2000 to skip and frames
      // of 1152, the first frame goes whole and leaves 848; the second is delivered with
      // frame_skip_ 848.
      skip = skip_left_;
      if (discard_before_ > 0 && frame_->pts != AV_NOPTS_VALUE) {
        const AVStream* st = fmt_->streams[stream_];
        // The timestamp is converted to samples to compare it with the seek target. For target
        // 100000, a frame starting at 99000 gets a skip of 1000.
        const int64_t start = av_rescale_q(frame_->pts, st->time_base, {1, sample_rate()});
        if (start < static_cast<int64_t>(discard_before_)) {
          skip = std::max<int64_t>(skip, static_cast<int64_t>(discard_before_) - start);
        }
      }
      // A frame with nothing left is never delivered, so a delivered one holds at least one sample
      // after its skip.
      if (skip >= frame_->nb_samples) {
        skip_left_ = std::max<int64_t>(0, skip_left_ - frame_->nb_samples);
        continue;
      }
      skip_left_ = 0;
      discard_before_ = 0;
      frame_skip_ = static_cast<int>(skip);
      return Next::Frame;
    }
    if (got == AVERROR_EOF) return Next::End;
    if (got == AVERROR_INVALIDDATA && is_mp3_) continue;
    if (got != AVERROR(EAGAIN)) return Next::Error;
    if (draining_) return Next::End;

    const int read = av_read_frame(fmt_.get(), pkt_.get());
    if (read == AVERROR_EOF) {
      draining_ = true;
      // A null packet tells the decoder that input is over; the loop then collects the frames it
      // still holds until it reports the end.
      if (avcodec_send_packet(codec_.get(), nullptr) < 0) return Next::End;
      continue;
    }
    if (read < 0) return Next::Error;
    if (pkt_->stream_index != stream_) {
      av_packet_unref(pkt_.get());
      continue;
    }
    const int sent = avcodec_send_packet(codec_.get(), pkt_.get());
    av_packet_unref(pkt_.get());
    // An MP3 frame that does not decode (a splice, a damaged header) is skipped, as a frame
    // resync would; in WAV and FLAC undecodable data means the file is damaged.
    if (sent == AVERROR_INVALIDDATA && is_mp3_) continue;
    if (sent < 0 && sent != AVERROR(EAGAIN)) return Next::Error;
  }
}

// Returns 0 when the length is unknown. A duration of 2500 in a 1/1000 time base at 44100 Hz gives
// 110250 frames.
uint64_t FfStream::length_frames() const {
  // Only a length the container states counts; one guessed from the bit rate is no length.
  if (fmt_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return 0;
  const AVStream* st = fmt_->streams[stream_];
  if (st->duration == AV_NOPTS_VALUE || st->duration <= 0) return 0;
  return static_cast<uint64_t>(av_rescale_q(st->duration, st->time_base, {1, sample_rate()}));
}

bool FfStream::seek(uint64_t frame_index) {
  const AVStream* st = fmt_->streams[stream_];
  const int64_t ts =
      av_rescale_q(static_cast<int64_t>(frame_index), {1, sample_rate()}, st->time_base);
  if (av_seek_frame(fmt_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
  // The codec must forget its buffered frames and any end-of-stream state, or it would take no
  // packets after a drain. A failed seek returns before this and leaves the stream's own state
  // unchanged.
  avcodec_flush_buffers(codec_.get());
  draining_ = false;
  // Otherwise next() would hand out the first frame of the file after the seek.
  primed_ = false;
  skip_left_ = 0;
  discard_before_ = frame_index;
  return true;
}

// The skip counts samples per channel. For 100 samples of packed 16-bit stereo the single pointer
// moves 100 * 2 * 2 = 400 bytes; for planar float each channel's pointer moves 100 * 4. Entries
// beyond those used stay untouched.
bool frame_planes(const AVFrame* frame, int skip, const uint8_t* (&planes)[AV_NUM_DATA_POINTERS]) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const int bytes = av_get_bytes_per_sample(format);
  if (av_sample_fmt_is_planar(format)) {
    // The planes array has AV_NUM_DATA_POINTERS entries, so more planar channels would write past
    // it; packed data needs one entry whatever the channel count.
    if (channels > AV_NUM_DATA_POINTERS) return false;
    for (int c = 0; c < channels; ++c) planes[c] = frame->extended_data[c] + skip * bytes;
  } else {
    planes[0] = frame->extended_data[0] + static_cast<ptrdiff_t>(skip) * bytes * channels;
  }
  return true;
}

}  // namespace kelvarn_audio::detail
