// Player half of the audio shim: one file played as 32-bit float at its own rate and channel
// count on the default output device. A feeder thread decodes into a lock-free ring; the device
// callback only copies from it. Called by kelvarn_audio::player.
#include <time.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "lazy.h"
#include "mavel_state.h"
#include "support/guarded_thread.h"

extern "C" {
#include <libavutil/opt.h>
}

using kelvarn_audio::detail::FfStream;
using kelvarn_audio::detail::SwrPtr;

namespace {

// The device asks for frames about every 16 ms at any rate: a fixed frame count would make a
// 16 kHz speech file wait 64 ms for its first period after Play.
uint16_t device_period_frames(uint32_t sample_rate) {
  uint32_t frames = 256;
  while (frames < sample_rate / 64 && frames < 4096) frames *= 2;
  return static_cast<uint16_t>(frames);
}
constexpr long FEEDER_IDLE_NS = 20'000'000;  // the feeder re-checks seeks and the device this often

// Interleaved float frames at the source's own rate and layout.
class ToFloat {
 public:
  bool push(const AVFrame* frame, int skip, std::vector<float>& out) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const int count = frame->nb_samples - skip;
    if (count <= 0) return true;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(count) * static_cast<size_t>(channels));
    if (format == AV_SAMPLE_FMT_FLT) {
      std::memcpy(out.data() + at,
                  reinterpret_cast<const float*>(frame->extended_data[0]) +
                      static_cast<ptrdiff_t>(skip) * channels,
                  static_cast<size_t>(count) * static_cast<size_t>(channels) * sizeof(float));
      return true;
    }
    if (!swr_ || format != format_ || channels != channels_ || frame->sample_rate != rate_) {
      if (!setup(frame)) return false;
    }
    const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
    if (!kelvarn_audio::detail::frame_planes(frame, skip, planes)) return false;
    auto* dst = reinterpret_cast<uint8_t*>(out.data() + at);
    const int made = swr_convert(swr_.get(), &dst, count, planes, count);
    if (made < 0) return false;
    out.resize(at + static_cast<size_t>(made) * static_cast<size_t>(channels));
    return true;
  }

 private:
  bool setup(const AVFrame* frame) {
    format_ = static_cast<AVSampleFormat>(frame->format);
    channels_ = frame->ch_layout.nb_channels;
    rate_ = frame->sample_rate;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels_);
    SwrContext* raw = nullptr;
    const int ret = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, rate_, &layout, format_,
                                        rate_, 0, nullptr);
    av_channel_layout_uninit(&layout);
    swr_.reset(raw);
    return ret >= 0 && swr_init(swr_.get()) >= 0;
  }

  SwrPtr swr_;
  AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
  int channels_ = 0;
  int rate_ = 0;
};

mavel_player* player_of(mavel_device* device) {
  return device ? static_cast<mavel_player*>(device->user_data) : nullptr;
}

void sdl_callback(void* user_data, Uint8* stream, int len) {
  auto* device = static_cast<mavel_device*>(user_data);
  const mavel_player* p = player_of(device);
  const int frame_bytes = static_cast<int>(sizeof(float) * p->channels);
  mavel_player_cb(device, stream, nullptr, static_cast<uint32_t>(len / frame_bytes));
}

SDL_AudioDeviceID open_device(mavel_player* p) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(p->sample_rate);
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(p->channels);
  want.samples = device_period_frames(p->sample_rate);
  want.callback = sdl_callback;
  want.userdata = &p->device;
  SDL_AudioSpec have{};
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

bool device_lost(const mavel_player* p) {
  return p->device.id == 0 || SDL_GetAudioDeviceStatus(p->device.id) == SDL_AUDIO_STOPPED;
}

bool device_started(const mavel_player* p) {
  return p->device.id != 0 && SDL_GetAudioDeviceStatus(p->device.id) == SDL_AUDIO_PLAYING;
}

// Starts the device; one that went away is closed and the default output opened anew.
// Caller holds device_mutex.
bool start_device(mavel_player* p) {
  if (p->device_stopped.load() || device_lost(p)) {
    if (p->device.id != 0) SDL_CloseAudioDevice(p->device.id);
    p->device.id = open_device(p);
    if (p->device.id == 0) return false;
  }
  SDL_PauseAudioDevice(p->device.id, 0);
  return device_started(p);
}

// The feeder's side of a seek taken by the callback: reposition the decoder, then tell the
// callback where the frames of the new position begin in the ring.
void serve_seek(mavel_player* p, uint64_t request, std::vector<float>& staging, size_t& staging_at,
                bool& ended) {
  const bool ok = p->decoder->seek(p->seek_request_target.load());
  staging.clear();
  staging_at = 0;
  ended = !ok;  // a failed seek leaves nothing more to read: the next read reports the end
  const uint64_t write = p->ring.write.load();
  p->ring.end_at.store(ok ? UINT64_MAX : write);
  p->seek_ok.store(ok ? 1 : 0);
  p->seek_ack_write.store(write);
  p->seek_ack.store(request);
}

