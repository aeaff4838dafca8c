// File player over the shim's player half; see audio/player.h.
#include "audio/player.h"

#include <utility>

#include "audio/decode.h"
#include "audio/mavel.h"
#include "lazy.h"

namespace kelvarn_audio::player {

// Wraps one mavel player state behind a move-only owner whose methods forward to the C functions.
// Opening brings in both libraries before anything else, then rejects an empty file and converts
// the path, so each of these failures returns its own error before a state exists.
std::expected<Player, AudioError> Player::open(const std::filesystem::path& path) {
  if (auto ok = audio::ff_lazy::open(); !ok)
    return std::unexpected(decode::library_missing(ok.error()));
  if (auto ok = audio::sdl_lazy::open(); !ok)
    return std::unexpected(decode::library_missing(ok.error()));
  if (auto ok = decode::ensure_nonempty(path); !ok) return std::unexpected(ok.error());
  const auto text = decode::utf8_path(path);
  if (!text) return std::unexpected(text.error());
  mavel_player* state = mavel_player_open(text->c_str());
  if (!state) return std::unexpected(AudioError{MSG_CANNOT_PLAY, {}});
  return Player(state);
}

// Nulls the source so that two objects never close the same state.
Player::Player(Player&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Player& Player::operator=(Player&& other) noexcept {
  // Without this test, assigning a player to itself would close its state and then keep the closed
  // pointer.
  if (this != &other) {
    mavel_player_close(state_);
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

Player::~Player() { mavel_player_close(state_); }

bool Player::play() { return mavel_player_play(state_) != 0; }

void Player::pause() { mavel_player_pause(state_); }

bool Player::is_playing() const {
  // Reaching the end does not count as pausing, so both flags must be clear.
  return mavel_player_paused(state_) == 0 && mavel_player_finished(state_) == 0;
}

bool Player::is_finished() const { return mavel_player_finished(state_) != 0; }

std::chrono::milliseconds Player::position() const {
  return std::chrono::milliseconds(mavel_player_pos_ms(state_));
}

std::optional<std::chrono::milliseconds> Player::duration() const {
  const uint64_t ms = mavel_player_len_ms(state_);
  // A length of 0 ms is reported as no duration.
  if (ms == 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace kelvarn_audio::player
