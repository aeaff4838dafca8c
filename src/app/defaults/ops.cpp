#include "app/defaults/ops.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "app/desktop.h"
#include "serve/catalog_calls.h"

namespace vestral_desktop::app {

namespace {
constexpr std::chrono::seconds RETRY_MAX{300};
}

DefaultsOps::DefaultsOps(Desktop& d) : FeatureOps(d) {
  s_.offered = data::domain::shown_capabilities(s_.table);
}

void DefaultsOps::refresh() {
  if (s_.inflight) {
    s_.rerun = true;
    return;
  }
  s_.inflight = true;
  run_in_background(
      &d_, [] { return serve::engine::engine_abilities(); },
      [](Desktop& d, std::optional<data::engine_defaults::EngineDefaults> parsed) {
        DefaultsOps& ops = d.get<DefaultsOps>();
        DefaultsState& s = ops.edit();
        s.inflight = false;
        if (parsed) {
          s.table = std::move(*parsed);
          s.offered = data::domain::shown_capabilities(s.table);
          s.retry_delay = std::chrono::seconds(30);
        } else {
          ops.schedule_retry();
        }
        if (std::exchange(s.rerun, false)) ops.refresh();
      });
}

void DefaultsOps::schedule_retry() {
  const auto delay = s_.retry_delay;
  s_.retry_delay = std::min(delay * 2, RETRY_MAX);
  QPointer<Desktop> self(&d_);
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), &d_, [self] {
    if (self && !self->get<DefaultsOps>().state().table.loaded) self->get<DefaultsOps>().refresh();
  });
}

}  // namespace vestral_desktop::app
