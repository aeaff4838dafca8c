/* The audio library's flat C interface to the platform decoders and the output device.
 *
 * Decoder half: mavel_open/mavel_read/mavel_close turn a WAV, MP3 or FLAC file into 16 kHz mono
 * signed 16-bit frames (used by kelvarn_audio::decode). Player half: mavel_player_* plays one
 * file as 32-bit float at its own rate and channel count on the default output device (used by
 * kelvarn_audio::player). Paths are NUL-terminated UTF-8; callers validate them before calling.
 * Built over FFmpeg (decoding, resampling) and SDL2 (the output device). */
#ifndef KELVARN_AUDIO_MAVEL_H
#define KELVARN_AUDIO_MAVEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque decoder handle: created by mavel_open, released only by mavel_close. */
typedef struct mavel_decoder mavel_decoder;

/* Player state: created by mavel_player_open, released by mavel_player_close. */
typedef struct mavel_player mavel_player;

/* The playback device of a player; its user data is the player state. */
typedef struct mavel_device mavel_device;

typedef enum mavel_device_notification_type {
  MAVEL_DEVICE_NOTIFICATION_STARTED = 0,
  MAVEL_DEVICE_NOTIFICATION_STOPPED = 1,
  MAVEL_DEVICE_NOTIFICATION_REROUTED = 2
} mavel_device_notification_type;

typedef struct mavel_device_notification {
  mavel_device* device;
  mavel_device_notification_type type;
} mavel_device_notification;

/* Decoder half. */
mavel_decoder* mavel_open(const char* path);
uint64_t mavel_read(mavel_decoder* decoder, int16_t* samples, uint64_t frame_count, int32_t* error);
void mavel_close(mavel_decoder* decoder);

/* Player half. */
mavel_player* mavel_player_open(const char* path);
int32_t mavel_player_play(mavel_player* player);
void mavel_player_pause(mavel_player* player);
uint64_t mavel_player_pos_ms(const mavel_player* player);
uint64_t mavel_player_len_ms(const mavel_player* player);
int32_t mavel_player_paused(const mavel_player* player);
int32_t mavel_player_finished(const mavel_player* player);
void mavel_player_close(mavel_player* player);

/* Device callbacks: the data callback fills one period of output on the device's thread; the
 * notification callback hears about device state changes, delivered by the player's own feeder
 * thread, which watches for an output that stopped by itself. */
void mavel_player_cb(mavel_device* device, void* output, const void* input, uint32_t frame_count);
void mavel_player_notify(const mavel_device_notification* notification);

#ifdef __cplusplus
}
#endif

#endif
