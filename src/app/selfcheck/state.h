// The pre-download self-check of a flagship model: the volume the model will go to, the engine's
// checks of that volume, the speed measurement and the risk acknowledgement. Open while `model`
// is set; every other field belongs to that opening. Changed only by SelfCheckOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serve/download_jobs.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct SelfCheckItem {
  std::string id;
  std::string message;
  bool ok = false;
  bool pending = false;
  bool advisory = false;
  bool operator==(const SelfCheckItem&) const = default;
};

struct SelfCheckState {
  std::optional<std::string> model;
  std::optional<uint64_t> builtin_free_bytes;
  std::vector<SelfCheckItem> checks;
  std::vector<serve::jobs::VolumeChoice> volumes;
  std::optional<std::string> selected;
  std::optional<i18n::Message> error;
  uint64_t model_size_bytes = 0;
  uint64_t generation = 0;
  bool discrete_gpu = false;
  bool experimental_model = false;
  bool all_ok = false;
  bool risk_ack = false;
  bool volume_ok = false;
  bool checking = false;
  bool probing = false;
  bool speed_probed = false;
};

using FrontierSelfCheck = SelfCheckState;

}  // namespace vestral_desktop::app
