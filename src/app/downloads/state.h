// Model downloads as far as the shell knows them. Changed only by DownloadsOps.
#pragma once

#include <filesystem>
#include <optional>

namespace vestral_desktop::app {

struct DownloadsState {
  bool in_flight = false;
  std::optional<std::filesystem::path> log;  // the running download's job log
};

}  // namespace vestral_desktop::app
