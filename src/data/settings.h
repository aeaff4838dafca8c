// The in-memory record of the client's preferences, the engine's configuration and the computer
// as the settings pages show them. The eleven preference values are described once, in `Prefs`
// and its field list: desktop.toml's reader, the settings state and the preference sync all walk
// that list. Default values are the placeholders shown until the real values arrive.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace data::settings {

// The client's theme and language, with the word desktop.toml keeps for each: the one list every
// reader, writer and picker of them walks. The record holds the values; a word becomes a value, or
// a value a word, only through these lists.
enum class Theme : uint8_t { Light, Dark, System };
enum class Lang : uint8_t { Zh, En };
template <typename E>
struct Choice {
  E value;
  std::string_view word;
};
inline constexpr std::array<Choice<Theme>, 3> THEMES{
    {{Theme::Light, "light"}, {Theme::Dark, "dark"}, {Theme::System, "system"}}};
inline constexpr std::array<Choice<Lang>, 2> LANGS{{{Lang::Zh, "zh"}, {Lang::En, "en"}}};

// The choice a word names; none for any other word (compared exactly).
template <typename E, size_t N>
constexpr std::optional<E> named(const std::array<Choice<E>, N>& choices, std::string_view word) {
  for (const auto& c : choices)
    if (c.word == word) return c.value;
  return std::nullopt;
}
// The word a choice is kept as.
template <typename E, size_t N>
constexpr std::string_view word_of(const std::array<Choice<E>, N>& choices, E value) {
  for (const auto& c : choices)
    if (c.value == value) return c.word;
  return {};
}
// The list of a choice's type, for the code that walks every preference.
constexpr const auto& choices_of(Theme) { return THEMES; }
constexpr const auto& choices_of(Lang) { return LANGS; }

// Whether a theme shows light: the system's mode for System.
constexpr bool shows_light(Theme theme, bool platform_light) {
  switch (theme) {
    case Theme::System:
      return platform_light;
    case Theme::Dark:
      return false;
    case Theme::Light:
      return true;
  }
  return true;
}

// The client preferences the settings record mirrors.
struct Prefs {
  Theme theme = Theme::Light;
  Lang lang = Lang::Zh;
  std::map<std::string, std::string> model_overrides;
  std::map<std::string, bool> word_timestamps;
  std::map<std::string, bool> diarization;
  std::set<std::string> diarization_accel_dismissed;
  std::map<std::string, bool> punctuation;
  std::map<std::string, bool> biasing;
  std::string hotwords;
  bool idle_sleep = true;
  bool hide_dock_icon = false;

  bool operator==(const Prefs&) const = default;
};

template <typename T>
struct PrefField {
  std::string_view key;  // the desktop.toml key
  T Prefs::*member;
};

// Every preference, by its desktop.toml key, in the order the file holds them: the values first,
// then the tables (desktop.toml's writer walks this list).
inline constexpr std::tuple PREF_FIELDS{
    PrefField<bool>{"idle_sleep", &Prefs::idle_sleep},
    PrefField<bool>{"hide_dock_icon", &Prefs::hide_dock_icon},
    PrefField<Theme>{"theme", &Prefs::theme},
    PrefField<Lang>{"lang", &Prefs::lang},
    PrefField<std::set<std::string>>{"diarization_accel_dismissed",
                                     &Prefs::diarization_accel_dismissed},
    PrefField<std::string>{"hotwords", &Prefs::hotwords},
    PrefField<std::map<std::string, std::string>>{"model_overrides", &Prefs::model_overrides},
    PrefField<std::map<std::string, bool>>{"word_timestamps", &Prefs::word_timestamps},
    PrefField<std::map<std::string, bool>>{"diarization", &Prefs::diarization},
    PrefField<std::map<std::string, bool>>{"punctuation", &Prefs::punctuation},
    PrefField<std::map<std::string, bool>>{"biasing", &Prefs::biasing},
};

// Calls `f(field)` for every preference field.
template <typename F>
void for_each_pref(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, PREF_FIELDS);
}

struct Settings : Prefs {
  std::string download_source = "auto";
  std::string memory_guard = "balanced";
  std::string default_device = "auto";
  std::string models_dir = "~/.orvalis/models";
  std::string models_dir_source = "default";
  std::string version = "0.1.0";
  std::string host_name;
  std::string host_spec;
  bool autostart = true;

  bool operator==(const Settings&) const = default;
};

}  // namespace data::settings
