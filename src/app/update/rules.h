// Pure decisions of the self-update views: the About tab's update row (status text, separator,
// the one button) and the tray item's phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/update/state.h"
#include "texts/message.h"

namespace vestral_desktop::app::update {

enum class UpdateAction : uint8_t { Check, Download, Install, Restart, OpenInstaller };

struct UpdateButton {
  std::string_view id;
  std::string_view label_key;
  UpdateAction action;
  bool operator==(const UpdateButton&) const = default;
};

struct UpdateRow {
  std::optional<i18n::Message> status;  // the state's status, or "settings.update.working"
  std::optional<UpdateButton> button;
  bool separator = false;  // "·" between status and button
};

UpdateRow update_row(const UpdateState& s);

// Checks, downloads and installs run only for a copy that replaces itself: an AppImage, with an
// update server to ask. The install kind is asked first: a system package is updated by the
// package manager whether or not its build names a server.
UpdateWay update_way(InstallKind kind, bool has_server);

// The next wait of the automatic loop after a cycle: the retry while a package is announced
// but not published, at most `retries` times in a row; the long interval otherwise.
struct NextWait {
  uint32_t streak;
  bool retry_soon;
};
NextWait next_wait(uint32_t streak, bool not_yet, uint32_t retries);

}  // namespace vestral_desktop::app::update
