// The logs feature: files handed to the user (the log archive, answers saved as Markdown, the
// file manager's reveal) and the short copy flashes. Called by the About tab's logs row, the
// export result rows, the answers' save buttons and every copy button (the integrations page and
// the speed test included).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/feature.h"
#include "app/logs/state.h"

namespace vestral_desktop::app {

class LogsOps : public FeatureOps<LogsState> {
 public:
  using FeatureOps::FeatureOps;

  // Ignored while an export runs; `log export <export folder>/orvalis-logs-<ms>.zip`.
  void export_logs();
  void dismiss_log_export();
  void open_logs_dir();
  void reveal_export(const std::filesystem::path& path);
  // Save dialog in the export folder, write, reveal; a failed write flashes `key` as failed.
  void save_answer_md(const std::string& key, const std::string& text);

  // Copies `text` (nothing when empty) and flashes the outcome under `key`.
  void do_copy(const std::string& key, const std::string& text);
  CopyState copy_state(std::string_view key) const;
  // Ends the flash early when it belongs to `key` (a dialog closing over its copy button).
  void clear_copy_flash(std::string_view key);
  void flash_copy(const std::string& key, bool ok);
  void flash_models_copied(const std::string& id, bool ok);
  void clear_models_copied();
  // "v" and the client's version.
  void copy_version();
  void flash_version_copy(bool ok);

  // How long a flash stays (tests shorten it).
  std::chrono::milliseconds flash_for{1400};
  // How many flashes' time has run out so far (a read-only counter tests wait on).
  uint64_t flash_ends() const { return flash_ends_; }

 private:
  // Sets one of the flashes and clears it after `flash_for` unless a newer one of its kind came.
  template <typename T>
  void show_flash(std::optional<T> LogsState::*flash, uint64_t LogsState::*seq, T value);
  void write_answer(const std::string& key, const std::string& text,
                    const std::filesystem::path& chosen);

  uint64_t flash_ends_ = 0;
};

}  // namespace vestral_desktop::app
