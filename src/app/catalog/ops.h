// The catalog and installed models (`list --json`, with `--refresh` at most once a minute), the
// discover view's queries and the measured memory per model. Results are parsed on the thread
// pool. Called at start-up, on entering the models page, and by the features whose work changes
// the installed models (downloads, removal, import, the models-folder move, engine refreshes).
#pragma once

#include <expected>
#include <optional>

#include "app/catalog/state.h"
#include "app/core/feature.h"
#include "serve/status.h"

namespace vestral_desktop::app {

class CatalogOps : public FeatureOps<CatalogState> {
 public:
  explicit CatalogOps(Desktop& d);

  void refresh();
  void refresh_installed();
  // True when the installed or the update-available set changed. An empty list from the engine
  // after a non-empty one is held back once; the client's own change (`from_engine` false, a
  // finished download or removal) is applied as it is.
  bool apply_installed(const std::optional<serve::InstalledList>& list, bool from_engine = true);
  // The installed list an engine refresh read, applied as apply_installed does (true when the sets
  // changed). A failed read keeps the sets and becomes the reason shown for the missing list. The
  // first good read after a failed one reads the catalog again, which the failure may have left
  // empty; so does any good read while the catalog's own read has failed when `retry_catalog` (the
  // periodic poll's, so that retrying is paced by it).
  bool apply_installed_read(const std::expected<serve::InstalledList, i18n::Message>& read,
                            bool retry_catalog);
  // Why the engine's model list is missing, when it is: the catalog's failure before the
  // installed list's.
  const std::optional<i18n::Message>& list_error() const {
    return s_.catalog_error ? s_.catalog_error : s_.installed_error;
  }
  // Nothing has been read of the catalog yet, neither a list nor a failure.
  bool awaiting_first_list() const { return !s_.loaded && !list_error(); }
  // A download of `id` has finished: counts it and marks it as the last one.
  void note_download(const std::string& id);
  void clear_download_marker();

  void refresh_discover();
  void set_discover_query(const data::models_view::DiscoverQuery& q);
  void ensure_discover_loaded();
  void save_discover_sort();
  // The pager's and the search box's page; `force` also starts over when the page is the same.
  void set_discover_page(uint64_t page, bool force = false);
  // The sort key chosen again: the order flips locally, without asking the engine.
  void flip_discover_direction();
  void browse_models_for(data::domain::Domain d);

  void refresh_mem_stats();
  // Leaving the models page drops the discover list, which only that page shows (it can hold the
  // whole catalog); it is read again when the page shows its discover side once more.
  void page_changed(nav::Page page) override;

 private:
  void request_discover();
};

}  // namespace vestral_desktop::app
