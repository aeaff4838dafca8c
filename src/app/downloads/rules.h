// Pure decisions of the download feature: whether a catalog model can run here, the busy texts of
// a running download, and when a poll of its log is worth a redraw.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/downloads/state.h"
#include "data/catalog_model.h"
#include "serve/download_events.h"

namespace vestral_desktop::app::download {

// Why the catalog model `id` cannot run on this host (in the current language); none when it can
// or when the catalog does not hold it.
std::optional<std::string> unrunnable_reason(const std::vector<data::CatalogModel>& catalog,
                                             std::string_view id);
bool needs_engine_update(const std::vector<data::CatalogModel>& catalog, std::string_view id);

// An id the engine would read as an option is never passed to it.
bool is_safe_model_id(std::string_view id);

std::string download_dest_tail(const DownloadsState& s);
std::string download_busy_label(const DownloadsState& s);

// What one poll of a running download changes and whether it redraws.
struct PollStep {
  bool changed = false;
  bool forwards_dest = false;
};
// `seen`: an earlier reading already showed progress, a destination or the verify phase.
PollStep poll_step(const DownloadsState& s, const download_events::DownloadView& view, bool seen,
                   int silent_ticks);

}  // namespace vestral_desktop::app::download
