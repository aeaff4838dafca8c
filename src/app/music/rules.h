// What a music run sends and what the music page shows, decided without widgets: the chosen
// length, the effective lyric language, the experimental test, the request body and the playback
// values of one version line. Called by MusicOps and the music view; tested by tables.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/music/state.h"

namespace vestral_desktop::app::music {

// The remembered length when the held plan still offers it; none means automatic.
std::optional<uint32_t> chosen_seconds(const MusicState& s);
// The explicit choice, else the plan's default, else the interface language.
MusicLang effective_lang(const MusicState& s, bool english);
// Whether the plan's experimental list marks `lang`'s lyrics (never Auto).
bool experimental(std::span<const std::string> experimental_languages, MusicLang lang);

// The body of POST /v1/music, keys in the order the engine documents: "prompt",
// "x_save_to_export", "seconds", "instrumental", "lang", "lyrics". "instrumental" is sent only
// as true, Auto never as a language, and with instrumental on neither language nor lyrics.
nlohmann::ordered_json music_body(std::string_view prompt, std::optional<uint32_t> seconds,
                                  MusicLang lang, bool instrumental, std::string_view lyrics);

// At most this many version lines are drawn, however many files a run made.
inline constexpr size_t MAX_VERSION_ROWS = 4;

// Playback of version `i` as its line shows it: the held player's values when it holds that
// version (a finished one reads position 0, not playing), else nothing played.
struct VersionPlay {
  std::chrono::milliseconds position{0};
  bool playing = false;
  std::optional<std::chrono::milliseconds> duration;
  bool operator==(const VersionPlay&) const = default;
};
VersionPlay version_play(const MusicState& s, size_t i);
// Position over duration, capped at 1; 0 without a duration or with a zero one.
float play_fraction(const VersionPlay& p);

}  // namespace vestral_desktop::app::music
