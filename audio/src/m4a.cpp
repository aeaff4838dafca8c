// The m4a path: MP4-family and ADTS AAC files decoded into a private temporary mono WAV; see
// audio/m4a.h.
#include "audio/m4a.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "audio/decode.h"
#include "audio/wav.h"
#include "ff_io.h"
#include "support/fd_io.h"
#include "support/private_temp.h"

namespace kelvarn_audio::m4a {
namespace {

using detail::av_error_text;

// Turns the first decodable audio track of a file into a mono 16-bit WAV on disk.
// decode_to_temp_wav checks and probes the input, opens a decoder and only then creates the
// output; packet_loop feeds packets in, and drain hands each decoded frame to one Converter. The
// Converter fixes the file's rate and channel count from the first frame, mixes down and buffers
// the writes. Its finish() has to come after the loop and before finalize_wav_header, because the
// sizes in the header are known only once the last samples are out. Read or decode trouble fails
// the job while nothing has been accepted and afterwards just ends the recording early.
constexpr int IO_BUFFER = 65536;
// A threshold, not a cap: out_ is written once it reaches this size. A 1024-sample frame adds 2048
// bytes, so 32 such frames trigger a write.
constexpr size_t WRITE_CHUNK = 65536;
// FFmpeg's demuxer names: "mov" covers the MP4 family, "aac" is the raw ADTS stream.
constexpr std::array<std::string_view, 2> CONTAINERS = {"mov", "aac"};
constexpr int AAC_OBJECT_LC = 2;

constexpr const char* MSG_PROBE_FAILED = "这段 m4a / aac 音频读不出来，请重新导出或换成 wav 再试。";
constexpr const char* MSG_CODEC =
    "这段 m4a 用的编码本机解不了（只支持 AAC-LC / ALAC），请导出成 wav 或 mp3 再试。";
constexpr const char* MSG_DAMAGED = "这段音频读不出来（文件可能损坏），请重新导出再试。";

// Reads errno, so it must be called before anything else can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Registering throws when the name is already taken, so a thread that loses the race returns the
// winner's logger.
std::shared_ptr<spdlog::logger> log() {
  if (auto logger = spdlog::get(LOG_TARGET)) return logger;
  auto logger = spdlog::default_logger()->clone(LOG_TARGET);
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {  // registered meanwhile by another thread
    if (auto existing = spdlog::get(LOG_TARGET)) return existing;
  }
  return logger;
}

std::expected<void, std::error_code> write_bytes(int fd, const uint8_t* data, size_t size) {
  return dessaro_core::fd_io::write_all(fd, {reinterpret_cast<const char*>(data), size});
}

// AAC audio object type from an AudioSpecificConfig, or -1.
int aac_object_type(const AVCodecParameters* par) {
  // The type is the top five bits of the first byte: 0x12 >> 3 is 2, AAC-LC. The value 31 is an
  // escape, and the type is then 32 plus six bits that straddle two bytes: for 0xF9 0x40 the low
  // three bits give 1 << 3 = 8, the next byte's top three give 2, so the type is 42.
  if (par->extradata && par->extradata_size >= 1) {
    const int type = par->extradata[0] >> 3;
    if (type != 31) return type;
    if (par->extradata_size < 2) return -1;
    return 32 + (((par->extradata[0] & 0x07) << 3) | (par->extradata[1] >> 5));
  }
  // FFmpeg's AAC profile numbers sit one below the object types: LC is profile 1, which gives 2.
  // An unknown profile is negative and yields -1.
  return par->profile >= 0 ? par->profile + 1 : -1;
}

// Why the track's codec cannot be decoded here, or empty when it can.
std::string unsupported_reason(const AVCodecParameters* par) {
  if (par->codec_id == AV_CODEC_ID_ALAC) return {};
  if (par->codec_id != AV_CODEC_ID_AAC) {
    return fmt::format("codec {} is not AAC-LC or ALAC", avcodec_get_name(par->codec_id));
  }
  const int type = aac_object_type(par);
  // An undetermined type (-1) is refused here too, instead of being tried.
  if (type != AAC_OBJECT_LC) return fmt::format("AAC object type {} is not AAC-LC", type);
  return {};
}

// Stop is a normal early end that keeps what was accepted; real failures travel as the AudioError
// of the expected around it.
enum class Step { Continue, Stop };

// The packet loop's state and its output file.
class Converter {
 public:
  // The descriptor is borrowed and stays open when the Converter goes. track_rate serves only when
  // the first frame states no rate.
  Converter(int fd, int track_rate) : fd_(fd), track_rate_(track_rate) {}

