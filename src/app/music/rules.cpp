/*
 * Turns the held MusicState into the values a run sends and a version line shows, without changing
 * it. The length and language choices consult the plan only when the variant holds one, so an
 * empty or failed load falls back to automatic length and the interface language. Their results
 * are the kind of values music_body takes, while version_play's result feeds play_fraction.
 */
#include "app/music/rules.h"

#include <algorithm>

#include "support/text.h"

namespace vestral_desktop::app::music {

std::optional<uint32_t> chosen_seconds(const MusicState& s) {
  const auto* plan = std::get_if<MusicPlan>(&s.plan);
  if (!plan || !s.seconds) return std::nullopt;
  const auto offered = length_choices(*plan);
  // A length the plan no longer offers is ignored, not erased, so it counts again if a later plan
  // offers it.
  if (std::find(offered.begin(), offered.end(), *s.seconds) == offered.end()) return std::nullopt;
  return s.seconds;
}

MusicLang effective_lang(const MusicState& s, bool english) {
  if (s.lang) return *s.lang;
  if (const auto* plan = std::get_if<MusicPlan>(&s.plan); plan && plan->default_lang)
    return *plan->default_lang;
  return english ? MusicLang::En : MusicLang::Zh;
}

bool experimental(std::span<const std::string> experimental_languages, MusicLang lang) {
  if (lang == MusicLang::Auto) return false;
  return std::find(experimental_languages.begin(), experimental_languages.end(), lang_code(lang)) !=
         experimental_languages.end();
}

nlohmann::ordered_json music_body(std::string_view prompt, std::optional<uint32_t> seconds,
                                  MusicLang lang, bool instrumental, std::string_view lyrics) {
  nlohmann::ordered_json body;
  body["prompt"] = std::string(dessaro_core::text::trim(prompt));
  body["x_save_to_export"] = true;
  if (seconds) body["seconds"] = *seconds;
  // Returning here leaves out language and lyrics, while a chosen length has already been written.
  if (instrumental) {
    body["instrumental"] = true;
    return body;
  }
  if (lang != MusicLang::Auto) body["lang"] = std::string(lang_code(lang));
  const auto words = dessaro_core::text::trim(lyrics);
  if (!words.empty()) body["lyrics"] = std::string(words);
  return body;
}

VersionPlay version_play(const MusicState& s, size_t i) {
  if (!s.player || s.player->first != i) return {};
  const auto& player = s.player->second;
  // A finished player reads as position 0, so the line looks ready to play again.
  if (player.is_finished()) return {std::chrono::milliseconds(0), false, player.duration()};
  return {player.position(), player.is_playing(), player.duration()};
}

float play_fraction(const VersionPlay& p) {
  // Guards the division; 1500 ms of 6000 ms gives 0.25.
  if (!p.duration || p.duration->count() <= 0) return 0;
  return std::min(1.0f, float(double(p.position.count()) / double(p.duration->count())));
}

}  // namespace vestral_desktop::app::music
