// The client's side of the resident models: the residency setting as set and as in force, the
// note of the last unload with its removal counter, and the busy flags of unloading and saving.
// Changed only by ResidentsOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "texts/message.h"

namespace vestral_desktop::app {

struct ResidentsState {
  std::vector<i18n::Message> unload_note;
  // (set value, effective value); absent until the first read or save.
  std::optional<std::pair<std::string, std::string>> residency;
  uint64_t note_seq = 0;
  uint64_t save_seq = 0;
  uint64_t write_seq = 0;
  uint64_t read_seq = 0;
  bool unloading = false;
  bool saving = false;
  std::optional<bool> save_result;
};

}  // namespace vestral_desktop::app
