/*
 * Keeps the view state of the models library: which menu, submenu and picker are open, which side,
 * tab and page of the list show, and which cards are unfolded. Choosing another side, tab or page
 * also scrolls to the top, and the discover side and the sort order go through CatalogOps. The one
 * engine call here runs in the background and reports to ImportOps or SelectionOps.
 */
#include "app/models/ops.h"

#include "app/catalog/ops.h"
#include "app/core/clipboard.h"
#include "app/core/desktop.h"
#include "app/import/ops.h"
#include "app/logs/ops.h"
#include "app/selection/ops.h"
#include "serve/argv.h"
#include "serve/runners.h"

namespace vestral_desktop::app {

ModelsOps::ModelsOps(Desktop& d) : FeatureOps(d) {}

void ModelsOps::page_changed(nav::Page page) {
  if (page != nav::Page::Models && (s_.model_popup || s_.card_slot_menu)) {
    // Both calls are needed: the first drops the popup and an armed removal but leaves the
    // submenu, and the second then clears the submenu.
    dismiss_model_popup();
    close_model_popup();
  }
}

void ModelsOps::toggle_model_popup(const std::string& key) {
  ModelsState& s = edit();
  if (s.model_popup == key) {
    s.model_popup.reset();
    s.confirm_remove.reset();
  } else {
    s.model_popup = key;
  }
  s.imported_cap_picker.reset();
  s.card_slot_menu.reset();
}

void ModelsOps::dismiss_model_popup() {
  ModelsState& s = edit();
  s.model_popup.reset();
  s.confirm_remove.reset();
}

void ModelsOps::close_model_popup() {
  if (s_.model_popup || s_.card_slot_menu) {
    ModelsState& s = edit();
    s.model_popup.reset();
    s.card_slot_menu.reset();
  }
}

void ModelsOps::arm_remove(const std::string& id) { edit().confirm_remove = id; }

void ModelsOps::cancel_remove() {
  if (s_.confirm_remove) edit().confirm_remove.reset();
}

void ModelsOps::toggle_card_slot_menu() {
  ModelsState& s = edit();
  // The submenu stores the key of the popup it belongs to. One left under another key is therefore
  // moved to the open popup, not folded, and with no popup open the value just becomes empty.
  if (s.card_slot_menu && s.card_slot_menu == s.model_popup)
    s.card_slot_menu.reset();
  else
    s.card_slot_menu = s.model_popup;
}

void ModelsOps::toggle_imported_cap_picker(const std::string& key) {
  ModelsState& s = edit();
  if (s.imported_cap_picker == key)
    s.imported_cap_picker.reset();
  else
    s.imported_cap_picker = key;
}

void ModelsOps::set_imported_capability(data::domain::Domain cap, const std::string& model,
                                        const std::string& engine_key) {
  ModelsState& s = edit();
  s.imported_cap_picker.reset();
  s.model_popup.reset();
  run_in_background(
      &d_,
      [model, engine_key]() -> std::expected<std::string, i18n::Message> {
        // A refused value comes back as an error before the engine is run, and so takes the same
        // reply path as a failed run.
        if (auto refused = serve::engine::refused_values({model, engine_key}))
          return std::unexpected(*refused);
        return serve::engine::engine_run({"import", "set-capability", model, engine_key});
      },
      [cap](Desktop& d, std::expected<std::string, i18n::Message> r) {
        if (r) {
          // The row may now belong to another capability's section.
          d.get<ImportOps>().imported_refresh_models();
          return;
        }
        d.get<SelectionOps>().note_switch_error(cap, r.error().to_text());
      });
}

void ModelsOps::search_edited() { d_.get<CatalogOps>().set_discover_page(0, true); }

void ModelsOps::list_changed() {
  d_.get<LogsOps>().clear_models_copied();
  Q_EMIT d_.content_to_top();
}

void ModelsOps::choose_side(bool discover) {
  if (s_.models_discover == discover) return;
  ModelsState& s = edit();
  s.models_discover = discover;
  s.mine_page = 0;
  list_changed();
  if (discover) d_.get<CatalogOps>().ensure_discover_loaded();
}

void ModelsOps::show_discover() {
  if (s_.models_discover != true) edit().models_discover = true;
}

// Unlike choose_side, this does not check the stored side first, so it scrolls and asks for the
// catalog load even when discover is already stored.
void ModelsOps::browse_from_empty() {
  edit().models_discover = true;
  Q_EMIT d_.content_to_top();
  d_.get<CatalogOps>().ensure_discover_loaded();
}

void ModelsOps::choose_mine_tab(uint8_t tab) {
  if (s_.mine_tab == tab) return;
  ModelsState& s = edit();
  s.mine_tab = tab;
  s.mine_page = 0;
  list_changed();
}

void ModelsOps::set_mine_page(uint64_t page) {
  if (s_.mine_page == page) return;
  edit().mine_page = page;
  list_changed();
}

void ModelsOps::toggle_family(const std::string& card_key) {
  ModelsState& s = edit();
  // erase gives 0 when the key was not in the set, and only then is it inserted. Several families
  // can be unfolded at once, while toggle_model_card keeps one card.
  if (!s.expanded_families.erase(card_key)) s.expanded_families.insert(card_key);
}

void ModelsOps::toggle_model_card(const std::string& card_key) {
  ModelsState& s = edit();
  if (s.open_model_card == card_key)
    s.open_model_card.reset();
  else
    s.open_model_card = card_key;
}

void ModelsOps::choose_sort(const std::string& key) {
  dismiss_model_popup();
  CatalogOps& catalog = d_.get<CatalogOps>();
  if (key == catalog.state().discover.query.sort) {
    catalog.flip_discover_direction();
    return;
  }
  // Works on a copy, so only the sort key differs and the query's other parts are passed on as
  // they were.
  auto q = catalog.state().discover.query;
  q.sort = key;
  catalog.set_discover_query(q);
}

void ModelsOps::copy_id(const std::string& key, const std::string& text) {
  clipboard::write_clipboard_checked(&d_, QString::fromStdString(text), [key](Desktop& d, bool ok) {
    d.get<LogsOps>().flash_models_copied(key, ok);
  });
}

}  // namespace vestral_desktop::app
