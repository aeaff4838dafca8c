// audio-probe: runs the audio library from the command line.
//   audio-probe decode IN OUT.wav          whole file to a 16 kHz mono WAV
//   audio-probe length IN                  decoded length in samples and seconds
//   audio-probe split IN TARGET_S WINDOW_S one line per segment: index, start, end, samples
//   audio-probe play IN [RAW_OUT]          play through SDL's disk driver until finished
// Errors go to stderr with exit status 1.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/decode.h"
#include "audio/player.h"
#include "audio/split.h"

namespace {

using namespace kelvarn_audio;

// Returns the exit status, so a command can report and leave in one statement.
int fail(const std::string& text) {
  fmt::print(stderr, "{}\n", text);
  return 1;
}

int cmd_decode(const char* in, const char* out) {
  const auto wav = decode::decode_file_to_wav16k(in);
  if (!wav) return fail(wav.error().text);
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(wav->data()), static_cast<std::streamsize>(wav->size()));
  // A failed open also leaves the stream in a failed state, so this one test covers both opening
  // and writing.
  if (!file) return fail("cannot write output");
  // Takes off the 44-byte WAV header and counts two bytes per sample: 32044 bytes give 16000
  // samples, one second.
  fmt::print("samples {}\n", (wav->size() - 44) / 2);
  return 0;
}

int cmd_length(const char* in) {
  auto decoder = decode::Decoder::open(in);
  if (!decoder) return fail(decoder.error().text);
  // One second per read at 16 kHz; the block is reused, so memory does not grow with the length of
  // the input.
  std::vector<int16_t> block(16000);
  uint64_t total = 0;
  for (;;) {
    const auto n = decoder->read_samples(block);
    if (!n) return fail(n.error());
    // Zero samples marks the end of the input; a decoding error has already returned above.
    if (*n == 0) break;
    total += *n;
  }
  fmt::print("samples {}\nseconds {:.3f}\n", total, static_cast<double>(total) / 16000.0);
  return 0;
}

int cmd_split(const char* in, const char* target, const char* window) {
  auto splitter = split::Splitter::open(in, static_cast<uint32_t>(std::stoul(target)),
                                        static_cast<uint32_t>(std::stoul(window)));
  if (!splitter) return fail(splitter.error().text);
  while (auto seg = splitter->next_segment()) {
    fmt::print("{} {:.4f} {:.4f} {}\n", seg->index, seg->start_s, seg->end_s, seg->samples.size());
  }
  // The loop stops both at the end and on an error, so only this check tells them apart. Segments
  // printed before an error stay on stdout.
  if (splitter->error()) return fail(*splitter->error());
  return 0;
}

int cmd_play(const char* in, const char* raw_out) {
  // Both variables must be set before SDL opens its audio driver. A driver already chosen in the
  // environment is kept, while RAW_OUT replaces any file name set there.
  setenv("SDL_AUDIODRIVER", "disk", 0);
  if (raw_out) setenv("SDL_DISKAUDIOFILE", raw_out, 1);
  auto player = player::Player::open(in);
  if (!player) return fail(player.error().text);
  if (!player->play()) return fail("playback did not start");
  // Bounds the wait, so playback that never finishes ends in an error after 30 minutes.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(30);
  while (!player->is_finished() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fmt::print("position_ms {}\n", player->position().count());
  if (const auto d = player->duration()) fmt::print("duration_ms {}\n", d->count());
  // Asked again because the loop may have ended on the time limit; the position is printed in
  // either case.
  return player->is_finished() ? 0 : fail("playback did not finish");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  // argc counts the program and the command too, so two operands make 4. A wrong count falls
  // through to the usage text and status 2, distinct from the 1 of a failed command.
  if (cmd == "decode" && argc == 4) return cmd_decode(argv[2], argv[3]);
  if (cmd == "length" && argc == 3) return cmd_length(argv[2]);
  if (cmd == "split" && argc == 5) return cmd_split(argv[2], argv[3], argv[4]);
  if (cmd == "play" && (argc == 3 || argc == 4))
    return cmd_play(argv[2], argc == 4 ? argv[3] : nullptr);
  fmt::print(stderr,
             "usage: audio-probe decode IN OUT.wav | length IN | split IN TARGET_S WINDOW_S | "
             "play IN [RAW_OUT]\n");
  return 2;
}
