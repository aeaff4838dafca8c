// Pure decisions of the settings feature: the port field's parse, the stale-read rule every
// configuration reader applies, what the engine tab's pills and status lines show, and the
// storage tab's download-source pills and note.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prefs/config.h"
#include "serve/listener_owner.h"
#include "texts/message.h"

namespace vestral_desktop::app::settings {

// The port typed in the field: digits with one optional leading "+", trimmed, 1024 to 65535.
std::optional<uint16_t> parse_port(std::string_view text);

// What a configuration read changes: the read value, when the shown value is still the one noted
// when the read started (the user did not change it meanwhile) and differs from the read.
template <typename T>
std::optional<T> read_replaces(const T& shown, const T& noted, const T& read) {
  if (shown != noted || read == shown) return std::nullopt;
  return read;
}

struct GuardLevel {
  std::string_view value;  // also the pill's element id
  std::string_view label_key;
};
inline constexpr std::array<GuardLevel, 4> GUARD_LEVELS{{
    {"off", "settings.memory_guard.off"},
    {"relaxed", "settings.memory_guard.relaxed"},
    {"balanced", "settings.memory_guard.balanced"},
    {"strict", "settings.memory_guard.strict"},
}};

// The status beside a pill group while a write runs or just ended.
enum class SaveLook : uint8_t { None, Saving, Saved, Failed };
SaveLook save_look(bool saving, std::optional<bool> outcome);
std::string_view save_look_key(SaveLook look);

// "custom" is a tier only the command line sets: no pill is selected, a note says where.
bool guard_custom_note(std::string_view memory_guard);

// The host note under the residency pills: set to auto, yet the engine keeps one model.
bool residency_host_note(std::string_view set, std::string_view effective);

// What the settings say about desktop.toml after the start-up read: why the preferences are the
// defaults, or why changes will not be kept; nothing when the file was read or is simply absent.
std::optional<i18n::Message> prefs_note_at_start(const config::Loaded& startup);
// The same after a save of the settings, given the note shown before it.
std::optional<i18n::Message> prefs_note_after_save(config::UpdateOutcome outcome,
                                                   const std::optional<i18n::Message>& shown);

// What the engine tab says about config.toml and the server on its port: why the configured
// values could not be read, and why nothing is sent to the port's listener (another user's
// program, or one that could not be checked), one line each; none when all is well.
std::vector<i18n::Message> config_notes(uint16_t port, const std::optional<std::string>& unreadable,
                                        const std::vector<std::string>& problems,
                                        const std::optional<serve::listener::Refusal>& refusal);

// The storage tab's download-source pills and its note line.
struct SourcePill {
  std::string_view label_key;
  std::string_view value;
};
inline constexpr std::array<SourcePill, 3> SOURCE_PILLS{{
    {"settings.dl_source.auto", "auto"},
    {"settings.dl_source.cn", "modelscope,huggingface"},
    {"settings.dl_source.intl", "huggingface,modelscope"},
}};
std::string download_source_note(std::string_view source);

}  // namespace vestral_desktop::app::settings
