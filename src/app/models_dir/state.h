// Where the engine keeps downloaded models, where that comes from, and the move of the models to
// another folder (estimate, confirmation, running job). Changed only by ModelsDirOps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "serve/config_calls.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct MigratePlan {
  std::string target;  // the chosen folder's bytes, or "default"
  uint64_t models = 0;
  double gb = 0;  // decimal gigabytes
  bool to_default = false;
  bool space_ok = true;
  bool operator==(const MigratePlan&) const = default;
};

struct MigrateState {
  std::optional<MigratePlan> pending;  // an estimate waiting for the user's confirmation
  std::optional<serve::MigrateProgress> progress;
  std::optional<std::filesystem::path> log_path;
  bool running = false;
};

struct ModelsDirState {
  std::string models_dir = "~/.orvalis/models";  // as the engine reports it, shown unchanged
  std::string source = "default";                // "config", "env" or anything else: default
  // The block's status line, worded when shown.
  std::optional<i18n::Message> msg;
  bool busy = false;  // a folder choice or an estimate is under way
  bool panel_open = false;
  MigrateState migrate;
};

}  // namespace vestral_desktop::app
