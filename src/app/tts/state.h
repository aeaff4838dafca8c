// The speech-synthesis page: the running round, its outcome and note, the played result and the
// WAVs still to delete. Changed only by TtsOps; the language picker's open flag stays with
// SpeechOps, whose click-away layer closes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/tts/parse.h"
#include "audio/player.h"

namespace vestral_desktop::app {

namespace tts {

// The temporary files of one round, named by the wall clock and the run counter, in the private
// temporary folder. No other folder is used: when that one cannot be had, there is no round.
struct Round {
  std::filesystem::path wav;
  std::filesystem::path out_log;
  std::filesystem::path err_log;

  static std::expected<Round, std::error_code> make(uint64_t counter);
  // Deletes the logs, then the WAV; every failure is ignored.
  void remove_all() const;
  bool operator==(const Round&) const = default;
};

}  // namespace tts

struct TtsState {
  using Instant = std::chrono::steady_clock::time_point;

  std::optional<kelvarn_audio::player::Player> player;  // opened by the first play
  std::vector<std::filesystem::path> retired;           // earlier results still to delete
  std::optional<tts::TtsDone> done;                     // output is always the round's WAV
  std::optional<i18n::Message> error;                   // worded when shown
  std::optional<tts::Round> round;
  std::optional<std::string> language;  // none: the engine chooses
  std::optional<Instant> started;
  std::optional<Instant> stop_requested;
  uint64_t counter = 0;  // bumped by every start and every stop
  std::optional<std::pair<uint32_t, uint32_t>> progress;
  bool running = false;
  uint8_t voice = 0;  // 0 female, 1 male
};

}  // namespace vestral_desktop::app
