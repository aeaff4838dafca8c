// An audio file the user picks (WAV, MP3 or FLAC, told apart by content), decoded to 16 kHz mono.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "audio/decode.h"
#include "fuzz.h"

FUZZ_TARGET(audio_file) {
  char path[] = "/tmp/fuzz-audio-XXXXXX.wav";
  const int fd = ::mkstemps(path, 4);
  if (fd < 0) return;
  ::close(fd);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  (void)kelvarn_audio::decode::decode_file_to_wav16k(path);
  std::remove(path);
}
