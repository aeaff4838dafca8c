#include "app/engine/ops.h"

#include <chrono>

#include "app/desktop.h"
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
        if (r.installed) s.installed = std::move(r.installed);
        // The engine tab's port field starts from the port in use.
        if (TextInput* in = d.input("input-engine-port"); in && in->text().isEmpty())
          in->set_text(QString::number(r.port));
      },
      [gen](const Desktop& d) { return d.get<EngineOps>().state().refresh_gen.is(gen); });
}

void EngineOps::mark_installed(const std::string& id, bool installed) {
  EngineState& s = edit();
  s.refresh_gen.bump();
  s.refresh_inflight = false;
  serve::InstalledList list = s.installed.value_or(serve::InstalledList{});
  std::erase(list.installed, id);
  std::erase(list.update_available, id);
  if (installed) list.installed.push_back(id);
  s.installed = std::move(list);
}

}  // namespace vestral_desktop::app
