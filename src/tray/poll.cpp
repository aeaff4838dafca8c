/*
 * Drives the tray from the UI thread's timer. Each tick hands waiting clicks to on_menu and, at
 * its own multiples of the tick counter, refreshes the menu and polls the engine. A refresh takes
 * a snapshot from the host, turns it into a Model with build_model and sends it to the tray thread
 * if it differs from the last one. The set-up joins the backend's queue ends to the loop, or
 * starts the loop without them when the backend cannot be built.
 */
#include "tray/poll.h"

#include <fmt/format.h>

#include "texts/i18n.h"
#include "tray/actions.h"
#include "tray/icon.h"
#include "tray/service.h"

namespace tray {

namespace {

std::string update_text(UpdatePhase phase, const std::string& offered_version) {
  switch (phase) {
    case UpdatePhase::Busy:
      return std::string(i18n::tr("settings.update.working"));
    case UpdatePhase::RestartPending:
      return std::string(i18n::tr("update.restart_pill"));
    case UpdatePhase::Downloaded:
      return std::string(i18n::tr("settings.update.install"));
    case UpdatePhase::NotOffered:
      return {};
    case UpdatePhase::Offered:
      // The package is fetched before it can be installed: the row names that step.
      return i18n::trf("settings.update.download", {{"v", offered_version}});
    case UpdatePhase::Idle:
      break;
  }
  // Idle ends up here, so a copy with nothing pending offers the check.
  return std::string(i18n::tr("tray.update"));
}

}  // namespace

Model build_model(const Snapshot& s, bool quitting) {
  MenuTexts t;
  t.quit = i18n::tr(quitting ? "tray.quit_now" : "tray.quit");
  // While an unload runs the residents are withheld, so free_item returns the disabled row without
  // a figure and a second unload cannot be started from it.
  const bool count_residents = s.engine_up && !s.unloading;
  t.free = free_item(s.memory_kind, count_residents ? s.residents : std::nullopt);
  if (quitting)
    t.status = std::string(i18n::tr("tray.quitting"));
  else if (s.engine_up)
    t.status = i18n::trf("tray.running", {{"port", fmt::format("{}", s.engine_port)}});
  else
    t.status = std::string(i18n::tr("tray.idle"));
  t.engine = i18n::tr(s.engine_up ? "tray.engine_stop" : "tray.engine_start");
  for (size_t i = 0; i < t.caps.size(); ++i) {
    const CapFacts& cap = s.caps[i];
    t.caps[i] = cap_label(cap.title, cap.model_label, row_state(cap, s.download));
  }
  t.update = update_text(s.update, s.offered_version);
  t.update_enabled = s.update != UpdatePhase::Busy;
  return layout(t);
}

PollLoop::PollLoop(Host& host, std::optional<TrayState> tray)
    : host_(host), tray_(std::move(tray)) {
  timer_.setInterval(TICK);
  QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void PollLoop::start() { timer_.start(); }

// Clicks are drained before the refresh, so a menu rebuilt in the same tick already sees what they
// changed. At 150 ms a tick, refreshes come every 1.05 s and engine polls every 7.95 s.
void PollLoop::tick() {
  if (tray_) {
    while (std::optional<std::string> id = tray_->clicks.try_recv()) on_menu(*id, host_);
  }
  ++ticks_;
  if (ticks_ % REFRESH_EVERY == 0) refresh();
  if (ticks_ % POLL_EVERY == 0) host_.poll_engine();
}

void PollLoop::refresh() {
  if (!tray_) return;
  Model next = build_model(host_.snapshot(), QUITTING.load());
  // Without this test the host would be sent the same menu about once a second.
  if (next == tray_->last) return;
  // A tray thread that has ended refuses the model; it still becomes `last`, so an unchanged
  // state is not offered again.
  tray_->models.send(next);
  tray_->last = std::move(next);
}

Running setup(Host& host) {
  const Snapshot first = host.snapshot();
  std::array<std::string, 4> titles;
  for (size_t i = 0; i < titles.size(); ++i) titles[i] = first.caps[i].title;
  const Model model = initial_model(titles, first.update != UpdatePhase::NotOffered);

  auto backend = linux::Backend::build(model, icon::icon_masks());
  if (!backend) {
    linux::say(std::string(linux::UNAVAILABLE_LINE) + ": " + backend.error());
    return run_without_tray(host);
  }
  Running r;
  // The queue ends are moved out before the backend itself moves into Running. The initial model
  // is kept as `last`, so the first refresh sends only if the real state looks different.
  TrayState state{std::move(backend->model_tx), std::move(backend->click_rx), model};
  r.backend.emplace(std::move(*backend));
  r.loop = std::make_unique<PollLoop>(host, std::move(state));
  r.loop->start();
  return r;
}

Running run_without_tray(Host& host) {
  Running r;
  r.loop = std::make_unique<PollLoop>(host, std::nullopt);
  r.loop->start();
  return r;
}

bool host_present() { return linux::host_present(); }

}  // namespace tray
