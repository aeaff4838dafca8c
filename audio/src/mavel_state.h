// Layout of the audio shim's player state. Private to the shim; the shim's own tests include it
// to reach the device of a player (e.g. to deliver a device notification as the system would).
#pragma once

#include <SDL.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/mavel.h"
#include "ff_stream.h"

struct mavel_device {
  SDL_AudioDeviceID id = 0;  // 0 while no device is open
  void* user_data = nullptr;
};

// Decoded float frames travel from the feeder thread to the device callback through a
// single-producer single-consumer ring, so the callback never decodes, allocates or locks.
// Positions count frames from the player's start and never wrap.
struct mavel_ring {
  std::vector<float> data;  // capacity × channels floats
  uint64_t capacity = 0;    // in frames
  std::atomic<uint64_t> write{0};
  std::atomic<uint64_t> read{0};
  // Write position at which the decoder reached its end (or a read error); UINT64_MAX before.
  std::atomic<uint64_t> end_at{UINT64_MAX};
};

// Periods the device callbacks of every player have served so far (a read-only count the shim's
// tests wait on).
inline std::atomic<uint64_t> mavel_periods_served{0};

struct mavel_player {
  std::unique_ptr<kelvarn_audio::detail::FfStream> decoder;  // used by the feeder thread only
  mavel_device device;
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint64_t length_frames = 0;
  std::atomic<int32_t> paused{0};
  std::atomic<int32_t> finished{0};
  std::atomic<int32_t> seek_pending{0};
  std::atomic<int32_t> device_stopped{0};
  std::atomic<uint64_t> seek_target{0};
  std::atomic<uint64_t> cursor{0};

  // Seek hand-over between the callback (which takes a pending seek) and the feeder (which
  // performs it on the decoder): request and acknowledgement sequence numbers.
  std::atomic<uint64_t> seek_request{0};
  std::atomic<uint64_t> seek_request_target{0};
  std::atomic<uint64_t> seek_ack{0};
  std::atomic<uint64_t> seek_ack_write{0};  // ring write position when the seek was done
  std::atomic<int32_t> seek_ok{0};
  uint64_t awaiting_seek = 0;  // callback thread only: request still being served

  mavel_ring ring;
  sem_t wake;  // posted by the callback when it frees ring space
  bool wake_ready = false;
  std::atomic<bool> quit{false};
  std::thread feeder;
  std::mutex device_mutex;  // guards device.id between play() and the feeder's status checks
  bool sdl_audio = false;
};
