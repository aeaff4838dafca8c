// Reads the engine's defaults (`--json abilities`): one query at a time, requests during a run
// folded into one more, superseded results dropped, and a doubling retry while none ever loaded.
// Called at start-up, on entering the models page and after every change of the engine's models.
#pragma once

#include <optional>
#include <string>

#include "app/core/feature.h"
#include "app/defaults/state.h"

namespace vestral_desktop::app {

class DefaultsOps : public FeatureOps<DefaultsState> {
 public:
  explicit DefaultsOps(Desktop& d);
  void refresh();
  // Records a slot write the engine accepted (a switch or a migration) without waiting for the
  // next query.
  void apply_write(const std::string& slot, const std::optional<std::string>& model,
                   bool installed);

 private:
  void retry(uint64_t gen);
  void apply(uint64_t gen, uint64_t epoch,
             std::optional<data::engine_defaults::EngineDefaults> parsed);
};

}  // namespace vestral_desktop::app
