/*
 * Two fixed tables describe what can lie over the window, and the functions hand out views into
 * them. A row pairs a test that reads a feature's state with an action that tells the same feature
 * to close, so no open flag is stored here that could drift from the features. The position of a
 * dialog row carries meaning: drawing follows the table and topmost_dialog() searches it from the
 * end.
 */
#include "app/shell/layers.h"

#include <array>

#include "app/bench/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/import/ops.h"
#include "app/model_params/ops.h"
#include "app/models/ops.h"
#include "app/notice/ops.h"
#include "app/selfcheck/ops.h"
#include "app/settings/ops.h"
#include "app/speech/ops.h"
#include "app/translate/ops.h"

namespace vestral_desktop::app {

namespace {
// The terms notice lies on top of everything; Escape therefore reaches it first.
constexpr std::array<DialogRow, 5> DIALOGS{{
    {"modal-params",
     [](const Desktop& d) { return d.get<ModelParamsOps>().state().panel.has_value(); },
     [](Desktop& d, bool guard) { return d.get<ModelParamsOps>().dismiss(guard); }},
    {"modal-import", [](const Desktop& d) { return d.get<ImportOps>().state().open; },
     [](Desktop& d, bool) {
       d.get<ImportOps>().close();
       // Closing here cannot be refused: the guard flag goes unused and the answer is fixed,
       // whereas the params and bench rows pass on what their own dismiss() answers.
       return true;
     }},
    {"modal-selfcheck",
     [](const Desktop& d) { return d.get<SelfCheckOps>().state().model.has_value(); },
     [](Desktop& d, bool) {
       d.get<SelfCheckOps>().close();
       return true;
     }},
    {"modal-bench", [](const Desktop& d) { return d.get<BenchOps>().state().model.has_value(); },
     [](Desktop& d, bool) { return d.get<BenchOps>().dismiss(); }},
    {"modal-notice", [](const Desktop& d) { return d.get<NoticeOps>().state().prompt.has_value(); },
     [](Desktop& d, bool) {
       d.get<NoticeOps>().cancel();
       return true;
     }},
}};

constexpr std::array<ClickAwayRow, 3> CLICK_AWAYS{{
    {"models-popup-dismiss",
     [](const Desktop& d) { return d.get<ModelsOps>().state().model_popup.has_value(); },
     [](Desktop& d) { d.get<ModelsOps>().dismiss_model_popup(); }},
    {"settings-device-dismiss",
     [](const Desktop& d) {
       const SettingsState& s = d.get<SettingsOps>().state();
       // All three conditions count: a menu flag still set while another page or tab is showing
       // must not put an invisible click-catching layer over it.
       return d.page() == nav::Page::Settings && s.tab == nav::SettingsTab::Engine &&
              s.device_menu_open;
     },
     [](Desktop& d) { d.get<SettingsOps>().dismiss_device_menu(); }},
    {"cap-popup-dismiss",
     [](const Desktop& d) {
       return d.get<TranslateOps>().state().picker != TranslatePicker::None ||
              d.get<ConvoOps>().active_history_open() ||
              d.get<SpeechOps>().state().tts_lang_picker_open;
     },
     [](Desktop& d) {
       // One layer serves three kinds of popup, so a click closes all of them without asking which
       // one made the test above true.
       d.get<TranslateOps>().open_picker(TranslatePicker::None);
       d.get<ConvoOps>().set_history_open(false);
       d.get<SpeechOps>().set_tts_lang_picker(false);
     },
     true},
}};
}  // namespace

std::span<const DialogRow> dialog_rows() { return DIALOGS; }

const DialogRow* topmost_dialog(const Desktop& d) {
  // Walks from the highest row down. With modal-params and modal-bench both open, the notice row
  // is tested first, then bench matches and is returned; params has its turn once bench is closed.
  // The pointer refers to the static table, so it stays valid, but the dialog may close at any
  // later moment.
  for (auto it = DIALOGS.rbegin(); it != DIALOGS.rend(); ++it)
    if (it->is_open(d)) return &*it;
  return nullptr;
}

bool any_dialog_open(const Desktop& d) { return topmost_dialog(d) != nullptr; }

std::span<const ClickAwayRow> click_away_rows() { return CLICK_AWAYS; }

}  // namespace vestral_desktop::app
