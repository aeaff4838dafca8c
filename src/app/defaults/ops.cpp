/*
 * Keeps the table of engine defaults current by running the abilities query on a background thread
 * and applying its answer on the Desktop. A request raises the generation, and an answer or a
 * retry timer carrying an older one is dropped. A changed table is stored first, then the
 * capabilities shown and the selection's derived values are worked out from it.
 */
#include "app/defaults/ops.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/selection/ops.h"
#include "serve/catalog_calls.h"

namespace vestral_desktop::app {

namespace {
constexpr std::chrono::seconds RETRY_MAX{300};
}

DefaultsOps::DefaultsOps(Desktop& d) : FeatureOps(d) {
  s_.offered = data::domain::shown_capabilities(s_.table);
}

void DefaultsOps::refresh() {
  ++s_.gen;
  if (s_.inflight) {
    s_.rerun = true;
    return;
  }
  s_.inflight = true;
  const uint64_t gen = s_.gen;
  // Read before the query starts, so a download that ends while it runs leaves this epoch behind
  // the catalog's counter.
  const uint64_t epoch = d_.get<CatalogOps>().state().download_counter;
  run_in_background(
      &d_, [] { return serve::engine::engine_abilities(); },
      [gen, epoch](Desktop& d, std::optional<data::engine_defaults::EngineDefaults> parsed) {
        d.get<DefaultsOps>().apply(gen, epoch, std::move(parsed));
      });
}

void DefaultsOps::apply(uint64_t gen, uint64_t epoch,
                        std::optional<data::engine_defaults::EngineDefaults> parsed) {
  // The query's own bookkeeping shows nowhere: only the first answer ever, and what the answer
  // changes below, is a change the page draws.
  const bool rerun = s_.rerun;
  // Must be cleared before the refresh below, which would otherwise only set rerun again and start
  // no query.
  s_.inflight = false;
  s_.rerun = false;
  if (!s_.answered) edit().answered = true;
  if (rerun) {
    refresh();
    return;
  }
  // A superseded result, or one that would undo what a running migration writes.
  if (gen != s_.gen || d_.get<SelectionOps>().state().migration_running) return;
  if (!parsed) {
    if (s_.table.components) edit().table.components.reset();
    d_.get<CatalogOps>().clear_download_marker();
    if (!s_.table.loaded) retry(gen);
    return;
  }
  s_.retry_delay = std::chrono::seconds(30);
  // The model bar tells a just-downloaded model by this epoch: a new one is drawn.
  if (s_.download_epoch != epoch) edit().download_epoch = epoch;
  // An equal table skips the recomputation, but the migration of local overrides still gets its
  // turn.
  if (*parsed == s_.table) {
    d_.get<SelectionOps>().migrate_local_overrides();
    return;
  }
  DefaultsState& s = edit();
  s.table = std::move(*parsed);
  s.offered = data::domain::shown_capabilities(s.table);
  SelectionOps& selection = d_.get<SelectionOps>();
  selection.recompute_ready_count();
  selection.resolve_loaded_model();
  selection.migrate_local_overrides();
}

void DefaultsOps::retry(uint64_t gen) {
  const auto delay = s_.retry_delay;
  // The delays run 30, 60, 120, 240, then 300 seconds, as 480 is capped.
  s_.retry_delay = std::min(delay * 2, RETRY_MAX);
  QPointer<Desktop> self(&d_);
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), &d_,
                     [self, gen] {
                       if (!self) return;
                       const DefaultsState& s = self->get<DefaultsOps>().state();
                       // Any request made since the timer was set has raised gen, so this retry
                       // gives way to it.
                       if (s.gen == gen && !s.table.loaded) self->get<DefaultsOps>().refresh();
                     });
}

void DefaultsOps::apply_write(const std::string& slot, const std::optional<std::string>& model,
                              bool installed) {
  edit().table.apply_write(slot, model, installed);
}

}  // namespace vestral_desktop::app
