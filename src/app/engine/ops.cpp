#include "app/engine/ops.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/cuda/ops.h"
#include "app/defaults/ops.h"
#include "app/dna/ops.h"
#include "app/duplex/ops.h"
#include "app/engine/rules.h"
#include "app/models_dir/ops.h"
#include "app/selection/ops.h"
#include "app/tts/ops.h"
#include "app/write/ops.h"
#include "prefs/config.h"
#include "serve/download_jobs.h"
#include "serve/endpoint.h"
#include "serve/listener_owner.h"
#include "serve/runners.h"

namespace vestral_desktop::app {

// What a refresh, start or stop gathered.
struct EngineStatusRead {
  serve::PortSource port;
  std::optional<serve::listener::Refusal> port_refusal;
  bool up = false;
  std::expected<serve::InstalledList, i18n::Message> installed =
      std::unexpected(i18n::Message::tr("serve.err.unreachable_plain"));
  serve::EngineStatusSnapshot status;
  std::optional<double> speed;
  // Refresh only:
  std::optional<std::string> cuda;
  std::vector<serve::jobs::GpuDevice> gpus;
};

namespace {

using namespace std::chrono_literals;
constexpr auto PROBE_LIMIT = 800ms;
constexpr auto PROBE_PAUSE = 500ms;
constexpr auto UPGRADE_SPACING = 60s;

bool probe() { return serve::status::health_within(PROBE_LIMIT); }

// The port as the client holds it after a read that ended in an exception: one never read is
// the port of a configuration that cannot be read, which the engine then takes too.
serve::PortSource held_port(const EngineState& s, std::optional<std::string> unreadable) {
  return {s.port ? s.port : serve::PortSource{}.port, std::move(unreadable), s.config_problems};
}

// A status read that ended in an exception: nothing known of the engine, the installed list
// carrying the words of what failed, the port as the client holds it.
EngineStatusRead failed_read(const EngineState& s, const i18n::Message& why) {
  EngineStatusRead r;
  r.port = held_port(s, s.config_unreadable);
  r.port_refusal = s.port_refusal;
  r.installed = std::unexpected(why);
  return r;
}

// The "user stopped the engine" preference is written on the thread pool, before the engine
// call it precedes, so a click never waits for the tool that locates desktop.toml. Writes of
// quick successive clicks may run out of order there: only the newest request writes.
std::mutex PREF_LOCK;
std::atomic<uint64_t> PREF_REQUESTS{0};
uint64_t PREF_WRITTEN = 0;

uint64_t request_pref_write() { return ++PREF_REQUESTS; }
void write_user_stopped(uint64_t request, bool stopped) {
  std::lock_guard lock(PREF_LOCK);
  if (request <= PREF_WRITTEN) return;
  PREF_WRITTEN = request;
  config::set_engine_user_stopped(stopped);
}

void read_status_into(EngineStatusRead& r) {
  r.port = serve::port_source();  // read once per process, off the UI thread
  // Only a refusal on the engine's own port says why the engine cannot be reached; one on another
  // loopback port (a server of something else) is not the engine's.
  r.port_refusal = serve::listener::last_refusal();
  if (r.port_refusal && r.port_refusal->port != r.port.port) r.port_refusal.reset();
  r.installed = serve::status::installed_models();
  r.status = serve::status::engine_status();
  if (r.status.loaded) r.speed = serve::jobs::model_avg_speed(*r.status.loaded);
}

// Probes, pausing between probes, while the engine is not yet where it should be.
bool probe_until(bool starting, int retries) {
  bool up = probe();
  for (int i = 0; i < retries && engine::keep_waiting(starting, up); ++i) {
    std::this_thread::sleep_for(PROBE_PAUSE);
    up = probe();
  }
  return up;
}

}  // namespace

void EngineOps::apply_status(EngineStatusRead& r, unsigned long long refresh_gen,
                             bool retry_catalog) {
  // An answer that matches what is shown (most of the periodic polls' answers) changes nothing:
  // without an edit there is no render, and no page rebuilds itself for it.
  if (s_.running != r.up) edit().running = r.up;
  if (r.up && s_.start_failed) edit().start_failed = false;
  bool installed_changed = false;
  // The catalog's installed marks follow the same list, and decide whether it changed. The ready
  // models are recounted every time: the fine-tuned and imported lists that also count refresh
  // the engine when they change.
  if (s_.refresh_gen.is(refresh_gen))
    installed_changed = d_.get<CatalogOps>().apply_installed_read(r.installed, retry_catalog);
  d_.get<SelectionOps>().recompute_ready_count();
  apply_port(r.port, r.port_refusal);
  auto loaded = engine::resolve_loaded(d_.get<SelectionOps>().picture(), r.status.loaded);
  EngineState next;
  next.status = s_.status;
  engine::apply_snapshot(next, r.status, std::move(loaded), r.speed);
  if (next.status != s_.status || next.loaded != s_.loaded || next.avg_speed != s_.avg_speed) {
    EngineState& s = edit();
    s.status = std::move(next.status);
    s.loaded = std::move(next.loaded);
    s.avg_speed = next.avg_speed;
  }
  if (installed_changed) {
    d_.get<DefaultsOps>().refresh();
    // Slot choices that waited for one of these models are written now.
    d_.get<WriteOps>().flush_pending_skipping({});
  }
}

void EngineOps::start_refresh_task(bool retry_catalog) {
  // Only bookkeeping until the answer: nothing on screen changes, so no render.
  const auto refresh_gen = s_.refresh_gen.bump();
  ++s_.refresh_inflight;
  const auto op_gen = s_.engine_op_gen.value;
  run_in_background(
      &d_,
      [] {
        EngineStatusRead r;
        r.up = probe();
        read_status_into(r);
        r.cuda = serve::jobs::cuda_backend_recommendation();
        r.gpus = serve::jobs::gpu_devices();
        return r;
      },
      [op_gen, refresh_gen, retry_catalog](Desktop& d, EngineStatusRead r) {
        EngineOps& ops = d.get<EngineOps>();
        if (!ops.refresh_answered(op_gen, std::move(r.gpus))) return;
        ops.apply_status(r, refresh_gen, retry_catalog);
        // The offer's card follows the recommendation, except while its download runs.
        d.get<CudaOps>().set_offer(std::move(r.cuda));
      },
      on_failure([op_gen, refresh_gen](Desktop& d, const i18n::Message& why) {
        EngineOps& ops = d.get<EngineOps>();
        if (!ops.refresh_answered(op_gen, {})) return;
        EngineStatusRead r = failed_read(ops.state(), why);
        ops.apply_status(r, refresh_gen, false);
      }));
}

bool EngineOps::refresh_answered(unsigned long long op_gen,
                                 std::vector<serve::jobs::GpuDevice> gpus) {
  if (s_.refresh_inflight > 0) --s_.refresh_inflight;
  if (!s_.engine_op_gen.is(op_gen)) return false;
  if (!s_.gpus_loaded || s_.gpus != gpus) {
    EngineState& s = edit();
    s.gpus = std::move(gpus);
    s.gpus_loaded = true;
  }
  return true;
}

void EngineOps::offer_gpus(std::vector<serve::jobs::GpuDevice> gpus) {
  EngineState& st = edit();
  if (!gpus.empty() && st.gpus.empty()) st.gpus = std::move(gpus);
  st.gpus_loaded = true;
}

void EngineOps::read_port() {
  port_asked_ = true;
  run_in_background(
      &d_, [] { return serve::port_source(); },
      [](Desktop& d, serve::PortSource source) {
        EngineOps& ops = d.get<EngineOps>();
        ops.apply_port(source, ops.state().port_refusal);
      },
      // Read as a config.toml that could not be read: the port stays, the page says why.
      on_failure([](Desktop& d, const i18n::Message& why) {
        EngineOps& ops = d.get<EngineOps>();
        const EngineState& s = ops.state();
        ops.apply_port(held_port(s, why.to_text()), s.port_refusal);
      }));
}

void EngineOps::apply_port(const serve::PortSource& source,
                           const std::optional<serve::listener::Refusal>& refusal) {
  if (s_.port == source.port && s_.config_unreadable == source.unreadable &&
      s_.config_problems == source.problems && s_.port_refusal == refusal)
    return;
  EngineState& s = edit();
  s.port = source.port;
  s.config_unreadable = source.unreadable;
  s.config_problems = source.problems;
  s.port_refusal = refusal;
}

void EngineOps::refresh() {
  // Queued first, so it runs ahead of the engine commands of the start-up.
  if (!port_asked_) read_port();
  start_refresh_task(false);
}

void EngineOps::start_or_stop(bool starting) {
  const uint64_t pref = request_pref_write();
  EngineState& s = edit();
  s.engine_op_requested = true;
  const auto op_gen = s.engine_op_gen.bump();
  const auto refresh_gen = s.refresh_gen.bump();
  run_in_background(
      &d_,
      [starting, pref] {
        write_user_stopped(pref, !starting);
        if (starting)
          serve::try_start_serve();
        else
          serve::status::stop();
        EngineStatusRead r;
        r.up = probe_until(starting, starting ? engine::START_RETRIES : engine::STOP_RETRIES);
        read_status_into(r);
        return r;
      },
      [op_gen, refresh_gen, starting](Desktop& d, EngineStatusRead r) {
        EngineOps& ops = d.get<EngineOps>();
        if (!ops.state().engine_op_gen.is(op_gen)) return;
        if (ops.state().start_failed != (starting && !r.up))
          ops.edit().start_failed = starting && !r.up;
        ops.apply_status(r, refresh_gen, false);
      },
      on_failure([op_gen, refresh_gen, starting](Desktop& d, const i18n::Message& why) {
        EngineOps& ops = d.get<EngineOps>();
        if (!ops.state().engine_op_gen.is(op_gen)) return;
        if (starting) ops.edit().start_failed = true;
        EngineStatusRead r = failed_read(ops.state(), why);
        ops.apply_status(r, refresh_gen, false);
      }));
}

void EngineOps::start() { start_or_stop(true); }
void EngineOps::stop() { start_or_stop(false); }

void EngineOps::restart() {
  if (s_.engine_restarting) return;
  const uint64_t pref = request_pref_write();
  EngineState& s = edit();
  s.engine_op_requested = true;
  s.engine_restarting = true;
  s.restart_error.reset();
  s.start_failed = false;
  const auto op_gen = s.engine_op_gen.bump();
  struct Outcome {
    std::optional<i18n::Message> error;
    bool up = false;
  };
  run_in_background(
      &d_,
      [pref] {
        write_user_stopped(pref, false);
        Outcome o;
        // Stopping and starting the server again takes as long as a stop does, at least.
        if (auto run = serve::engine::engine_run({"serve", "restart"}, serve::engine::WORK_LIMIT);
            !run)
          o.error = std::move(run.error());
        o.up = probe_until(true, engine::START_RETRIES);
        return o;
      },
      [op_gen](Desktop& d, Outcome o) {
        EngineOps& ops = d.get<EngineOps>();
        EngineState& st = ops.edit();
        st.engine_restarting = false;
        if (!st.engine_op_gen.is(op_gen)) return;
        st.restart_error = std::move(o.error);
        st.running = o.up;
        if (!st.restart_error && o.up && st.status) st.status->degraded = false;
        ops.refresh();
      },
      on_failure([op_gen](Desktop& d, const i18n::Message& why) {
        EngineOps& ops = d.get<EngineOps>();
        EngineState& st = ops.edit();
        st.engine_restarting = false;
        if (!st.engine_op_gen.is(op_gen)) return;
        st.restart_error = why;
        ops.refresh();
      }));
}

void EngineOps::dismiss_restart_error() {
  if (s_.restart_error) edit().restart_error.reset();
}

void EngineOps::autostart_on_launch() {
  // The preference is read on the thread pool (locating desktop.toml runs the engine tool); a
  // user who stopped the engine last time gets no probe at all.
  run_in_background(
      &d_,
      []() -> std::optional<bool> {
        if (config::load().engine_user_stopped) return std::nullopt;
        return probe();
      },
      [](Desktop& d, std::optional<bool> up) {
        if (!up || *up) return;
        const EngineState& st = d.get<EngineOps>().state();
        if (st.engine_op_requested || st.engine_restarting) return;
        // Read the preference again: a stop pressed meanwhile in another window of this run
        // is covered by the flag above, a stop recorded by the tray's quit of another process by
        // this read.
        run_in_background(
            &d, [] { return config::load().engine_user_stopped; },
            [](Desktop& d2, bool stopped) {
              const EngineState& s2 = d2.get<EngineOps>().state();
              if (stopped || s2.engine_op_requested || s2.engine_restarting) return;
              d2.get<EngineOps>().start();
            },
            // Whether the user stopped the engine is not known: it is left as it is, and the
            // page shows it stopped with its start control.
            on_failure([](Desktop&, const i18n::Message&) {}));
      });
}

void EngineOps::poll() {
  if (s_.refresh_inflight != 0) return;
  start_refresh_task(true);
  maybe_upgrade();
}

void EngineOps::maybe_upgrade() {
  const auto now = std::chrono::steady_clock::now();
  if (!s_.next_upgrade_check || s_.upgrade_check_running || now < *s_.next_upgrade_check) return;
  // The engine is stopped on purpose while the models folder moves: "restart if outdated" would
  // start it under the move. The check waits for the move's end (which restarts the engine).
  if (d_.get<ModelsDirOps>().state().migrate.running) return;
  EngineState& s = edit();
  s.upgrade_check_running = true;
  s.next_upgrade_check = now + UPGRADE_SPACING;
  run_in_background(
      &d_, [] { return serve::restart_engine_if_outdated(); },
      [](Desktop& d, std::optional<std::string> reason) {
        EngineOps& ops = d.get<EngineOps>();
        ops.edit().upgrade_check_running = false;
        switch (engine::upgrade_effect(reason)) {
          case engine::UpgradeEffect::StopChecks:
            ops.edit().next_upgrade_check.reset();
            break;
          case engine::UpgradeEffect::RefreshAfterRestart:
            ops.edit().next_upgrade_check.reset();
            d.get<CatalogOps>().refresh();
            ops.refresh();
            break;
          case engine::UpgradeEffect::StartEngine:
            // A move that began while the check ran restarts the engine itself when it ends.
            if (!d.get<ModelsDirOps>().state().migrate.running) ops.start();
            break;
          case engine::UpgradeEffect::None:
            break;
        }
      });
}

void EngineOps::refresh_hardware() {
  const auto gen = edit().hardware_gen.bump();
  run_in_background(
      &d_, [] { return os::hardware(); },
      [](Desktop& d, std::optional<os::Hardware> hw) {
        if (hw) d.get<EngineOps>().edit().machine_profile = std::move(hw);
      },
      [gen](const Desktop& d) { return d.get<EngineOps>().state().hardware_gen.is(gen); });
}

void EngineOps::set_loaded(std::optional<LoadedModel> loaded) {
  if (loaded != s_.loaded) edit().loaded = std::move(loaded);
}

unsigned long long EngineOps::bump_op_gen() { return edit().engine_op_gen.bump(); }
unsigned long long EngineOps::bump_refresh_gen() { return edit().refresh_gen.bump(); }

engine::LoadedInputs EngineOps::loaded_inputs(const selection::Picture& picture) const {
  auto in = engine::loaded_inputs(s_, picture);
  in.tts_available = d_.get<TtsOps>().available();
  in.duplex_available = d_.get<DuplexOps>().available();
  in.life_science_available = d_.get<DnaOps>().life_science_available();
  return in;
}

bool EngineOps::mark_installed(const std::string& id, bool installed) {
  edit().refresh_gen.bump();
  // The catalog's marks and the ready count follow at once, not only after the next refresh.
  const CatalogState& catalog = d_.get<CatalogOps>().state();
  serve::InstalledList list;
  for (const auto& m : catalog.installed_ids)
    if (m != id) list.installed.push_back(m);
  for (const auto& m : catalog.update_available)
    if (m != id) list.update_available.push_back(m);
  if (installed) list.installed.push_back(id);
  if (!d_.get<CatalogOps>().apply_installed(list, false)) return false;
  d_.get<SelectionOps>().recompute_ready_count();
  d_.get<WriteOps>().flush_pending_skipping({});
  return true;
}

}  // namespace vestral_desktop::app
