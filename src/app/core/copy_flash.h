// The short feedback of a copy button: which button copied (its element id) and whether the
// clipboard took the text. One flash serves every copy button of the client (settings, the
// integrations page, the speed test); LogsOps owns it and shows it while it lasts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vestral_desktop::app {

struct CopyFlash {
  std::string id;
  bool ok = false;
  bool operator==(const CopyFlash&) const = default;
};

// What a copy button with element id `id` shows: only the button named by the flash changes.
enum class CopyState { None, Copied, Failed };
inline CopyState copy_state_of(const std::optional<CopyFlash>& flash, std::string_view id) {
  if (!flash || flash->id != id) return CopyState::None;
  return flash->ok ? CopyState::Copied : CopyState::Failed;
}

}  // namespace vestral_desktop::app
