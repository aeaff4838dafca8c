#include "app/downloads/ops.h"

#include <system_error>

namespace vestral_desktop::app {

void DownloadsOps::start_after_consent(const NoticePrompt&) {}

void DownloadsOps::tear_down() {
  slot.kill_and_reap();
  if (auto log = std::exchange(s_.log, std::nullopt)) {
    std::error_code ec;
    std::filesystem::remove(*log, ec);
  }
}

}  // namespace vestral_desktop::app
