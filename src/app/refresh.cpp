// The initial refreshes in their start-up order, and the reads of engine state, catalog, engine
// defaults and configuration values that exist so far. Each returns at once; its result comes
// back through run_in_background.
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/desktop.h"
#include "app/records.h"
#include "common/log.h"
#pragma push_macro("slots")
#undef slots
#include "data/catalog.h"
#include "serve/catalog_calls.h"
#pragma pop_macro("slots")
#include "serve/endpoint.h"
#include "serve/engine.h"
#include "serve/runners.h"
#include "serve/status.h"

namespace vestral_desktop::app {

namespace {
// Caps the doubling in schedule_defaults_retry: starting from 30 seconds the waits run 30, 60,
// 120, 240 and then stay at 300.
constexpr std::chrono::seconds DEFAULTS_RETRY_MAX{300};

// Carries what refresh_engine read in the background over to the step that writes the state.
// `status` means something only while `running` is true; `installed` stays none when the engine
// did not answer, which keeps the last known list.
struct EngineRead {
  uint16_t port = 0;
  bool running = false;
  serve::EngineStatusSnapshot status;
  std::optional<serve::InstalledList> installed;
};

// One member of `config show --json`, as text ("" when absent); none when the read failed.
std::optional<std::string> config_member(const std::string& reply, const char* name) {
  // With exceptions off, broken text yields a discarded value, which is no object either, so one
  // test covers both kinds of unusable reply.
  const auto doc = nlohmann::json::parse(reply, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find(name);
  // An unset value must stay distinct from a failed read: "" still reaches the caller's apply
  // step, none does not.
  if (it == doc.end() || it->is_null()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  // Numbers and booleans come out as their JSON text, 15 as "15" and true as "true"; the
  // comparisons in the toggle refreshes rely on this.
  return it->dump();
}
}  // namespace

// Walks a fixed table and calls each operation that has a function; every one only starts its
// work, so the table orders the starts and not the arrival of results.
void Desktop::run_initial_refreshes() {
  // The order fixes which engine commands start first. Refreshes whose features arrive with later
  // work are named here so the order stays visible; they do nothing yet.
  const std::array<std::pair<const char*, void (Desktop::*)()>, 22> ORDER{{
      {"refresh_engine", &Desktop::refresh_engine},
      {"autostart_engine_on_launch", nullptr},
      {"reattach_gen_jobs", nullptr},
      {"refresh_auth", nullptr},
      {"refresh_catalog", &Desktop::refresh_catalog},
      {"refresh_kbs", nullptr},
      {"refresh_chat_kb_support", nullptr},
      {"ft_refresh_models", nullptr},
      {"imported_refresh_models", nullptr},
      {"refresh_idle_toggle", &Desktop::refresh_idle_toggle},
      {"refresh_copy_input_toggle", &Desktop::refresh_copy_input_toggle},
      {"refresh_experimental", nullptr},
      {"refresh_memory_guard", &Desktop::refresh_memory_guard},
      {"refresh_default_device", &Desktop::refresh_default_device},
      {"refresh_residency", nullptr},
      {"refresh_download_source", &Desktop::refresh_download_source},
      {"refresh_models_dir", &Desktop::refresh_models_dir},
      {"refresh_locations", &Desktop::refresh_locations},
      {"refresh_api_key", &Desktop::refresh_api_key},
      {"refresh_engine_defaults", &Desktop::refresh_engine_defaults},
      {"preload_convo_sessions", nullptr},
      {"auto_update_check", nullptr},
  }};
  for (const auto& [name, op] : ORDER) {
    // A null entry only holds its place, so it is skipped before the name is recorded in
    // refreshes_started.
    if (!op) continue;
    refreshes_started.emplace_back(name);
    (this->*op)();
  }
}

void Desktop::refresh_engine() {
  engine.refresh_inflight = true;
  // Every call takes a new generation, and the last argument below ties the result to it. When two
  // refreshes overlap, only the newer one's result matches, so a slow old read cannot overwrite
  // newer state or clear refresh_inflight early.
  const auto gen = engine.refresh_gen.bump();
  run_in_background(
      this,
      [] {
        EngineRead r;
        r.port = serve::port();
        // The health probe is limited to 1.5 seconds and comes first, so the status and the
        // installed list are asked for only when the engine answers.
        r.running = serve::status::health_within(std::chrono::milliseconds(1500));
        if (r.running) {
          r.status = serve::status::engine_status();
          r.installed = serve::status::installed_models();
        }
        return r;
      },
      [](Desktop& d, EngineRead r) {
        d.engine.refresh_inflight = false;
        d.engine.port = r.port;
        d.engine.running = r.running;
        // A stopped engine loses its status at once, while the installed list below is replaced
        // only when a new one was read.
        d.engine.status = r.running ? std::optional(std::move(r.status)) : std::nullopt;
        if (r.installed) d.engine.installed = std::move(r.installed);
        // The port field is filled only while it is empty, so a refresh does not overwrite what
        // the user has typed.
        if (d.input(InputId::EnginePort)->text().isEmpty())
          d.input(InputId::EnginePort)->set_text(QString::number(r.port));
        d.notify();
      },
      [gen](const Desktop& d) { return d.engine.refresh_gen.is(gen); });
}

void Desktop::refresh_catalog() {
  run_in_background(
      this,
      [] {
        return serve::engine::engine_cmd_capture({"list", "--json"});
      },
      [](Desktop& d, std::optional<std::string> reply) {
        if (!reply) return;  // the catalog stays as it was; its page reports the failure later
        d.catalog.models = data::catalog::models_from_json(*reply);
        d.catalog.loaded = true;
        d.notify();
      });
}

void Desktop::refresh_engine_defaults() {
  // One read runs at a time. Calls made meanwhile only set a flag, so three calls during a read
  // lead to a single further read after it.
  if (defaults.inflight) {
    defaults.rerun = true;
    return;
  }
  defaults.inflight = true;
  run_in_background(
      this, [] { return serve::engine::engine_abilities(); },
      [](Desktop& d, std::optional<data::engine_defaults::EngineDefaults> parsed) {
        // Has to be cleared before the rerun below; otherwise that call would see a read in
        // flight, set the flag again and return without reading.
        d.defaults.inflight = false;
        if (parsed) {
          d.defaults.table = std::move(*parsed);
          // Derived from the table, so it is recomputed whenever the table is replaced.
          d.defaults.offered = data::domain::shown_capabilities(d.defaults.table);
          // A success puts the wait back to 30 seconds, so a later failure does not inherit a long
          // one.
          d.defaults.retry_delay = std::chrono::seconds(30);
        } else {
          d.schedule_defaults_retry();
        }
        // The flag is taken and cleared in one step before the call, so one request causes one
        // rerun.
        if (std::exchange(d.defaults.rerun, false)) d.refresh_engine_defaults();
        d.notify();
      });
}

void Desktop::schedule_defaults_retry() {
  const auto delay = defaults.retry_delay;
  // This timer uses the old delay; the doubled one is kept for the next failure.
  defaults.retry_delay = std::min(delay * 2, DEFAULTS_RETRY_MAX);
  QPointer<Desktop> self(this);
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), this, [self] {
    // Another refresh may have loaded the table during the wait, in which case the retry has
    // nothing left to do.
    if (self && !self->defaults.table.loaded) self->refresh_engine_defaults();
  });
}

// The shared path for single configuration values: reads the whole configuration in the
// background, picks one member and hands its text to `apply`. A failed read skips `apply`, so the
// setting keeps its former value.
void Desktop::refresh_config_value(const char* name,
                                   std::function<void(Desktop&, const std::string&)> apply) {
  // An owned copy, because the background task may run after the caller's pointer has gone out of
  // use.
  const std::string key = name;
  run_in_background(
      this,
      [key] {
        std::optional<std::string> value;
        if (auto reply = serve::engine::engine_cmd_capture({"config", "show", "--json"}))
          value = config_member(*reply, key.c_str());
        return value;
      },
      [apply = std::move(apply)](Desktop& d, std::optional<std::string> value) {
        if (!value) return;
        apply(d, *value);
        d.notify();
      });
}

void Desktop::refresh_idle_toggle() {
  refresh_config_value("idle_unload_minutes", [](Desktop& d, const std::string& v) {
    // Unset and "0" both mean off; any other text, such as "15", means on.
    d.settings.idle_unload = !v.empty() && v != "0";
  });
}

void Desktop::refresh_copy_input_toggle() {
  refresh_config_value("artifacts_copy_input", [](Desktop& d, const std::string& v) {
    // Matches a JSON true as well as the string "true"; an unset value reads as off.
    d.settings.copy_input = v == "true";
  });
}

void Desktop::refresh_memory_guard() {
  refresh_config_value("memory_guard",
                       [](Desktop& d, const std::string& v) { d.settings.memory_guard = v; });
}

void Desktop::refresh_default_device() {
  refresh_config_value("default_device",
                       [](Desktop& d, const std::string& v) { d.settings.default_device = v; });
}

void Desktop::refresh_download_source() {
  refresh_config_value("download_source", [](Desktop& d, const std::string& v) {
    if (d.settings.dl_source_saving) return;  // a write in flight wins over this read
    // An unset source is stored as "auto", so the setting is not left empty.
    d.settings.download_source = v.empty() ? "auto" : v;
  });
}

void Desktop::refresh_models_dir() {
  run_in_background(
      this, [] { return serve::engine::config_models_dir(); },
      [](Desktop& d, std::optional<serve::ModelsDirLocation> loc) {
        if (!loc) return;
        d.settings.models_dir = std::move(loc);
        d.notify();
      });
}

void Desktop::refresh_locations() {
  refresh_config_value("export_dir",
                       [](Desktop& d, const std::string& v) { d.settings.export_dir = v; });
}

void Desktop::refresh_api_key() {
  run_in_background(
      this, [] { return serve::engine::api_key(); },
      [](Desktop& d, serve::ApiKeyRead key) {
        d.settings.api_key = std::move(key);
        d.notify();
      });
}

}  // namespace vestral_desktop::app
