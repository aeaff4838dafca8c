#include "app/engine/ops.h"

#include <chrono>

#include "app/catalog/ops.h"
#include "app/desktop.h"
#include "app/selection/ops.h"
#include "serve/endpoint.h"

namespace vestral_desktop::app {

namespace {
struct EngineRead {
  uint16_t port = 0;
  bool running = false;
  serve::EngineStatusSnapshot status;
  std::optional<serve::InstalledList> installed;
};
}  // namespace

void EngineOps::refresh() {
  s_.refresh_inflight = true;
  const auto gen = s_.refresh_gen.bump();
  run_in_background(
      &d_,
      [] {
        EngineRead r;
        r.port = serve::port();
        r.running = serve::status::health_within(std::chrono::milliseconds(1500));
        if (r.running) {
          r.status = serve::status::engine_status();
          r.installed = serve::status::installed_models();
        }
        return r;
      },
      [](Desktop& d, EngineRead r) {
        EngineState& s = d.get<EngineOps>().edit();
        s.refresh_inflight = false;
        s.port = r.port;
        s.running = r.running;
        s.status = r.running ? std::optional(std::move(r.status)) : std::nullopt;
        if (r.installed) s.installed = r.installed;
        if (d.get<CatalogOps>().apply_installed(r.installed))
          d.get<SelectionOps>().recompute_ready_count();
        // The engine tab's port field starts from the port in use.
        if (TextInput* in = d.input("input-engine-port"); in && in->text().isEmpty())
          in->set_text(QString::number(r.port));
      },
      [gen](const Desktop& d) { return d.get<EngineOps>().state().refresh_gen.is(gen); });
}

}  // namespace vestral_desktop::app
