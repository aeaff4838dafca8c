// What the models lists read of the other features, gathered once per render: the selection's
// picture with the fine-tuned and imported models filled in, the download and switch in flight,
// and a revision stamp that changes whenever any of it does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/models/rules.h"
#include "app/selection/rules.h"

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views::models {

struct ModelsContext {
  explicit ModelsContext(const app::Desktop& d);
  ModelsContext(const ModelsContext&) = delete;

  const app::Desktop& d;
  std::vector<app::selection::LocalModel> ft_local, imported_local;
  std::vector<app::models::LocalEntry> ft_entries, imported_entries;
  app::selection::Picture picture;

  app::models::ActionFacts facts(data::domain::Domain cap, const data::CatalogModel& m) const;
  // What runs the capability now: the fine-tuned or imported file selected for it, else its
  // model.
  std::string running_path(data::domain::Domain cap) const;
  // A batch of writing-slot defaults is being written to the engine.
  bool slot_defaults_saving() const;
};

// Grows with any state the models lists show (and with the look).
std::vector<uint64_t> models_stamp(const app::Desktop& d);

}  // namespace vestral_desktop::views::models
