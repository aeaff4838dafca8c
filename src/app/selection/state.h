// Which capability waits for a model (the gate), how many capabilities are ready, the running or
// failed default-model switch, the migration of legacy overrides and the page selections that
// decide where a capability opens. Changed only by SelectionOps.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/selection/rules.h"

namespace vestral_desktop::app {

struct SelectionState {
  std::optional<data::domain::Domain> gate_awaiting;
  uint32_t ready_count = 0;
  uint32_t ready_total = 0;

  std::optional<std::string> switch_pending;
  std::optional<data::domain::Domain> switch_pending_cap;
  std::optional<std::string> switch_error;  // finished text, in the language it arrived in
  std::optional<data::domain::Domain> switch_error_domain;

  bool migration_running = false;
  std::set<std::string> migration_reported;
  std::set<std::string> migration_attempted;

  // The row shown on the voice (0 transcribe, 1 speech, 2 duplex) and media (0 image, 1 video,
  // 2 music) pages, the vision tab (0 OCR, 1 question) and the stored research tab.
  uint8_t voice_sub = 0;
  uint8_t media_sub = 0;
  uint8_t vision_tab = 0;
  std::optional<std::string> research_tab;
};

}  // namespace vestral_desktop::app
