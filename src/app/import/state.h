// Importing model files already on the machine: the panel's state, the candidates of the last
// scan, the running batch and the engine's list of imported models. Changed only by ImportOps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/background.h"
#include "serve/import_calls.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct ImportState {
  bool open = false;
  std::vector<serve::finetune::ImportCandidate> candidates;
  std::set<std::string> selected;  // by ggufPath
  bool busy = false;               // a scan, file pick, dismissal or batch runs
  bool scanning = false;
  bool scanned = false;       // a scan the user asked for succeeded at least once
  bool auto_scanned = false;  // the models page's first scan was started
  std::optional<i18n::Message> error;
  // The error the panel showed when it was last closed: opening it again clears that one.
  std::optional<i18n::Message> error_shown;
  bool delete_source = false;
  bool move_confirm = false;
  bool fold_ignored = false;
  bool fold_rejected = false;
  std::optional<size_t> done;
  Generation gen;       // import batches; a cancel counts it up too
  Generation scan_gen;  // scans: a slow older scan never lands over a newer one
  std::optional<std::pair<size_t, size_t>> step;                // (1-based file number, batch size)
  std::optional<std::pair<std::string, std::string>> progress;  // (pct, speed)
  bool copying = false;
  std::optional<std::filesystem::path> log;
  std::vector<serve::finetune::ImportedModel> imported;  // the last good list of the engine
};

}  // namespace vestral_desktop::app
