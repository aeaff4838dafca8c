// The models folder: reads where the engine keeps models, writes a new place, and moves the
// downloaded models there through the engine's estimate and its migration job (engine stopped
// around it, progress read from the job's log once a second). Called at start-up and by the
// storage tab's models-folder block.
#pragma once

#include <QPointer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/core/feature.h"
#include "app/core/job_slot.h"
#include "app/models_dir/state.h"
#include "serve/config_calls.h"

class QTimer;

namespace vestral_desktop::app {

class ModelsDirOps : public FeatureOps<ModelsDirState> {
 public:
  explicit ModelsDirOps(Desktop& d);
  ~ModelsDirOps() override;

  void refresh_models_dir();
  // Writes the location without moving files ("none" returns to the default).
  void apply_models_dir_set(const std::string& value);

  void pick_and_migrate_models_dir();
  void reset_and_migrate_models_dir();
  // The folder the chooser returned (none: cancelled); the bytes go to the engine unchanged.
  void folder_chosen(const std::optional<std::filesystem::path>& folder);
  void apply_migrate_estimate(const std::string& target, bool to_default,
                              const std::optional<serve::MigrateEstimate>& estimate);
  void start_migrate();
  void decline_migrate();

  // The block's own panel: the gear flips it (opening clears the message); cancel closes it.
  void toggle_panel();
  void close_panel();

  void tear_down(TearDownStep step) override;

 private:
  bool refuse_choice() const { return s_.busy || s_.migrate.running; }
  void begin_choice();
  void estimate(const std::string& target, bool to_default);
  void poll_migration();
  void finish_migration(std::optional<i18n::Message> failure);

  std::shared_ptr<JobSlot> child_ = std::make_shared<JobSlot>();
  QTimer* poll_ = nullptr;
  std::optional<serve::MigrateFollow> follow_;  // the running migration's log
  bool engine_was_running_ = false;
};

}  // namespace vestral_desktop::app