// SDL does not announce a device that stopped by itself (unplugged, server gone); its status
// turns to stopped, and we deliver the notification the callback path expects.
void watch_device(mavel_player* p) {
  std::lock_guard lock(p->device_mutex);
  if (p->device.id == 0 || p->device_stopped.load()) return;
  if (SDL_GetAudioDeviceStatus(p->device.id) != SDL_AUDIO_STOPPED) return;
  const mavel_device_notification notification{&p->device, MAVEL_DEVICE_NOTIFICATION_STOPPED};
  mavel_player_notify(&notification);
}

// Copies staged frames into the ring; returns the number of frames moved.
uint64_t push_frames(mavel_player* p, const std::vector<float>& staging, size_t& staging_at) {
  mavel_ring& ring = p->ring;
  const uint64_t write = ring.write.load(std::memory_order_relaxed);
  const uint64_t space = ring.capacity - (write - ring.read.load(std::memory_order_acquire));
  const uint64_t staged = (staging.size() - staging_at) / p->channels;
  const uint64_t n = std::min(space, staged);
  for (uint64_t i = 0; i < n;) {
    const uint64_t slot = (write + i) % ring.capacity;
    const uint64_t run = std::min(n - i, ring.capacity - slot);
    std::memcpy(ring.data.data() + slot * p->channels, staging.data() + staging_at,
                static_cast<size_t>(run * p->channels) * sizeof(float));
    staging_at += static_cast<size_t>(run * p->channels);
    i += run;
  }
  if (n > 0) ring.write.store(write + n, std::memory_order_release);
  return n;
}

void idle(mavel_player* p) {
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += FEEDER_IDLE_NS;
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_nsec -= 1'000'000'000;
    ++until.tv_sec;
  }
  while (sem_timedwait(&p->wake, &until) != 0 && errno == EINTR) {
  }
}

void feed(mavel_player* p) {
  ToFloat convert;
  std::vector<float> staging;
  size_t staging_at = 0;
  bool ended = false;
  uint64_t served = 0;
  while (!p->quit.load()) {
    if (const uint64_t request = p->seek_request.load(); request != served) {
      served = request;
      serve_seek(p, request, staging, staging_at, ended);
    }
    watch_device(p);
    if (!ended && staging_at == staging.size()) {
      staging.clear();
      staging_at = 0;
      const FfStream::Next next = p->decoder->next();
      const bool usable =
          next == FfStream::Next::Frame &&
          p->decoder->frame()->ch_layout.nb_channels == static_cast<int>(p->channels) &&
          convert.push(p->decoder->frame(), p->decoder->skip(), staging);
      if (!usable) {  // end of stream, read error, or a stream we cannot continue
        ended = true;
        staging.clear();
        p->ring.end_at.store(p->ring.write.load());
      }
      continue;
    }
    if (!ended && push_frames(p, staging, staging_at) > 0) continue;
    idle(p);
  }
}

void release(mavel_player* p) {
  {
    std::lock_guard lock(p->device_mutex);
    if (p->device.id != 0) SDL_CloseAudioDevice(p->device.id);
    p->device.id = 0;
  }
  if (p->feeder.joinable()) {
    p->quit.store(true);
    sem_post(&p->wake);
    p->feeder.join();
  }
  p->decoder.reset();
  if (p->wake_ready) sem_destroy(&p->wake);
  if (p->sdl_audio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  delete p;
}

}  // namespace

extern "C" mavel_player* mavel_player_open(const char* path) {
  if (!path || !audio::ff_lazy::open() || !audio::sdl_lazy::open()) return nullptr;
  auto* p = new (std::nothrow) mavel_player();
  if (!p) return nullptr;
  p->decoder = FfStream::open(path);
  if (!p->decoder) {
    delete p;
    return nullptr;
  }
  p->sample_rate = static_cast<uint32_t>(std::max(0, p->decoder->sample_rate()));
  p->channels = static_cast<uint32_t>(std::max(0, p->decoder->channels()));
  if (p->sample_rate == 0 || p->channels == 0 || p->channels > 8) {
    release(p);
    return nullptr;
  }
  // An MP3 length would need a scan of the whole stream; it stays unknown.
  p->length_frames = p->decoder->is_mp3() ? 0 : p->decoder->length_frames();
  p->paused.store(1);

  p->ring.capacity = std::max<uint64_t>(p->sample_rate / 2, 4096);
  p->ring.data.assign(static_cast<size_t>(p->ring.capacity * p->channels), 0.0f);
  if (sem_init(&p->wake, 0, 0) != 0) {
    release(p);
    return nullptr;
  }
  p->wake_ready = true;

  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the client owns its signal handling
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    release(p);
    return nullptr;
  }
  p->sdl_audio = true;
  p->device.user_data = p;
  {
    std::lock_guard lock(p->device_mutex);
    p->device.id = open_device(p);
  }
  if (p->device.id == 0) {
    release(p);
    return nullptr;
  }
  // A feeder that failed ends the stream where it got to, as a read error does.
  p->feeder = dessaro_core::guarded::start(
      [p] { feed(p); }, [p](const std::string&) { p->ring.end_at.store(p->ring.write.load()); });
  {
    std::lock_guard lock(p->device_mutex);
    SDL_PauseAudioDevice(p->device.id, 0);
    if (!device_started(p)) {
      SDL_CloseAudioDevice(p->device.id);
      p->device.id = 0;
    }
  }
  if (p->device.id == 0) {
    release(p);
    return nullptr;
  }
  return p;
}

