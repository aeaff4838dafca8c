/*
 * Translates between the tray's interface and the Desktop's features. snapshot() gathers facts
 * from many feature states into one value, while the other methods forward a single question or
 * action. Desktop and window are held through QPointers, which turn null when the object is
 * destroyed, so the methods check them and then answer with an empty value or do nothing. Domains
 * arrive as plain numbers and are range-checked before the cast. The last few methods bypass the
 * Desktop and work without it.
 */
#include "app/shell/tray_host.h"

#include <QApplication>

#include "app/capability/ops.h"
#include "app/catalog/ops.h"
#include "app/core/records.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/residents/ops.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "app/settings/ops.h"
#include "app/shell/quit.h"
#include "app/shell/shell.h"
#include "app/update/ops.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "serve/status.h"

namespace vestral_desktop::app {

using data::domain::Domain;

TrayHost::TrayHost(Desktop& desktop, QWidget* window) : desktop_(&desktop), window_(window) {}

tray::Snapshot TrayHost::snapshot() const {
  tray::Snapshot s;
  // Without a Desktop the tray gets the default snapshot, not an error.
  if (!desktop_) return s;
  const Desktop& d = *desktop_;
  const EngineState& engine = d.get<EngineOps>().state();
  const UpdateState& update = d.get<UpdateOps>().state();
  s.engine_up = engine.running;
  s.engine_port = engine.port;
  // Both the status and the memory kind inside it can be absent; then the snapshot keeps its
  // default kind.
  if (engine.status && engine.status->memory_kind) {
    switch (*engine.status->memory_kind) {
      case serve::MemoryKind::Unified:
        s.memory_kind = tray::MEM_UNIFIED;
        break;
      case serve::MemoryKind::Vram:
        s.memory_kind = tray::MEM_VRAM;
        break;
      case serve::MemoryKind::Ram:
        s.memory_kind = tray::MEM_RAM;
        break;
    }
  }
  // An engine that reports no residents field leaves the default in place, while one that reports
  // an empty list assigns an empty list.
  if (engine.status && engine.status->residents) {
    std::vector<tray::Resident> list;
    for (const serve::Resident& r : *engine.status->residents) {
      tray::Resident t;
      // Whatever is neither Ready nor Loading counts as Unloading, so a state added to the
      // engine's enum would show up as that until it gets its own branch.
      t.state = r.state == serve::ResidentState::Ready     ? tray::Resident::State::Ready
                : r.state == serve::ResidentState::Loading ? tray::Resident::State::Loading
                                                           : tray::Resident::State::Unloading;
      t.bytes = r.bytes;
      t.vram_bytes = r.vram_bytes;
      list.push_back(t);
    }
    s.residents = std::move(list);
  }
  // The first match wins, so the order sets the priority. An update that is both offered and
  // downloaded shows as Downloaded, and while work is going on Busy hides the later stages. Any
  // way other than SelfUpdate ends at NotOffered, whatever the other fields say.
  s.update = update.way != UpdateWay::SelfUpdate ? tray::UpdatePhase::NotOffered
             : update.busy                       ? tray::UpdatePhase::Busy
             : update.installed                  ? tray::UpdatePhase::RestartPending
             : update.downloaded                 ? tray::UpdatePhase::Downloaded
             : update.offered                    ? tray::UpdatePhase::Offered
                                                 : tray::UpdatePhase::Idle;
  // Filled independently of the phase, so a version can accompany NotOffered.
  if (update.offered) s.offered_version = update.offered->version;
  s.unloading = d.get<ResidentsOps>().state().unloading;
  const DownloadsState& download = d.get<DownloadsOps>().state();
  if (download.downloading) {
    // The percentage stays unset until the first progress arrives, which keeps "not known yet"
    // apart from 0.
    s.download = tray::DownloadFacts{*download.downloading, download.verifying, std::nullopt};
    if (download.progress) s.download->percent = download.progress->first;
  }
  const bool installed_known = d.get<CatalogOps>().state().installed_known;
  // Taken once before the loop, so all capabilities are judged against the same picture.
  const selection::Picture picture = d.get<SelectionOps>().picture();
  for (size_t i = 0; i < tray::OFFERED.size(); ++i) {
    // Entry i of OFFERED fills caps[i]; the two must stay aligned.
    const auto dom = static_cast<Domain>(tray::OFFERED[i]);
    tray::CapFacts& cap = s.caps[i];
    cap.title = std::string(data::domain::page_title(dom));
    cap.display_model = selection::display_model(picture, dom);
    cap.model_label = selection::model_label(picture, cap.display_model);
    // Until the installed list arrives nothing is known to be missing.
    cap.ready = !installed_known || selection::capability_ready(picture, dom);
    cap.usable = !installed_known || selection::capability_usable(picture, dom);
  }
  return s;
}

bool TrayHost::engine_up() const { return desktop_ && desktop_->get<EngineOps>().state().running; }

// Builds a whole snapshot for one field, which keeps the phase rule in a single place.
tray::UpdatePhase TrayHost::update_phase() const { return snapshot().update; }

// Tells which tab is selected, even while another page is showing.
bool TrayHost::settings_tab_is_about() const {
  return desktop_ && desktop_->get<SettingsOps>().state().tab == nav::SettingsTab::About;
}

bool TrayHost::has_main_window() const { return !window_.isNull(); }

void TrayHost::show_main_window() {
  if (!window_) return;
  dock::WINDOW_SHOWN = true;
  // Brings the window back from either state put_away() leaves it in, hidden or minimised.
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

// Either pointer may be null here; put_away() checks both.
void TrayHost::close_to_tray() { shell::close_to_tray(window_, desktop_); }

void TrayHost::navigate(std::uint8_t page) {
  if (!desktop_) return;
  // A number that matches no page is ignored.
  if (const auto target = nav::from_number(page)) desktop_->navigate(*target);
}

// Changes the tab but not the page; showing Settings takes a separate navigate().
void TrayHost::select_about_tab() {
  if (!desktop_) return;
  desktop_->get<SettingsOps>().set_tab(nav::SettingsTab::About);
  Q_EMIT desktop_->content_to_top();
}

void TrayHost::restart_for_update() {
  if (desktop_) desktop_->get<UpdateOps>().restart_for_update();
}
void TrayHost::install_update() {
  if (desktop_) desktop_->get<UpdateOps>().install_update();
}
void TrayHost::download_update() {
  if (desktop_) desktop_->get<UpdateOps>().download_update();
}
void TrayHost::check_update() {
  if (desktop_) desktop_->get<UpdateOps>().check_update();
}

void TrayHost::start_engine() {
  if (desktop_) desktop_->get<EngineOps>().start();
}
void TrayHost::stop_engine() {
  if (desktop_) desktop_->get<EngineOps>().stop();
}
void TrayHost::unload_all_residents() {
  if (desktop_) desktop_->get<ResidentsOps>().unload_resident(std::nullopt);
}

void TrayHost::poll_engine() {
  if (desktop_) desktop_->get<EngineOps>().poll();
}

std::optional<std::string> TrayHost::selected_ft_path(std::uint8_t domain) const {
  // 15 is the highest number accepted; 16 and above give no path instead of being cast to a
  // Domain.
  if (!desktop_ || domain > 15) return std::nullopt;
  return selection::selected_ft_path(desktop_->get<SelectionOps>().picture(),
                                     static_cast<Domain>(domain));
}

std::optional<std::string> TrayHost::selected_imported_path(std::uint8_t domain) const {
  if (!desktop_ || domain > 15) return std::nullopt;
  return selection::selected_imported_path(desktop_->get<SelectionOps>().picture(),
                                           static_cast<Domain>(domain));
}

// Resolved from the engine defaults and the catalogue, not from the user's selection as the two
// path methods above are.
std::string TrayHost::domain_model(std::uint8_t domain) const {
  if (!desktop_ || domain > 15) return {};
  return data::domain::domain_model(static_cast<Domain>(domain),
                                    desktop_->get<DefaultsOps>().state().table,
                                    desktop_->get<CatalogOps>().state().models);
}

bool TrayHost::open_capability_landing(std::uint8_t domain, const std::string& model) {
  if (!desktop_ || domain > 15) return false;
  SelectionOps& selection = desktop_->get<SelectionOps>();
  const auto cap = static_cast<Domain>(domain);
  // The landing is worked out from the current picture before open_capability() runs. The true
  // that follows says only that the page was asked for.
  selection.open_capability(cap, selection::capability_landing(selection.picture(), cap, model));
  return true;
}

bool TrayHost::ensure_model_or_prompt(std::uint8_t domain) {
  // False therefore also covers a missing Desktop or a bad number, not just the selection's own
  // answer.
  if (!desktop_ || domain > 15) return false;
  return desktop_->get<SelectionOps>().ensure_model_or_prompt(static_cast<Domain>(domain));
}

std::optional<std::uint8_t> TrayHost::awaiting_model() const {
  if (!desktop_) return std::nullopt;
  const auto waiting = desktop_->get<SelectionOps>().state().gate_awaiting;
  if (!waiting) return std::nullopt;
  return static_cast<std::uint8_t>(*waiting);
}

bool TrayHost::download_running() const {
  return desktop_ && desktop_->get<DownloadsOps>().in_flight();
}

// The same download as the capability page's prompt: the model its gate waits for.
void TrayHost::confirm_model_download() {
  if (desktop_) desktop_->get<CapabilityOps>().confirm_model_download();
}

// Written before the quit goes on, so the next start knows the user did not stop the engine.
void TrayHost::set_engine_user_stopped(bool stopped) { config::set_engine_user_stopped(stopped); }

// Goes straight to the engine client, unlike stop_engine(), so it works even after the Desktop is
// gone.
void TrayHost::stop_engine_when_idle() { serve::status::stop_when_idle(); }

void TrayHost::stop_engine_now() { serve::status::stop(); }

void TrayHost::quit_application() { quit::quit_application(); }

}  // namespace vestral_desktop::app
