// An AAC file the user picks (MP4 container or ADTS stream), decoded to a WAV of its own rate.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "audio/decode.h"
#include "fuzz.h"

FUZZ_TARGET(audio_m4a) {
  char path[] = "/tmp/fuzz-m4a-XXXXXX.m4a";
  const int fd = ::mkstemps(path, 4);
  if (fd < 0) return;
  ::close(fd);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  (void)kelvarn_audio::decode::decode_file_to_wav16k(path);
  std::remove(path);
}