  uint64_t accepted() const { return accepted_; }

  // A read or decode failure: fatal before any PCM, the end of the stream after.
  std::expected<Step, AudioError> trouble(const char* early_log, const std::string& why) {
    // early_log is formatted at run time, so it must be a valid format string with a place for
    // `why`.
    if (accepted_ == 0) {
      log()->warn(fmt::runtime(early_log), why);
      return std::unexpected(AudioError{MSG_DAMAGED, {}});
    }
    log()->warn("m4a 解码中途出错，保留有效前缀: {}", why);
    return Step::Stop;
  }

  std::expected<Step, AudioError> take(const AVFrame* frame) {
    if (frame->nb_samples <= 0) return Step::Continue;
    const int channels = frame->ch_layout.nb_channels;
    // channels_ at 0 also means that no header has been written; it is set only after the header
    // write succeeded.
    if (channels_ == 0) {
      if (channels <= 0)
        return std::unexpected(AudioError{fmt::format("音频声道数非法: {}", channels), {}});
      rate_ = frame->sample_rate > 0 ? frame->sample_rate : track_rate_;
      if (!detail::sane_rate(rate_))
        return std::unexpected(AudioError{fmt::format("音频采样率非法: {}", rate_), {}});
      // The RIFF size at byte 4 stays zero until finalize_wav_header fills in both sizes.
      auto header = wav::header(0, static_cast<uint32_t>(rate_));
      wav::put_u32(header.data() + 4, 0);
      // Written straight to the descriptor while out_ is still empty, so the header precedes all
      // PCM.
      if (auto wrote = write_bytes(fd_, header.data(), header.size()); !wrote) {
        return std::unexpected(AudioError{"写 WAV 头失败", wrote.error()});
      }
      channels_ = channels;
    } else if (channels != channels_) {
      log()->warn("音频声道数中途由 {} 变为 {}，保留有效前缀", channels_, channels);
      return Step::Stop;
    }
    // The file's header holds one rate: samples at another are resampled to it, so the rest of
    // the recording is kept and keeps its times.
    const int in_rate = frame->sample_rate > 0 ? frame->sample_rate : rate_;
    if (!detail::sane_rate(in_rate)) {
      log()->warn("音频采样率中途变为非法的 {}，保留有效前缀", in_rate);
      return Step::Stop;
    }
    // Told once: a file could change its rate at every frame.
    if (in_rate != in_rate_ && in_rate_ != 0 && !told_rate_change_) {
      told_rate_change_ = true;
      log()->info("音频采样率中途由 {} 变为 {}，其后重采样到 {}", in_rate_, in_rate, rate_);
    }
    const auto made = interleave(frame, in_rate);
    if (!made) return trouble("m4a 解码失败: {}", "sample conversion failed");
    return emit(*made);
  }

  // What the resampler still holds at the end of the stream.
  std::expected<void, AudioError> finish() {
    // Draining may append to out_, so the flush has to follow it.
    if (auto drained = drain_resampler(); !drained) return std::unexpected(drained.error());
    if (auto flushed = flush(); !flushed)
      return std::unexpected(AudioError{"写音频临时文件失败", flushed.error()});
    return {};
  }

  // The buffer is cleared even when the write failed; both callers then give up with an error, so
  // nothing is retried.
  std::expected<void, std::error_code> flush() {
    auto wrote = write_bytes(fd_, out_.data(), out_.size());
    out_.clear();
    return wrote;
  }

 private:
  // Mixes the first `frames` interleaved samples of s16_ down to mono and writes them.
  std::expected<Step, AudioError> emit(size_t frames) {
    // Two bytes per mono sample. The limit is tested before out_ grows, and going over it fails
    // the whole conversion instead of keeping a prefix.
    accepted_ += frames * 2;
    if (accepted_ > PCM_LIMIT_BYTES) {
      return std::unexpected(AudioError{too_long_message(static_cast<uint32_t>(rate_)), {}});
    }
    const size_t at = out_.size();
    out_.resize(at + frames * 2);
    const auto width = static_cast<size_t>(channels_);
    for (size_t i = 0; i < frames; ++i) {
      // Summed in 32 bits because two samples of 32767 already make 65534, beyond int16_t. The
      // divisor is the signed channels_, not width: an unsigned one would turn a negative sum into
      // a huge positive number. Samples 100 and -103 give -3 / 2 = -1.
      int32_t sum = 0;
      for (size_t c = 0; c < width; ++c) sum += s16_[i * width + c];
      const auto mono = static_cast<int16_t>(sum / channels_);  // truncates toward zero
      wav::put_u16(out_.data() + at + 2 * i, static_cast<uint16_t>(mono));
    }
    if (out_.size() >= WRITE_CHUNK) {
      if (auto flushed = flush(); !flushed) {
        return std::unexpected(AudioError{"写音频临时文件失败", flushed.error()});
      }
    }
    return Step::Continue;
  }

