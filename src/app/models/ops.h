// The models library's popups and the imported model's capability choice.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/feature.h"
#include "app/models/state.h"

namespace vestral_desktop::app {

class ModelsOps : public FeatureOps<ModelsState> {
 public:
  explicit ModelsOps(Desktop& d);

  // Leaving the page closes its open popup: it floats above the window, not inside the page.
  void page_changed(nav::Page page) override;

  void toggle_model_popup(const std::string& key);
  void dismiss_model_popup();
  // Closes the open row menu and keeps an armed removal (an entry's own action closes it).
  void close_model_popup();
  // The removal waiting for its confirmation inside the open menu.
  void arm_remove(const std::string& id);
  void cancel_remove();
  // The set-default submenu unfolds under the open menu, or folds again.
  void toggle_card_slot_menu();
  void toggle_imported_cap_picker(const std::string& key);
  void set_imported_capability(data::domain::Domain cap, const std::string& model,
                               const std::string& engine_key);
  // The search text changed: the list goes back to its first page and top.
  void search_edited();

  // The mine/discover switch; choosing the side already stored does nothing.
  void choose_side(bool discover);
  // Another page sends the user to the catalog: the discover side shows, nothing else changes.
  void show_discover();
  // The empty my-models list's "Browse models".
  void browse_from_empty();
  void choose_mine_tab(uint8_t tab);
  void set_mine_page(uint64_t page);
  void toggle_family(const std::string& card_key);
  void toggle_model_card(const std::string& card_key);
  // The sort dropdown's choice: another key asks the engine again; the same key flips the order.
  void choose_sort(const std::string& key);
  // Copies a model id; the flash shows on the element whose key is `key`.
  void copy_id(const std::string& key, const std::string& text);

 private:
  // Page, scroll and copied flash start over when the list underneath changes.
  void list_changed();
};

}  // namespace vestral_desktop::app
