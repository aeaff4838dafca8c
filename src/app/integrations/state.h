// The integrations page's own state and the copy flash its copy buttons (and the speed test's
// copy button) show. Changed only by IntegrationsOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/copy_flash.h"

namespace vestral_desktop::app {

struct IntegrationsState {
  bool revealed = false;   // the key shown in full
  bool apis_open = false;  // the endpoint list expanded
  std::optional<CopyFlash> flash;
  uint64_t flash_seq = 0;  // a newer copy keeps an older flash's timer from clearing it
};

}  // namespace vestral_desktop::app