  // The samples a resampler still holds (its filter delay), written out before it is replaced or
  // the stream ends. A converter of the format alone holds none.
  std::expected<void, AudioError> drain_resampler() {
    // in_rate_ must still be the old converter's rate here, which is why interleave() drains
    // before updating it.
    if (!swr_ || in_rate_ == rate_) return {};
    for (;;) {
      const auto made = convert(nullptr, 0);
      if (!made) return std::unexpected(AudioError{MSG_DAMAGED, {}});
      // One call need not empty the resampler, so it is asked until it yields nothing.
      if (*made == 0) return {};
      auto step = emit(*made);
      if (!step) return std::unexpected(step.error());
    }
  }

  // The decoder's samples as interleaved s16 at the file's rate: a format conversion, and a
  // resampling when the frame comes at another rate. The number of frames made, in s16_.
  std::optional<size_t> interleave(const AVFrame* frame, int in_rate) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    // The converter is kept across frames, since a resampler carries filter history from one to
    // the next; only a new format or rate replaces it.
    if (!swr_ || format != format_ || in_rate != in_rate_) {
      if (auto drained = drain_resampler(); !drained) return std::nullopt;
      format_ = format;
      in_rate_ = in_rate;
      AVChannelLayout layout{};
      // The same layout goes in and out, so the converter leaves the channels unmixed; emit() does
      // the averaging.
      av_channel_layout_default(&layout, channels_);
      SwrContext* raw = nullptr;
      const int ret = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, rate_, &layout, format,
                                          in_rate, 0, nullptr);
      av_channel_layout_uninit(&layout);
      // Ownership is taken before ret is checked, so every exit releases the context.
      swr_.reset(raw);
      if (ret < 0 || swr_init(swr_.get()) < 0) return std::nullopt;
    }
    // extended_data lists every plane, also when a planar frame has more channels than the fixed
    // data array can hold.
    const auto made = convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    // Without resampling every frame comes out whole.
    if (made && in_rate_ == rate_ && *made != static_cast<size_t>(frame->nb_samples))
      return std::nullopt;
    return made;
  }

  // Returns samples per channel. A null input with count 0 asks for what is still held. With a
  // rate change the room is an upper bound: 960 frames from 48000 to 44100 Hz make about 882, plus
  // whatever was held back.
  std::optional<size_t> convert(const uint8_t** in, int count) {
    const int room = in_rate_ == rate_ ? count : swr_get_out_samples(swr_.get(), count);
    if (room < 0) return std::nullopt;
    if (room == 0) return 0;
    const size_t need = static_cast<size_t>(room) * static_cast<size_t>(channels_);
    // s16_ only grows, so its size says nothing about how many samples are valid; use the returned
    // count.
    if (s16_.size() < need) s16_.resize(need);
    auto* dst = reinterpret_cast<uint8_t*>(s16_.data());
    const int made = swr_convert(swr_.get(), &dst, room, in, count);
    if (made < 0) return std::nullopt;
    return static_cast<size_t>(made);
  }

  int fd_;
  int track_rate_;
  int rate_ = 0;     // the file's, from the first frame
  int in_rate_ = 0;  // the rate the converter takes
  bool told_rate_change_ = false;
  int channels_ = 0;
  // Bytes of mono PCM, without the header, whether already written or still in out_.
  uint64_t accepted_ = 0;
  detail::SwrPtr swr_;
  AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
  std::vector<int16_t> s16_;
  std::vector<uint8_t> out_;
};

