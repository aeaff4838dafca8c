// The engine's models as the client last read them: the catalog, the installed and updatable
// ids, the discover view of the models page and the measured memory per model. Changed only by
// CatalogOps.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/core/records.h"
#include "data/models_view.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct DiscoverState {
  data::models_view::DiscoverQuery query{.sort = "added"};
  std::vector<data::CatalogModel> models;
  std::optional<i18n::Message> error;  // of the last failed request; the list stays
  uint64_t seq = 0;
  uint64_t page = 0;
  bool loaded = false;
  bool reversed = false;
};

struct CatalogState {
  std::vector<data::CatalogModel> models;
  bool loaded = false;
  // Why the last read of the catalog, and of the installed list, gave no list: the engine could
  // not be reached (with its reason) or did not answer in time. Each is cleared by its next good
  // read; the known lists stay meanwhile.
  std::optional<i18n::Message> catalog_error;
  std::optional<i18n::Message> installed_error;
  // When the last request that asked the engine to refresh its catalog was made.
  std::optional<std::chrono::steady_clock::time_point> refreshed_at;
  // The installed models as the engine's list names them (the one copy the client keeps), and
  // whether such a list has arrived: before it, nothing counts as missing.
  data::domain::InstalledSet installed_ids;
  bool installed_known = false;
  std::unordered_set<std::string> update_available;
  // An empty installed list arrived after a non-empty one and is held back once.
  bool installed_empty_pending = false;
  // Grows whenever the installed set changes (and when a download completes): others compare it
  // with a remembered value.
  uint64_t download_counter = 0;
  // The last finished download and the counter right after it: until the engine defaults are
  // re-read, the model bar takes that model as downloaded. Dropped when a defaults query fails.
  std::optional<std::pair<std::string, uint64_t>> download_marker;
  DiscoverState discover;
  std::map<std::string, double> mem_stats;  // model label -> median MB when running
};

}  // namespace vestral_desktop::app
