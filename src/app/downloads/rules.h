// Pure decisions of the download feature: whether a catalog model needs a newer engine, the busy
// texts of a running download, and when a poll of its log is worth a redraw.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/downloads/state.h"
#include "data/catalog_model.h"
#include "serve/download_events.h"

namespace vestral_desktop::app::downloads {

// Whether the catalog holds `id` and it needs a newer engine. (Why a model cannot run here at
// all is data::unavailable::unrunnable_reason.)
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

}  // namespace vestral_desktop::app::downloads