// Drains every frame the decoder has ready.
std::expected<Step, AudioError> drain(AVCodecContext* codec, AVFrame* frame, Converter& out) {
  for (;;) {
    const int got = avcodec_receive_frame(codec, frame);
    // EAGAIN means the decoder wants another packet, EOF that it is fully flushed; either way this
    // round is done.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return Step::Continue;
    if (got == AVERROR_INVALIDDATA) {
      log()->debug("跳过损坏音频包: {}", av_error_text(got));
      continue;
    }
    if (got < 0) return out.trouble("m4a 解码失败: {}", av_error_text(got));
    auto step = out.take(frame);
    // take() has copied the samples by now, and releasing the frame before looking at the step
    // covers the error path as well.
    av_frame_unref(frame);
    if (!step || *step == Step::Stop) return step;
  }
}

std::expected<void, AudioError> packet_loop(AVFormatContext* fmt, int stream, AVCodecContext* codec,
                                            Converter& out) {
  detail::PacketPtr pkt(av_packet_alloc());
  detail::FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) return std::unexpected(AudioError{MSG_DAMAGED, {}});
  // The container's sample table says how many packets the track has; running out before that
  // means the file was cut off, which is a read error rather than the normal end.
  const int64_t expected_packets = fmt->streams[stream]->nb_frames;
  int64_t packets = 0;
  for (;;) {
    const int read = av_read_frame(fmt, pkt.get());
    // A count of 0 means the container states none, and the check is off. If it states 500 and the
    // file ends after 320, that is trouble: a prefix is kept if there is PCM, otherwise the job
    // fails.
    if (read == AVERROR_EOF && expected_packets > 0 && packets < expected_packets) {
      auto step = out.trouble("m4a 读包失败: {}", "unexpected end of file");
      if (!step) return std::unexpected(step.error());
      break;
    }
    if (read == AVERROR_EOF) break;
    if (read < 0) {
      auto step = out.trouble("m4a 读包失败: {}", av_error_text(read));
      if (!step) return std::unexpected(step.error());
      // Leaving by break still flushes the decoder below, so frames it holds from good packets are
      // kept. A Stop from drain() returns at once instead.
      break;
    }
    if (pkt->stream_index != stream) {
      // Each packet read holds a reference that must be dropped before the next read, also for
      // packets of other tracks.
      av_packet_unref(pkt.get());
      continue;
    }
    // Counted before decoding, so a damaged packet that is skipped does not look like a truncated
    // file.
    ++packets;
    const int sent = avcodec_send_packet(codec, pkt.get());
    av_packet_unref(pkt.get());
    if (sent == AVERROR_INVALIDDATA) {
      log()->debug("跳过损坏音频包: {}", av_error_text(sent));
      continue;
    }
    if (sent < 0) {
      auto step = out.trouble("m4a 解码失败: {}", av_error_text(sent));
      if (!step) return std::unexpected(step.error());
      break;
    }
    auto step = drain(codec, frame.get(), out);
    if (!step) return std::unexpected(step.error());
    if (*step == Step::Stop) return {};
  }
  // A null packet switches the decoder to draining, which releases the frames it has delayed.
  if (avcodec_send_packet(codec, nullptr) >= 0) {
    auto step = drain(codec, frame.get(), out);
    if (!step) return std::unexpected(step.error());
  }
  return {};
}

}  // namespace

TempPath& TempPath::operator=(TempPath&& other) noexcept {
  // Without this test a self-assignment would delete the file it is meant to keep. The exchange
  // leaves `other` empty, so its remove() does nothing.
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempPath::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  // An emptied path makes a second call harmless.
  path_.clear();
}

std::string too_long_message(uint32_t sample_rate) {
  // Rate 0 counts as 1 to avoid dividing by zero. At 16000 Hz an hour takes 2 * 16000 * 3600 =
  // 115,200,000 bytes, and the quotient is rounded down to whole hours.
  const uint64_t rate = sample_rate == 0 ? 1 : sample_rate;
  const uint64_t hours = rate > wav::MAX_SAMPLES ? 0 : PCM_LIMIT_BYTES / (2 * rate) / 3600;
  return fmt::format("音频太长：一次最多转写约 {} 小时的录音，请分成几段再转写。", hours);
}

