/*
 * Decides what the settings page shows, mapping typed text, configuration values and save outcomes
 * to ports, text keys and messages. No function here writes a setting. The note about the
 * preferences file carries its own history: the one made at start-up is handed back in after a
 * save, and its key helps choose the next one. Notes on the engine's configuration are built
 * afresh from the arguments of each call.
 */
#include "app/settings/rules.h"

#include "app/engine/rules.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::settings {

// Outer blanks and then a single plus are dropped, so " +8080 " gives 8080, while "++8080", "80
// 80" and an empty field give nothing. Leading zeros are accepted: "08080" is 8080.
std::optional<uint16_t> parse_port(std::string_view text) {
  std::string_view t = dessaro_core::text::trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint32_t(c - '0');
    // Checked after each digit so that the 32-bit value cannot wrap: "4294975376" would otherwise
    // come round to 8080. It stops at the sixth digit, with 429496.
    if (value > 65535) return std::nullopt;
  }
  // The lower bound has to wait for the last digit, since 8080 passes through 8, 80 and 808 on its
  // way.
  if (value < 1024 || value > 65535) return std::nullopt;
  return uint16_t(value);
}

// A running write hides the outcome of the one before, so a retry after a failure shows Saving,
// not Failed.
SaveLook save_look(bool saving, std::optional<bool> outcome) {
  if (saving) return SaveLook::Saving;
  if (!outcome) return SaveLook::None;
  return *outcome ? SaveLook::Saved : SaveLook::Failed;
}

std::string_view save_look_key(SaveLook look) {
  switch (look) {
    case SaveLook::Saving:
      return "settings.memory_guard.saving";
    case SaveLook::Saved:
      return "settings.memory_guard.saved";
    case SaveLook::Failed:
      return "settings.memory_guard.save_failed";
    case SaveLook::None:
      break;
  }
  return {};
}

bool guard_custom_note(std::string_view memory_guard) { return memory_guard == "custom"; }

// A user who chose "keep-one" gets no note, because the engine then does what was set.
bool residency_host_note(std::string_view set, std::string_view effective) {
  return set == "auto" && effective == "keep-one";
}

namespace {

// Compares the key, not the wording, so the answer does not depend on the interface language.
bool shows(const std::optional<i18n::Message>& note, std::string_view key) {
  return note && note->key() == key;
}

i18n::Message with_reason(i18n::Message m, const std::string& reason) {
  if (reason.empty()) return m;
  return m.with_detail(i18n::Message::verbatim(reason));
}

}  // namespace

std::optional<i18n::Message> prefs_note_at_start(const config::Loaded& startup) {
  switch (startup.source) {
    case config::Source::File:
    case config::Source::Absent:
      return std::nullopt;
    case config::Source::Reset:
      return i18n::Message::tr("settings.prefs.reset");
    case config::Source::Unreadable:
      return with_reason(i18n::Message::tr("settings.prefs.unreadable"), startup.detail);
    case config::Source::NoPath:
      return with_reason(i18n::Message::tr("settings.prefs.no_path"), startup.detail);
  }
  return std::nullopt;
}

// The note shown decides between outcomes that look alike. After a reset, the first write turns
// the note into "kept" and later writes leave it there; after any other note, a write clears it.
std::optional<i18n::Message> prefs_note_after_save(config::UpdateOutcome outcome,
                                                   const std::optional<i18n::Message>& shown) {
  using config::UpdateOutcome;
  switch (outcome) {
    // Nothing was written, so whatever the shown note says still holds.
    case UpdateOutcome::Unchanged:
      return shown;
    case UpdateOutcome::Written:
      // A write over a file that held no valid TOML kept that file aside first.
      if (shows(shown, "settings.prefs.reset") || shows(shown, "settings.prefs.kept"))
        return i18n::Message::tr("settings.prefs.kept");
      return std::nullopt;
    case UpdateOutcome::NoPath:
      // The start-up note says why, when it is the same trouble.
      if (shows(shown, "settings.prefs.no_path")) return shown;
      return i18n::Message::tr("settings.prefs.no_path");
    case UpdateOutcome::Unreadable:
      if (shows(shown, "settings.prefs.unreadable")) return shown;
      return i18n::Message::tr("settings.prefs.unreadable");
    case UpdateOutcome::WriteFailed:
      return i18n::Message::tr("settings.prefs.not_saved");
  }
  return shown;
}

std::vector<i18n::Message> config_notes(uint16_t port, const std::optional<std::string>& unreadable,
                                        const std::vector<std::string>& problems,
                                        const std::optional<serve::listener::Refusal>& refusal) {
  std::vector<i18n::Message> notes;
  // An unreadable file takes precedence over its problems, so the file yields one note at most.
  // With four problems a, b, c and d the detail reads "a; b; c; …".
  if (unreadable) {
    notes.push_back(with_reason(
        i18n::Message::trf("settings.config.unreadable", {{"port", std::to_string(port)}}),
        *unreadable));
  } else if (!problems.empty()) {
    // The file's own words can be long: the first few values name the trouble.
    constexpr size_t SHOWN = 3;
    std::string listed;
    for (size_t i = 0; i < problems.size() && i < SHOWN; ++i)
      listed += (i ? "; " : "") + problems[i];
    if (problems.size() > SHOWN) listed += "; …";
    notes.push_back(with_reason(i18n::Message::tr("settings.config.problems"), listed));
  }
  if (refusal) notes.push_back(engine::refusal_note(*refusal));
  return notes;
}

// The whole string is compared, order included: "modelscope,huggingface" is a pill and gets the
// hint, "modelscope" alone gets the locked note, and any other list is quoted in the custom note.
std::string download_source_note(std::string_view source) {
  for (const auto& pill : SOURCE_PILLS)
    if (pill.value == source) return std::string(i18n::tr("settings.dl_source.hint"));
  if (source == "huggingface")
    return i18n::trf("settings.dl_source.locked_note",
                     {{"platform", i18n::tr("settings.dl_source.intl_name")}});
  if (source == "modelscope")
    return i18n::trf("settings.dl_source.locked_note",
                     {{"platform", i18n::tr("settings.dl_source.cn_name")}});
  return i18n::trf("settings.dl_source.custom_note", {{"value", source}});
}

}  // namespace vestral_desktop::app::settings
