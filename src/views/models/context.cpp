/*
 * Gathers the state of several features into one snapshot that a models list reads while it draws.
 * The constructor copies the fine-tuned and imported models into local lists and puts them into
 * the selection's picture; the current-model checks and the running path are then answered from
 * that picture. Download, switch and saving flags are read from the live features at each call
 * instead.
 */
#include "views/models/context.h"

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/downloads/rules.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/logs/ops.h"
#include "app/models/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/write/ops.h"

namespace vestral_desktop::views::models {

using data::domain::Domain;

ModelsContext::ModelsContext(const app::Desktop& desk) : d(desk) {
  for (const auto& m : d.get<app::FinetuneOps>().state().ft_models) {
    // These fields are matched by position, and several are strings, so their order must follow
    // LocalModel's.
    ft_local.push_back({m.id, m.name, m.category, m.path, m.installed});
    ft_entries.push_back({.id = m.id,
                          .name = m.name,
                          .category = m.category,
                          .path = m.path,
                          .bytes = m.bytes,
                          .installed = m.installed,
                          .base_id = m.base_id});
  }
  for (const auto& m : d.get<app::ImportOps>().state().imported) {
    imported_local.push_back({m.id, m.name, m.category, m.gguf_path, m.installed});
    imported_entries.push_back({.id = m.id,
                                .name = m.name,
                                .category = m.category,
                                .path = m.gguf_path,
                                .bytes = m.size_bytes,
                                .installed = m.installed,
                                .source = m.source});
  }
  // This assignment replaces the whole picture, so the two local lists have to be put in after it.
  picture = d.get<app::SelectionOps>().picture();
  picture.ft_models = ft_local;
  picture.imported_models = imported_local;
}

app::models::ActionFacts ModelsContext::facts(Domain cap, const data::CatalogModel& m) const {
  const auto& catalog = d.get<app::CatalogOps>().state();
  const auto& dl = d.get<app::DownloadsOps>().state();
  app::models::ActionFacts f;
  // Both pointers lead into the catalog's own state, so the facts are for use at once, not for
  // keeping.
  f.installed = &catalog.installed_ids;
  f.updates = &catalog.update_available;
  f.downloading = dl.downloading;
  if (dl.downloading) f.busy_label = app::downloads::download_busy_label(dl);
  f.switching = d.get<app::SelectionOps>().state().switch_pending;
  f.write_defaults_applying = slot_defaults_saving();
  f.current = app::selection::is_current(picture, cap, m.id);
  // Only the writing domain fills the modes; for any other they keep their initial value.
  if (cap == Domain::write) f.write_modes = app::selection::write_modes_in_use(picture, m.id);
  return f;
}

std::string ModelsContext::running_path(Domain cap) const {
  // A fine-tuned file wins over an imported one, and the domain's catalog model is used only when
  // neither is selected.
  if (auto p = app::selection::selected_ft_path(picture, cap)) return *p;
  if (auto p = app::selection::selected_imported_path(picture, cap)) return *p;
  return data::domain::domain_model(cap, *picture.defaults, picture.catalog);
}

bool ModelsContext::slot_defaults_saving() const {
  return d.get<app::WriteOps>().state().slot_writing;
}

// Each feature keeps its own place in the list, so two stamps compare entry by entry. A feature
// newly read by the lists needs its revision here, or its changes leave the stamp the same.
std::vector<uint64_t> models_stamp(const app::Desktop& d) {
  return {d.look_revision(),
          d.get<app::CatalogOps>().revision(),
          d.get<app::SelectionOps>().revision(),
          d.get<app::FinetuneOps>().revision(),
          d.get<app::ImportOps>().revision(),
          d.get<app::ModelsOps>().revision(),
          d.get<app::LogsOps>().revision(),
          d.get<app::DownloadsOps>().revision(),
          d.get<app::EngineOps>().revision(),
          d.get<app::DefaultsOps>().revision(),
          d.get<app::SettingsOps>().revision(),
          d.get<app::WriteOps>().revision()};
}

}  // namespace vestral_desktop::views::models
