// An AAC file the user picks (MP4 container or ADTS stream), decoded to a WAV of its own rate.
#include <string>

#include "audio/decode.h"
#include "fuzz.h"

FUZZ_TARGET(audio_m4a) {
  fuzz::with_file(bytes, ".m4a", [](const std::string& path) {
    (void)kelvarn_audio::decode::decode_file_to_wav16k(path);
  });
}
