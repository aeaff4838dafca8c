// An audio file the user picks (WAV, MP3 or FLAC, told apart by content), decoded to 16 kHz mono.
#include <string>

#include "audio/decode.h"
#include "fuzz.h"

FUZZ_TARGET(audio_file) {
  fuzz::with_file(bytes, ".wav", [](const std::string& path) {
    (void)kelvarn_audio::decode::decode_file_to_wav16k(path);
  });
}
