// What the entries of the model row menus do. Each entry calls one of these; they close the menu
// when their action goes ahead and hand the work to the feature that owns it (the default switch,
// the speed test, the parameters dialog, removal, fine-tuned deletion, the capability change).
#pragma once

#include <functional>
#include <string>

#include "app/core/feature.h"
#include "app/core/records.h"
#include "app/model_menus/state.h"

namespace vestral_desktop::app {

class ModelMenusOps : public FeatureOps<ModelMenusState> {
 public:
  using FeatureOps::FeatureOps;

  void set_default(data::domain::Domain cap, const std::string& model);
  // A row of the set-default submenu: the first slot of the capability goes through the
  // capability's default switch; a writing slot is the writing feature's choice.
  void set_default_from_card(data::domain::Domain cap, const std::string& model,
                             const std::string& slot);
  void toggle_card_slot_menu();
  void open_bench(const std::string& model);
  void open_params(const std::string& model, const std::string& display_name,
                   const std::string& category);
  void open_folder(const std::string& folder);
  void arm_remove(const std::string& id);
  void cancel_remove();
  // Catalog and unrecognised models: ignored while another removal runs (the menu stays armed).
  void confirm_remove(const std::string& id);
  // Imported models close the menu first; while another removal runs the menu stays armed and
  // shows that one removal is under way.
  void confirm_imported_remove(const std::string& id);
  // Fine-tuned models: one deletion at a time.
  void confirm_ft_remove(const std::string& id);
  void toggle_cap_picker(const std::string& id);
  void set_capability(data::domain::Domain cap, const std::string& id, const std::string& key);

  // Tests replace the file manager with a recorder; an empty function restores it.
  static void set_reveal_for_tests(std::function<void(const std::string&)> reveal);
};

}  // namespace vestral_desktop::app
