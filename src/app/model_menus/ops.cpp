/*
 * Sends row menu actions on to the features that do the work. Toggling, arming and cancelling pass
 * straight to ModelsOps, which holds the popup. The speed test, the parameters and the folder
 * close the popup first and then act, while imported and fine-tuned removals check for a running
 * job before closing it. Setting a default from a card is the one action that decides something
 * here, choosing between the capability switch and a single slot.
 */
#include "app/model_menus/ops.h"

#include "app/bench/ops.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/finetune/ops.h"
#include "app/model_params/ops.h"
#include "app/models/ops.h"
#include "app/selection/ops.h"
#include "app/write/ops.h"
#include "common/os.h"
#include "data/unavailable.h"

namespace vestral_desktop::app {

using data::domain::Domain;

namespace {
// A function-local static gives the process one hook, built on first use. Returning a reference
// lets the setter and open_folder share it.
std::function<void(const std::string&)>& reveal_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
}  // namespace

void ModelMenusOps::set_reveal_for_tests(std::function<void(const std::string&)> reveal) {
  reveal_hook() = std::move(reveal);
}

void ModelMenusOps::set_default(Domain cap, const std::string& model) {
  // The switch closes the menu when it goes ahead.
  d_.get<SelectionOps>().set_capability_model(cap, model);
}

// The first slot of the model whose ability matches cap stands for the whole capability. Say the
// slots are a, b, c and both b and c match: choosing b switches the capability's model, while
// choosing c falls through to choose_slot_model.
void ModelMenusOps::set_default_from_card(Domain cap, const std::string& model,
                                          const std::string& slot) {
  ModelsOps& models = d_.get<ModelsOps>();
  models.close_model_popup();
  const auto& sel = d_.get<SelectionOps>();
  const auto p = sel.picture();
  const std::string_view ability = data::domain::key(cap);
  for (const auto& m : p.catalog) {
    if (m.id != model) continue;
    for (const auto& s : m.slots) {
      const auto a = p.defaults->slot_abilities.find(s);
      // A slot with no recorded ability is passed over like one of another capability, so it never
      // counts as the first match.
      if (a == p.defaults->slot_abilities.end() || a->second != ability) continue;
      if (s == slot) {
        d_.get<SelectionOps>().set_capability_model(cap, model);
        return;
      }
      // Stop at the first match even when it is not the chosen slot; going on would let a later
      // slot take the capability switch.
      break;
    }
    break;
  }
  // Any other slot is the feature's own choice. A model that cannot run here is refused where
  // the click happened: the reason shows on this capability's page.
  if (auto reason = data::unavailable::unrunnable_reason(p.catalog, model)) {
    // Returning here leaves the slot's present choice as it was.
    d_.get<SelectionOps>().note_switch_error(cap, std::move(*reason));
    return;
  }
  d_.get<WriteOps>().choose_slot_model(slot, model);
}

void ModelMenusOps::toggle_card_slot_menu() { d_.get<ModelsOps>().toggle_card_slot_menu(); }

void ModelMenusOps::open_bench(const std::string& model) {
  d_.get<ModelsOps>().close_model_popup();
  d_.get<BenchOps>().open(model);
}

void ModelMenusOps::open_params(const std::string& model, const std::string& display_name,
                                const std::string& category) {
  d_.get<ModelsOps>().close_model_popup();
  d_.get<ModelParamsOps>().open(model, display_name, category);
}

void ModelMenusOps::open_folder(const std::string& folder) {
  d_.get<ModelsOps>().close_model_popup();
  // An empty std::function tests false, which is how clearing the hook brings back the real file
  // manager.
  if (reveal_hook())
    reveal_hook()(folder);
  else
    os::reveal_path(folder);
}

void ModelMenusOps::arm_remove(const std::string& id) {
  // An error left from an earlier removal is cleared first, so it does not sit beside the new
  // confirmation.
  d_.get<DownloadsOps>().dismiss_remove_error();
  d_.get<ModelsOps>().arm_remove(id);
}

void ModelMenusOps::cancel_remove() { d_.get<ModelsOps>().cancel_remove(); }

void ModelMenusOps::confirm_remove(const std::string& id) {
  // Ignored while another removal runs; otherwise it disarms and closes the menu itself.
  d_.get<DownloadsOps>().remove_model(id);
}

void ModelMenusOps::confirm_imported_remove(const std::string& id) {
  // Tested before the popup is dismissed; the other way round the menu would vanish with nothing
  // removed.
  if (d_.get<DownloadsOps>().state().removing) return;
  d_.get<ModelsOps>().dismiss_model_popup();
  d_.get<DownloadsOps>().remove_model(id);
}

void ModelMenusOps::confirm_ft_remove(const std::string& id) {
  FinetuneOps& ft = d_.get<FinetuneOps>();
  // Looks up this id alone, so a deletion of another model does not hold this menu open.
  if (ft.state().ft_deleting.contains(id)) return;
  d_.get<ModelsOps>().dismiss_model_popup();
  ft.ft_delete_model(id);
}

void ModelMenusOps::toggle_cap_picker(const std::string& id) {
  d_.get<ModelsOps>().toggle_imported_cap_picker(id);
}

void ModelMenusOps::set_capability(Domain cap, const std::string& id, const std::string& key) {
  d_.get<ModelsOps>().set_imported_capability(cap, id, key);
}

}  // namespace vestral_desktop::app