std::expected<void, AudioError> finalize_wav_header(int fd, uint32_t data_bytes) {
  uint8_t value[4];
  if (::lseek(fd, 4, SEEK_SET) != 4)
    return std::unexpected(AudioError{"seek RIFF size 失败", last_error()});
  // The RIFF size is the file length less its first 8 bytes: a 44-byte header leaves 36, so 32000
  // bytes of PCM give 32036. The data size itself sits at byte 40. The sum must fit 32 bits.
  wav::put_u32(value, data_bytes + 36);
  if (auto wrote = write_bytes(fd, value, 4); !wrote) {
    return std::unexpected(AudioError{wrote.error().message(), wrote.error()});
  }
  if (::lseek(fd, 40, SEEK_SET) != 40)
    return std::unexpected(AudioError{"seek data size 失败", last_error()});
  wav::put_u32(value, data_bytes);
  if (auto wrote = write_bytes(fd, value, 4); !wrote) {
    return std::unexpected(AudioError{wrote.error().message(), wrote.error()});
  }
  return {};
}

std::expected<TempWav, AudioError> decode_to_temp_wav(const std::filesystem::path& path,
                                                      std::string_view lower_ext) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Captured before formatting the message, which could change errno.
    const std::error_code ec = last_error();
    return std::unexpected(AudioError{fmt::format("无法读取音频文件: {}", ec.message()), ec});
  }
  if (st.st_size == 0) return std::unexpected(AudioError{decode::MSG_EMPTY, {}});
  if (static_cast<uint64_t>(st.st_size) > INPUT_LIMIT_BYTES) {
    return std::unexpected(AudioError{fmt::format("音频文件过大（>{} GB），本机不解码", 2), {}});
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const std::error_code ec = last_error();
    return std::unexpected(AudioError{fmt::format("打开音频文件失败: {}", ec.message()), ec});
  }

  const std::string hint = fmt::format("input.{}", lower_ext);
  auto in = detail::open_local_input(fd, IO_BUFFER, hint.c_str(), CONTAINERS);
  int probe_error = in.error;
  // Success may return a positive value, which min() folds to 0; a failed open keeps its own
  // error.
  if (in.ctx) probe_error = std::min(0, avformat_find_stream_info(in.ctx.get(), nullptr));
  if (probe_error < 0) {
    log()->warn("m4a/aac 容器识别失败: {}", av_error_text(probe_error));
    return std::unexpected(AudioError{MSG_PROBE_FAILED, {}});
  }
  AVFormatContext* fmt = in.ctx.get();

  int stream = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    // Takes the first audio track with a known codec; cover art, being a video stream, is passed
    // over.
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      stream = static_cast<int>(i);
      break;
    }
  }
  if (stream < 0) return std::unexpected(AudioError{"文件内未找到音频轨", {}});
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (static_cast<int>(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodecParameters* par = fmt->streams[stream]->codecpar;
  if (par->sample_rate <= 0)
    return std::unexpected(AudioError{"音频缺少采样率信息（无法解码）", {}});

  std::string why = unsupported_reason(par);
  detail::CodecPtr codec;
  if (why.empty()) {
    const AVCodec* dec = avcodec_find_decoder(par->codec_id);
    // A missing decoder must leave the context null, since avcodec_alloc_context3 accepts null and
    // would return a generic one.
    codec.reset(dec ? avcodec_alloc_context3(dec) : nullptr);
    int ret = codec ? avcodec_parameters_to_context(codec.get(), par) : AVERROR_DECODER_NOT_FOUND;
    if (ret >= 0) {
      // Has effect only when set before avcodec_open2.
      codec->thread_count = 1;
      ret = avcodec_open2(codec.get(), dec, nullptr);
    }
    if (ret < 0) why = av_error_text(ret);
  }
  if (!why.empty()) {
    log()->warn("m4a 编码不支持: {}", why);
    return std::unexpected(AudioError{MSG_CODEC, {}});
  }

  // Created only now, so an input refused above never produces a temporary file.
  auto file = dessaro_core::private_temp::create_unique("orvalis-audio-", ".wav");
  if (!file) return std::unexpected(AudioError{"建音频解码临时文件失败", file.error()});
  TempWav out{TempPath(file->path), std::move(file->fd)};  // deleted on every failure below

  Converter convert(out.file.get(), par->sample_rate);
  if (auto ok = packet_loop(fmt, stream, codec.get(), convert); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto finished = convert.finish(); !finished) return std::unexpected(finished.error());
  if (convert.accepted() == 0) return std::unexpected(AudioError{decode::MSG_NO_DATA, {}});
  // The narrowing relies on emit() having held the count to PCM_LIMIT_BYTES.
  if (auto ok = finalize_wav_header(out.file.get(), static_cast<uint32_t>(convert.accepted()));
      !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

}  // namespace kelvarn_audio::m4a