extern "C" int32_t mavel_player_play(mavel_player* p) {
  if (!p) return 0;
  if (p->finished.load()) {
    // Rewind: the callback performs the seek at its next period, still outputting silence.
    p->paused.exchange(1);
    p->cursor.exchange(0);
    p->seek_target.exchange(0);
    p->seek_pending.exchange(1);
    p->finished.exchange(0);
  }
  std::lock_guard lock(p->device_mutex);
  if (p->device_stopped.load() || !device_started(p)) {
    if (device_started(p)) SDL_PauseAudioDevice(p->device.id, 1);
    if (!start_device(p)) return 0;
    p->device_stopped.exchange(0);
  }
  if (p->device_stopped.load() || !device_started(p)) return 0;
  p->paused.exchange(0);
  return 1;
}

extern "C" void mavel_player_pause(mavel_player* p) {
  if (p) p->paused.exchange(1);
}

extern "C" uint64_t mavel_player_pos_ms(const mavel_player* p) {
  if (!p || p->sample_rate == 0) return 0;
  return p->cursor.load() * 1000 / p->sample_rate;
}

extern "C" uint64_t mavel_player_len_ms(const mavel_player* p) {
  if (!p || p->sample_rate == 0) return 0;
  return p->length_frames * 1000 / p->sample_rate;
}

extern "C" int32_t mavel_player_paused(const mavel_player* p) {
  return p ? (p->paused.load() != 0 ? 1 : 0) : 1;
}

extern "C" int32_t mavel_player_finished(const mavel_player* p) {
  return p ? (p->finished.load() != 0 ? 1 : 0) : 1;
}

extern "C" void mavel_player_close(mavel_player* p) {
  if (p) release(p);
}

extern "C" void mavel_player_cb(mavel_device* device, void* output, const void* input,
                                uint32_t frame_count) {
  (void)input;
  mavel_player* p = player_of(device);
  if (!p || !output) return;
  mavel_periods_served.fetch_add(1);
  const size_t frame_floats = p->channels;
  auto* out = static_cast<float*>(output);
  mavel_ring& ring = p->ring;

  if (p->seek_pending.exchange(0) != 0) {
    p->seek_request_target.store(p->seek_target.load());
    p->awaiting_seek = p->seek_request.fetch_add(1) + 1;
    sem_post(&p->wake);
  }
  if (p->awaiting_seek != 0 && p->seek_ack.load() >= p->awaiting_seek) {
    p->awaiting_seek = 0;
    ring.read.store(p->seek_ack_write.load(), std::memory_order_release);
    if (p->seek_ok.load() != 0) {
      p->cursor.exchange(p->seek_request_target.load());
      p->finished.exchange(0);
    }
  }
  if (p->awaiting_seek != 0 || p->paused.load() != 0 || p->finished.load() != 0) {
    std::memset(out, 0, frame_count * frame_floats * sizeof(float));
    return;
  }

  const uint64_t read = ring.read.load(std::memory_order_relaxed);
  const uint64_t available = ring.write.load(std::memory_order_acquire) - read;
  const uint64_t n = std::min<uint64_t>(frame_count, available);
  for (uint64_t i = 0; i < n;) {
    const uint64_t slot = (read + i) % ring.capacity;
    const uint64_t run = std::min(n - i, ring.capacity - slot);
    std::memcpy(out + i * frame_floats, ring.data.data() + slot * frame_floats,
                static_cast<size_t>(run * frame_floats) * sizeof(float));
    i += run;
  }
  if (n < frame_count) {
    std::memset(out + n * frame_floats, 0, (frame_count - n) * frame_floats * sizeof(float));
  }
  ring.read.store(read + n, std::memory_order_release);
  if (n > 0) sem_post(&p->wake);
  p->cursor.store(p->cursor.load() + n);
  // Running short only means the end when the feeder has marked it; otherwise it is a
  // momentary underrun and the rest of the period is silence.
  if (n < frame_count && ring.end_at.load() == read + n) p->finished.exchange(1);
}

extern "C" void mavel_player_notify(const mavel_device_notification* notification) {
  if (!notification || notification->type != MAVEL_DEVICE_NOTIFICATION_STOPPED) return;
  mavel_player* p = player_of(notification->device);
  if (!p) return;
  p->paused.exchange(1);
  p->device_stopped.exchange(1);
}
