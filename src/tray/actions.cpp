/*
 * Carries out tray menu clicks by driving the Host, and runs the two-stage quit. A clicked id is
 * dispatched to an action that navigates, starts or stops the engine, or opens a capability;
 * navigation comes before the window is shown. The flags QUITTING and FORCED only ever go from
 * false to true, and gate what later clicks may do. Blocking engine commands go through the
 * Scheduler, so the UI thread stays free while they run.
 */
#include "tray/actions.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <charconv>
#include <utility>

namespace tray {

namespace {

class QtScheduler final : public Scheduler {
 public:
  void background(std::function<void()> work, std::function<void()> then) override {
    background_pool().start([work = std::move(work), then = std::move(then)] {
      work();
      // The continuation is queued to the application object and so runs on its thread; if that
      // object is already gone, it is dropped.
      if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, then, Qt::QueuedConnection);
    });
  }
  void after(std::chrono::milliseconds delay, std::function<void()> then) override {
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(then));
  }
};

void update_row(Host& host) {
  go_to(host, PAGE_SETTINGS);
  if (!host.settings_tab_is_about()) host.select_about_tab();
  switch (host.update_phase()) {
    case UpdatePhase::Busy:
    case UpdatePhase::NotOffered:
      return;
    case UpdatePhase::RestartPending:
      return host.restart_for_update();
    case UpdatePhase::Downloaded:
      return host.install_update();
    case UpdatePhase::Offered:
      return host.download_update();
    case UpdatePhase::Idle:
      return host.check_update();
  }
}

}  // namespace

QThreadPool& background_pool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    // Both stops of a quit may hang at once, and a third task must still find a thread.
    p->setMaxThreadCount(4);
    return p;
  }();
  return *pool;
}

Scheduler& qt_scheduler() {
  static QtScheduler scheduler;
  return scheduler;
}

// Strict parse after one optional plus, which from_chars itself would refuse: "cap:+2" gives 2,
// while "cap:-1", "cap:++1" and "cap:2x" give nothing. Parsing into 64 bits lets the range check
// see the full number before it is narrowed, so 256 cannot wrap to 0.
std::optional<std::uint8_t> cap_position(std::string_view id) {
  constexpr std::string_view PREFIX = "cap:";
  if (!id.starts_with(PREFIX)) return std::nullopt;
  std::string_view rest = id.substr(PREFIX.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
  if (n >= OFFERED.size()) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

void on_menu(std::string_view id, Host& host, Scheduler& scheduler) {
  // Handled before the QUITTING check, because a second quit must still get through to force the
  // stop.
  if (id == "quit") return quit_all(host, scheduler);
  if (QUITTING.load()) return;
  if (id == "open") return host.show_main_window();
  if (id == "update") return update_row(host);
  if (id == "engine") return host.engine_up() ? host.stop_engine() : host.start_engine();
  if (id == "free") return host.unload_all_residents();
  if (id == "more") return go_to(host, PAGE_CAPABILITIES);
  if (const auto pos = cap_position(id)) return open_cap(host, OFFERED[*pos]);
}

void show_main(Host& host) {
  if (QUITTING.load() || !host.has_main_window()) return;
  host.show_main_window();
}

void go_to(Host& host, std::uint8_t page) {
  host.navigate(page);
  host.show_main_window();
}

void open_cap(Host& host, std::uint8_t domain) {
  // A selected fine-tuned path wins over an imported one, and the domain's own model is the
  // fallback.
  std::string model;
  if (auto ft = host.selected_ft_path(domain))
    model = std::move(*ft);
  else if (auto imported = host.selected_imported_path(domain))
    model = std::move(*imported);
  else
    model = host.domain_model(domain);

  // A capability's sub-page carries its domain code as page number.
  if (!host.open_capability_landing(domain, model)) host.navigate(domain);

  // The order matters: the ensure call may raise the prompt that awaiting_model then reports. The
  // download is confirmed only when that prompt is for this domain and no other download is
  // running.
  if (!host.ensure_model_or_prompt(domain) && host.awaiting_model() == domain &&
      !host.download_running())
    host.confirm_model_download();
  host.show_main_window();
}

void quit_all(Host& host, Scheduler& scheduler) {
  // The exchange sets the flag and reads its old value in one step, so exactly one call takes the
  // first stage.
  if (!QUITTING.exchange(true)) {
    if (host.has_main_window()) host.close_to_tray();
    // The record asks the engine tool where the preferences live; a tool that hangs must not
    // freeze the hidden client, so it is written on the way to the stop, in the background.
    scheduler.background(
        [&host] {
          host.set_engine_user_stopped(false);
          host.stop_engine_when_idle();
        },
        [&host] { host.quit_application(); });
    return;
  }
  if (force_quit::FORCED.exchange(true)) return;
  scheduler.background([&host] { host.stop_engine_now(); }, [&host] { host.quit_application(); });
  // Whichever comes first, the finished stop or this timer, quits the application, so a hung stop
  // delays the exit by at most this long.
  scheduler.after(FORCE_QUIT_AFTER, [&host] { host.quit_application(); });
}

}  // namespace tray
