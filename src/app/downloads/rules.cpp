/*
 * Works out the labels and the redraw decision of a download from the values passed in, without
 * changing any state.
 */
#include "app/downloads/rules.h"

#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::downloads {

namespace {
// The result points into the caller's catalog and is good only while that vector is unchanged.
const data::CatalogModel* find(const std::vector<data::CatalogModel>& catalog,
                               std::string_view id) {
  for (const auto& m : catalog)
    if (m.id == id) return &m;
  return nullptr;
}
}  // namespace

bool needs_engine_update(const std::vector<data::CatalogModel>& catalog, std::string_view id) {
  const data::CatalogModel* m = find(catalog, id);
  return m && !m->engine_supported;
}

bool is_safe_model_id(std::string_view id) { return !id.empty() && !id.starts_with('-'); }

std::string download_dest_tail(const DownloadsState& s) {
  if (!s.dest) return {};
  return i18n::trf("models.downloading_dest", {{"dest", dessaro_core::text::isolate(*s.dest)}});
}

std::string download_busy_label(const DownloadsState& s) {
  std::string label;
  // Verifying wins over a percentage that is still stored from the download phase.
  if (s.verifying) {
    label = i18n::tr("models.verifying");
  } else if (!s.progress) {
    label = i18n::tr("models.downloading");
  } else {
    label = i18n::trf("models.downloading_pct",
                      {{"pct", s.progress->first}, {"speed", s.progress->second}});
  }
  return label + download_dest_tail(s);
}

PollStep poll_step(const DownloadsState& s, const download_events::DownloadView& view, bool seen,
                   int silent_ticks) {
  PollStep step;
  step.forwards_dest = !seen && view.dest.has_value();
  const auto pct = [](const auto& p) { return p ? std::optional(p->first) : std::nullopt; };
  // Speed is left out of the comparison. The tick count forces a redraw now and then: with
  // unchanged readings the polls arrive with 0, 1, 2 and 3, so the fourth redraws and the caller
  // starts again at 0.
  step.changed = pct(view.progress) != pct(s.progress) || view.verifying != s.verifying ||
                 step.forwards_dest || silent_ticks >= 3;
  return step;
}

}  // namespace vestral_desktop::app::downloads
