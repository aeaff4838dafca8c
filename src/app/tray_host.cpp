/*
 * Answers the tray's questions about the application and carries out its commands by going through
 * the feature ops that Desktop holds, the shell and the engine service. snapshot() copies the
 * engine, update and capability state into one plain value, built anew at each call, while the
 * smaller queries read single fields of the same state. Commands go the other way, into
 * navigation, the settings tab, the window or the engine. The desktop may be absent, so methods
 * that reach through it test it first and then do nothing or give an empty or false answer.
 */
#include "app/tray_host.h"

#include <QApplication>

#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/quit.h"
#include "app/records.h"
#include "app/settings/ops.h"
#include "app/shell.h"
#include "app/update/ops.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "serve/status.h"

namespace vestral_desktop::app {

using data::domain::Domain;

TrayHost::TrayHost(Desktop& desktop, QWidget* window, bool tray_available)
    : desktop_(&desktop), window_(window), tray_available_(tray_available) {}

tray::Snapshot TrayHost::snapshot() const {
  tray::Snapshot s;
  if (!desktop_) return s;
  const Desktop& d = *desktop_;
  const EngineState& engine = d.get<EngineOps>().state();
  const UpdateState& update = d.get<UpdateOps>().state();
  const auto& defaults = d.get<DefaultsOps>().state().table;
  const auto& catalog = d.get<CatalogOps>().state().models;
  s.engine_up = engine.running;
  s.engine_port = engine.port;
  // Both the status and its memory kind may be absent; the snapshot's field then keeps its
  // default.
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
  if (engine.status && engine.status->residents) {
    std::vector<tray::Resident> list;
    for (const serve::Resident& r : *engine.status->residents) {
      tray::Resident t;
      // A resident that is neither Ready nor Loading is reported as Unloading.
      t.state = r.state == serve::ResidentState::Ready     ? tray::Resident::State::Ready
                : r.state == serve::ResidentState::Loading ? tray::Resident::State::Loading
                                                           : tray::Resident::State::Unloading;
      t.bytes = r.bytes;
      t.vram_bytes = r.vram_bytes;
      list.push_back(t);
    }
    s.residents = std::move(list);
  }
  // Busy wins when both flags are set, so a pending restart shows only once the update work is
  // over.
  s.update = update.busy              ? tray::UpdatePhase::Busy
             : update.restart_pending ? tray::UpdatePhase::RestartPending
                                      : tray::UpdatePhase::Idle;
  // Stays empty while engine.installed is absent. The readiness test below short-circuits in that
  // case, so the empty set is never taken to mean that every model is missing.
  data::domain::InstalledSet installed;
  if (engine.installed)
    installed.insert(engine.installed->installed.begin(), engine.installed->installed.end());
  for (size_t i = 0; i < tray::OFFERED.size(); ++i) {
    // Row i of caps belongs to entry i of OFFERED, so caps needs at least as many entries as
    // OFFERED.
    const auto dom = static_cast<Domain>(tray::OFFERED[i]);
    s.caps[i].title = std::string(data::domain::page_title(dom));
    s.caps[i].display_model = data::domain::domain_model(dom, defaults, catalog);
    s.caps[i].model_label = s.caps[i].display_model;
    // Until the installed list arrives nothing is known to be missing.
    s.caps[i].ready =
        !engine.installed || data::domain::domain_installed(dom, defaults, installed, catalog);
    s.caps[i].usable = true;
  }
  return s;
}

bool TrayHost::engine_up() const { return desktop_ && desktop_->get<EngineOps>().state().running; }

// Goes through the whole snapshot, so the order of precedence between busy and restart pending is
// decided in one place.
tray::UpdatePhase TrayHost::update_phase() const { return snapshot().update; }

bool TrayHost::settings_tab_is_about() const {
  return desktop_ && desktop_->get<SettingsOps>().state().tab == nav::SettingsTab::About;
}

// Tells whether the window object still exists, not whether it is visible: a hidden window counts.
bool TrayHost::has_main_window() const { return !window_.isNull(); }

void TrayHost::show_main_window() {
  if (!window_) return;
  // Set before the window is shown, so code that runs during showNormal() already sees it as true.
  dock::WINDOW_SHOWN = true;
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

void TrayHost::close_to_tray() { shell::close_to_tray(window_, desktop_, tray_available_); }

void TrayHost::navigate(std::uint8_t page) {
  if (!desktop_) return;
  // A number that nav::from_number does not map to a page is ignored.
  if (const auto target = nav::from_number(page)) desktop_->navigate(*target);
}

void TrayHost::select_about_tab() {
  if (!desktop_) return;
  // Changes the tab only, not the page. The signal follows the change, so a directly connected
  // listener scrolls with About already selected.
  desktop_->get<SettingsOps>().set_tab(nav::SettingsTab::About);
  Q_EMIT desktop_->content_to_top();
}

// The self-update and engine-supervision operations arrive with their own work; until then the
// rows that call them do nothing beyond what the tray itself shows.
void TrayHost::restart_for_update() {}
void TrayHost::install_update() {}
void TrayHost::check_update() {}
void TrayHost::start_engine() {}
void TrayHost::stop_engine() {}
void TrayHost::unload_all_residents() {}

void TrayHost::poll_engine() {
  // Skipped while a refresh is under way, so polls that come faster than the engine answers do not
  // pile up.
  if (desktop_ && !desktop_->get<EngineOps>().state().refresh_inflight)
    desktop_->get<EngineOps>().refresh();
}

std::optional<std::string> TrayHost::selected_ft_path(std::uint8_t) const { return std::nullopt; }
std::optional<std::string> TrayHost::selected_imported_path(std::uint8_t) const {
  return std::nullopt;
}

std::string TrayHost::domain_model(std::uint8_t domain) const {
  // Numbers up to 15 are accepted; 16 and above give an empty string before the cast to Domain.
  if (!desktop_ || domain > 15) return {};
  return data::domain::domain_model(static_cast<Domain>(domain),
                                    desktop_->get<DefaultsOps>().state().table,
                                    desktop_->get<CatalogOps>().state().models);
}

bool TrayHost::open_capability_landing(std::uint8_t, const std::string&) { return false; }

bool TrayHost::ensure_model_or_prompt(std::uint8_t) { return true; }

std::optional<std::uint8_t> TrayHost::awaiting_model() const { return std::nullopt; }

bool TrayHost::download_running() const {
  return desktop_ && desktop_->get<DownloadsOps>().in_flight();
}

void TrayHost::confirm_model_download() {}

// Written before the quit goes on, so the next start knows the user did not stop the engine.
void TrayHost::set_engine_user_stopped(bool stopped) { config::set_engine_user_stopped(stopped); }

void TrayHost::stop_engine_when_idle() { serve::status::stop_when_idle(); }

void TrayHost::stop_engine_now() { serve::status::stop(); }

void TrayHost::quit_application() { quit::quit_application(); }

}  // namespace vestral_desktop::app
