#include "app/catalog/ops.h"

#include <malloc.h>

#include <memory>

#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/logs/ops.h"
#include "app/models/ops.h"
#include "app/models/rules.h"
#include "app/selection/ops.h"
#include "app/write/ops.h"
#include "prefs/config.h"
#include "serve/catalog_calls.h"

namespace vestral_desktop::app {

using data::domain::Domain;
using data::models_view::DiscoverQuery;

namespace {
// A fresh catalog is asked of the engine at most once a minute.
constexpr auto REFRESH_EVERY = std::chrono::seconds(59);
// A dropped list of this many models gives its memory back to the system once freed.
constexpr size_t LARGE_LIST = 10'000;
}  // namespace

CatalogOps::CatalogOps(Desktop& d) : FeatureOps(d) {
  const config::DesktopPrefs& prefs = d.startup().prefs;
  if (prefs.discover_sort) {
    s_.discover.query.sort = *prefs.discover_sort;
    s_.discover.reversed = prefs.discover_desc;
  }
}

void CatalogOps::refresh() {
  const auto now = std::chrono::steady_clock::now();
  // Whole seconds: 59.9 s after the last fresh request is still too soon.
  const bool fresh = !s_.refreshed_at || std::chrono::duration_cast<std::chrono::seconds>(
                                             now - *s_.refreshed_at) > REFRESH_EVERY;
  if (fresh) s_.refreshed_at = now;
  run_in_background(
      &d_, [fresh] { return serve::catalog::catalog_models(fresh); },
      [](Desktop& d, std::expected<std::vector<data::CatalogModel>, i18n::Message> models) {
        CatalogOps& ops = d.get<CatalogOps>();
        // A failed or unreadable reply keeps the catalog the pages already work from, and says
        // why no fresh one came.
        if (models) {
          CatalogState& s = ops.edit();
          s.models = std::move(*models);
          s.loaded = true;
          s.catalog_error.reset();
        } else if (ops.state().catalog_error != models.error()) {
          ops.edit().catalog_error = models.error();
        }
        d.get<DefaultsOps>().refresh();
        d.get<EngineOps>().refresh();
        if (ops.state().discover.loaded) ops.refresh_discover();
        d.notify();
      });
}

void CatalogOps::refresh_installed() {
  // A newer refresh or any engine operation started meanwhile makes this list void.
  const auto gen = d_.get<EngineOps>().bump_refresh_gen();
  const auto op_gen = d_.get<EngineOps>().state().engine_op_gen.value;
  run_in_background(
      &d_, [] { return serve::status::installed_models(); },
      [](Desktop& d, std::expected<serve::InstalledList, i18n::Message> list) {
        if (!d.get<CatalogOps>().apply_installed_read(list, false)) return;
        d.get<SelectionOps>().recompute_ready_count();
        d.get<CatalogOps>().refresh();
        d.get<WriteOps>().flush_pending_skipping({});
        d.notify();
      },
      [gen, op_gen](const Desktop& d) {
        const EngineState& e = d.get<EngineOps>().state();
        return e.refresh_gen.is(gen) && e.engine_op_gen.is(op_gen);
      });
}

void CatalogOps::note_download(const std::string& id) {
  CatalogState& s = edit();
  ++s.download_counter;
  s.download_marker = std::pair{id, s.download_counter};
}

void CatalogOps::clear_download_marker() {
  if (s_.download_marker) edit().download_marker.reset();
}

bool CatalogOps::apply_installed(const std::optional<serve::InstalledList>& list,
                                 bool from_engine) {
  if (!list) return false;
  if (from_engine && list->installed.empty() && !s_.installed_ids.empty() &&
      !s_.installed_empty_pending) {
    edit().installed_empty_pending = true;
    return false;
  }
  bool changed = false;
  data::domain::InstalledSet installed(list->installed.begin(), list->installed.end());
  std::unordered_set<std::string> updates(list->update_available.begin(),
                                          list->update_available.end());
  const bool updates_differ = updates != s_.update_available;
  const bool installed_differ = installed != s_.installed_ids;
  if (!updates_differ && !installed_differ && !s_.installed_empty_pending) {
    if (!s_.installed_known) edit().installed_known = true;
    return false;
  }
  CatalogState& s = edit();
  if (updates_differ) {
    s.update_available = std::move(updates);
    changed = true;
  }
  if (installed_differ) {
    ++s.download_counter;
    s.installed_ids = std::move(installed);
    changed = true;
  }
  s.installed_known = true;
  s.installed_empty_pending = false;
  return changed;
}

bool CatalogOps::apply_installed_read(
    const std::expected<serve::InstalledList, i18n::Message>& read, bool retry_catalog) {
  if (!read) {
    if (s_.installed_error != read.error()) edit().installed_error = read.error();
    return false;
  }
  const bool recovered = s_.installed_error.has_value();
  if (recovered) edit().installed_error.reset();
  const bool changed = apply_installed(*read);
  if (recovered || (retry_catalog && s_.catalog_error)) refresh();
  return changed;
}

void CatalogOps::request_discover() {
  const uint64_t seq = ++edit().discover.seq;
  const DiscoverQuery query = s_.discover.query;
  run_in_background(
      &d_, [query] { return serve::catalog::discover(query); },
      [](Desktop& d, std::expected<std::vector<data::CatalogModel>, i18n::Message> reply) {
        DiscoverState& s = d.get<CatalogOps>().edit().discover;
        if (reply) {
          s.models = std::move(*reply);
          s.error.reset();
        } else {
          // The last good list stays on screen under the error.
          s.error = reply.error();
        }
        s.loaded = true;
      },
      [seq](const Desktop& d) { return d.get<CatalogOps>().state().discover.seq == seq; });
}

void CatalogOps::refresh_discover() { request_discover(); }

void CatalogOps::set_discover_query(const DiscoverQuery& q) {
  if (q == s_.discover.query) return;
  const bool sort_changed = q.sort != s_.discover.query.sort;
  DiscoverState& s = edit().discover;
  s.query = q;
  if (sort_changed) {
    s.reversed = false;
    save_discover_sort();
  }
  s.page = 0;
  d_.get<LogsOps>().clear_models_copied();
  Q_EMIT d_.content_to_top();
  request_discover();
}

void CatalogOps::page_changed(nav::Page page) {
  if (page == nav::Page::Models || (!s_.discover.loaded && s_.discover.models.empty())) return;
  DiscoverState& s = edit().discover;
  ++s.seq;  // a reply still under way is for the page that was left
  s.loaded = false;
  s.error.reset();
  // A large list is freed, and its memory given back, on the work pool rather than here.
  auto gone = std::make_shared<std::vector<data::CatalogModel>>(std::move(s.models));
  s.models = {};
  if (gone->empty()) return;
  const size_t count = gone->size();
  work_pool().start([gone = std::move(gone), count]() mutable {
    gone.reset();
    if (count >= LARGE_LIST) malloc_trim(0);
  });
}

void CatalogOps::ensure_discover_loaded() {
  if (s_.discover.loaded && !s_.discover.models.empty()) return;
  request_discover();
}

void CatalogOps::save_discover_sort() {
  const std::string sort = s_.discover.query.sort;
  const bool reversed = s_.discover.reversed;
  run_in_background(
      &d_,
      [sort, reversed] {
        config::set_discover_sort(sort, reversed);
        return 0;
      },
      [](Desktop&, int) {},
      // A preference write says nothing of its own, failed or not; the sort stays chosen.
      on_failure([](Desktop&, const i18n::Message&) {}));
}

void CatalogOps::set_discover_page(uint64_t page, bool force) {
  if (!force && s_.discover.page == page) return;
  edit().discover.page = page;
  d_.get<LogsOps>().clear_models_copied();
  Q_EMIT d_.content_to_top();
}

void CatalogOps::flip_discover_direction() {
  DiscoverState& s = edit().discover;
  s.reversed = !s.reversed;
  save_discover_sort();
  set_discover_page(0, true);
}

void CatalogOps::browse_models_for(Domain d) {
  d_.navigate(nav::Page::Models);
  d_.get<ModelsOps>().show_discover();
  d_.get<LogsOps>().clear_models_copied();
  DiscoverQuery q = s_.discover.query;
  q.task = models::discover_class(data::domain::key(d));
  set_discover_query(q);
  if (!s_.discover.loaded || s_.discover.models.empty()) request_discover();
  d_.notify();
}

void CatalogOps::refresh_mem_stats() {
  run_in_background(
      &d_, [] { return serve::finetune::memory_medians(); },
      [](Desktop& d, std::map<std::string, double> medians) {
        // An empty answer says nothing new: the figures of the last good query stay.
        if (medians.empty()) return;
        d.get<CatalogOps>().edit().mem_stats = std::move(medians);
      },
      // As an empty answer: the figures of the last good query stay.
      on_failure([](Desktop&, const i18n::Message&) {}));
}

}  // namespace vestral_desktop::app
