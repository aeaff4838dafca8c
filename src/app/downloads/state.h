// Model downloads and removals: the running download (from its check to the end of its job), its
// latest progress, the banners it leaves, and the running removal. Changed only by DownloadsOps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/core/background.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct DownloadsState {
  std::optional<std::string> downloading;    // a download runs exactly while this is set
  Generation gen;                            // counted up by every start and every cancel
  std::optional<std::filesystem::path> log;  // the running download's job log
  std::optional<std::pair<std::string, std::string>> progress;  // (pct, speed)
  std::optional<std::string> dest;
  bool verifying = false;
  std::optional<std::pair<std::string, i18n::Message>> error;  // (model, message)
  std::optional<std::pair<std::string, std::string>> warning;  // (model, engine's advice)
  std::optional<std::string> removing;
  std::optional<i18n::Message> remove_error;
};

}  // namespace vestral_desktop::app
