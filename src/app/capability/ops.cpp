/*
 * Carries clicks in the capability workspace to the feature that owns the state: a tab row is
 * dispatched by its kind, a clear runs the page's table row, and the gate's buttons start or
 * dismiss. The other operations objects are fetched from the Desktop at each call. Confirming a
 * download, or going on despite a memory warning, does nothing once the gate or the warning has
 * gone.
 */
#include "app/capability/ops.h"

#include "app/capability/rows.h"
#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/duplex/ops.h"
#include "app/research/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"
#include "app/video/ops.h"
#include "app/write/ops.h"
#include "data/unavailable.h"

namespace vestral_desktop::app {

using selection::SubKind;

void CapabilityOps::select_sub(const selection::SubAbility& row) {
  SelectionOps& sel = d_.get<SelectionOps>();
  switch (row.kind) {
    case SubKind::Plain:
    case SubKind::Hidden:
      return;
    case SubKind::WriteMode:
      // The mode is set only when it differs, so a click on the tab already open does not reach
      // set_mode.
      if (d_.get<WriteOps>().state().mode != row.mode) d_.get<WriteOps>().set_mode(row.mode);
      return;
    case SubKind::ResearchTab:
      d_.get<ResearchOps>().set_research_tab(std::string(row.id));
      return;
    case SubKind::Voice:
      // Leaving the live voice tab ends a live conversation; choosing that tab never does.
      if (row.number != 2) d_.get<DuplexOps>().request_end();
      sel.set_voice_sub(row.number);
      return;
    case SubKind::Vision:
      sel.set_vision_tab(row.number);
      return;
    case SubKind::LifeScience:
      d_.get<ResearchOps>().set_research_tab("life_science");
      return;
    case SubKind::Media:
      sel.set_media_sub(row.number);
      d_.get<VideoOps>().ensure_media_plan();
      return;
  }
}

void CapabilityOps::clear_transform(data::domain::Domain d) {
  // The test is on the function, not on the button's place: vision has no button, yet its row
  // still clears.
  if (const auto& row = capability::clear_row(d); row.clear) row.clear(d_);
  d_.notify();
}

void CapabilityOps::confirm_model_download() {
  SelectionOps& sel = d_.get<SelectionOps>();
  const auto waiting = sel.state().gate_awaiting;
  if (!waiting) return;
  const auto model = selection::gate_model(sel.picture(), *waiting);
  if (!model) return;
  // A model with a reason not to run starts no download, even though the gate is still waiting for
  // it.
  if (data::unavailable::unrunnable_reason(d_.get<CatalogOps>().state().models, *model)) return;
  d_.get<DownloadsOps>().download_model_inner(*model, false, false, std::nullopt);
}

void CapabilityOps::download_anyway() {
  const auto& warning = d_.get<DownloadsOps>().state().warning;
  if (!warning) return;
  // The id is copied because `warning` refers into the downloads state, which the call below may
  // change while it still reads the id.
  const std::string id = warning->first;
  d_.get<DownloadsOps>().download_model_inner(id, true, false, std::nullopt);
}

void CapabilityOps::dismiss_memory_warning() { d_.get<DownloadsOps>().dismiss_warning(); }

void CapabilityOps::dismiss_gate() {
  d_.get<SelectionOps>().dismiss_gate();
  d_.get<DownloadsOps>().dismiss_error();
}

void CapabilityOps::check_update_from_gate() {
  d_.get<SelectionOps>().dismiss_gate();
  d_.navigate(nav::Page::Settings);
  SettingsOps& settings = d_.get<SettingsOps>();
  if (settings.state().tab != nav::SettingsTab::About)
    settings.set_settings_tab(nav::SettingsTab::About);
  // A check would drop a downloaded package that waits to be installed; anything else the row
  // shows (an offer, an earlier answer or failure) is asked again, so that it is fresh.
  UpdateOps& update = d_.get<UpdateOps>();
  if (!update.state().downloaded) update.check_update();
}

}  // namespace vestral_desktop::app
