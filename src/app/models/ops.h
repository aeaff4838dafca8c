// The models library's popups and the imported model's capability choice.
#pragma once

#include <string>

#include "app/feature.h"
#include "app/models/state.h"

namespace vestral_desktop::app {

class ModelsOps : public FeatureOps<ModelsState> {
 public:
  explicit ModelsOps(Desktop& d);

  void toggle_model_popup(const std::string& key);
  void dismiss_model_popup();
  void toggle_imported_cap_picker(const std::string& key);
  void set_imported_capability(data::domain::Domain cap, const std::string& model,
                               const std::string& engine_key);
  // The search text changed: the list goes back to its first page and top.
  void search_edited();
};

}  // namespace vestral_desktop::app
