#include "app/settings/rules.h"

#include "support/text.h"

namespace vestral_desktop::app::rules {

std::optional<uint16_t> parse_port(std::string_view text) {
  std::string_view t = dessaro_core::text::trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint32_t(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value < 1024 || value > 65535) return std::nullopt;
  return uint16_t(value);
}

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

bool residency_host_note(std::string_view set, std::string_view effective) {
  return set == "auto" && effective == "keep-one";
}

}  // namespace vestral_desktop::app::rules
