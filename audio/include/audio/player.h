// Plays one audio file (WAV, MP3 or FLAC) on the default output device with play, pause,
// position and length; the client's only playback facility (speech-synthesis and music pages).
// Used from the thread that owns it; the device thread meets it only through the shim's atomics.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>

#include "audio/error.h"

struct mavel_player;

namespace kelvarn_audio::player {

inline constexpr const char* MSG_CANNOT_PLAY =
    "放不了这段音频：文件读不出来，或这台电脑没有可用的声音输出。";

class Player {
 public:
  // Checks and opens the file; the player starts paused at position 0.
  static std::expected<Player, AudioError> open(const std::filesystem::path& path);

  Player(Player&& other) noexcept;
  Player& operator=(Player&& other) noexcept;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player();  // stops the device and releases everything

  // Resumes playback (from the start again after the end); false leaves the player paused.
  bool play();
  void pause();
  bool is_playing() const;
  bool is_finished() const;
  std::chrono::milliseconds position() const;
  // None when the length is unknown (always for MP3).
  std::optional<std::chrono::milliseconds> duration() const;

 private:
  explicit Player(mavel_player* state) : state_(state) {}
  mavel_player* state_ = nullptr;
};

}  // namespace kelvarn_audio::player
