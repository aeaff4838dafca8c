// The modal host's closing rules, the click-away layers, the restart pill, the model popups and
// the terms prompt: the shell operations behind the frame's overlays.
#include "app/desktop.h"
#include "serve/runners.h"

namespace vestral_desktop::app {

// The set is worked out from the modal fields at each call, so there is no second record to keep
// in step. The values are positional: params, import, self-check, notice, bench.
modal::OpenSet Desktop::open_modals() const {
  return {modals.params.has_value(), modals.import_open, modals.selfcheck.has_value(),
          modals.notice.has_value(), modals.bench.has_value()};
}

// Closes one layer per call. False comes back only while a bench is running; a dialog kept open
// for its unsaved edits still returns true. The guard flag matters to the Params case alone.
bool Desktop::dismiss_modal(modal::Modal kind, bool guard) {
  switch (kind) {
    case modal::Modal::Params:
      // An open dropdown goes before the dialog. With a list open and edits unsaved, the first
      // call shuts the list, and a second one with guard set leaves the dialog standing.
      if (modals.params && modals.params->select_open) {
        modals.params->select_open = false;
      } else if (guard && modals.params && modals.params->unsaved) {
        return true;  // an outside click never discards edits
      } else {
        modals.params.reset();
      }
      break;
    case modal::Modal::Import:
      modals.import_open = false;
      break;
    case modal::Modal::SelfCheck:
      modals.selfcheck.reset();
      break;
    case modal::Modal::Notice:
      modals.notice.reset();
      break;
    case modal::Modal::Bench:
      if (modals.bench && modals.bench->running) return false;
      modals.bench.reset();
      break;
  }
  notify();
  return true;
}

void Desktop::dismiss_models_popup() {
  popups.model_popup.reset();
  popups.confirm_remove.reset();
  notify();
}

void Desktop::dismiss_device_menu() {
  popups.device_menu_open = false;
  notify();
}

void Desktop::dismiss_cap_popups() {
  popups.translate_picker = TranslatePicker::None;
  // History is tracked per pane, so the other panes keep their open state.
  popups.history_open[active_pane] = false;
  popups.tts_lang_picker_open = false;
  notify();
}

void Desktop::dismiss_restart_pill() {
  update.restart_pending.reset();
  notify();
}

void Desktop::toggle_model_popup(const std::string& key) {
  if (popups.model_popup == key) {
    popups.model_popup.reset();
    popups.confirm_remove.reset();
  } else {
    popups.model_popup = key;
  }
  // Both nested menus are dropped whether the popup opens, closes or moves to another key, so
  // neither carries over to the next row.
  popups.imported_cap_picker.reset();
  popups.card_slot_menu.reset();
  notify();
}

void Desktop::toggle_imported_cap_picker(const std::string& key) {
  if (popups.imported_cap_picker == key)
    popups.imported_cap_picker.reset();
  else
    popups.imported_cap_picker = key;
  notify();
}

// The popups close before the command has run, so a failure has to show elsewhere: it is stored
// with cap as its domain. The strings are captured by value because the work outlives this call.
void Desktop::set_imported_capability(data::domain::Domain cap, const std::string& model,
                                      const std::string& engine_key) {
  popups.imported_cap_picker.reset();
  popups.model_popup.reset();
  notify();
  run_in_background(
      this,
      [model, engine_key] {
        return serve::engine::engine_run({"import", "set-capability", model, engine_key});
      },
      [cap](Desktop& d, std::expected<std::string, std::string> r) {
        if (r) return;  // success reloads the imported models once that list exists
        d.popups.switch_err = r.error();
        d.popups.switch_err_domain = cap;
        d.notify();
      });
}

// Makes room for the notice by closing params, import and self-check. It does not call notify, so
// a true result leaves the repaint to the caller.
bool Desktop::open_notice_prompt(NoticePrompt prompt) {
  if (modals.notice) return false;
  // A prompt that carries a generation gives way to an open self-check; one without a generation
  // replaces it.
  if (prompt.generation && modals.selfcheck) return false;
  modals.params.reset();
  modals.import_open = false;
  modals.selfcheck.reset();
  modals.notice = std::move(prompt);
  return true;
}

void Desktop::cancel_notice() {
  modals.notice.reset();
  notify();
}

void Desktop::agree_notice_and_download() {
  if (!modals.notice) return;
  if (!modals.notice->generation) {
    // Leaving here keeps the notice open and the agreement unrecorded, so the user can agree again
    // later.
    if (download_in_flight && download_in_flight()) return;
    // The prompt is moved out because reset destroys it. Closing before the hooks run also
    // matters: open_notice_prompt refuses while a notice is set, so a hook could not raise another
    // one.
    NoticePrompt p = std::move(*modals.notice);
    modals.notice.reset();
    if (agree_notice) agree_notice(p.notice);
    if (download_model_inner) download_model_inner(p);
    notify();
    return;
  }
  NoticePrompt p = std::move(*modals.notice);
  modals.notice.reset();
  if (agree_notice) agree_notice(p.notice);
  if (restart_generation) restart_generation(*p.generation);
  notify();
}

}  // namespace vestral_desktop::app
