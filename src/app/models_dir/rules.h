// Pure decisions of the models folder: the plan an estimate gives, the failure text of a
// migration and what the settings block shows in each state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "app/models_dir/state.h"
#include "texts/message.h"

namespace vestral_desktop::app::models_dir {

// What an estimate leads to: the estimate-failed message, a direct write of this value (nothing
// to move), or a plan to confirm.
struct EstimateFailed {
  bool operator==(const EstimateFailed&) const = default;
};
struct WriteDirectly {
  std::string value;
  bool operator==(const WriteDirectly&) const = default;
};
using EstimateOutcome = std::variant<EstimateFailed, WriteDirectly, MigratePlan>;
EstimateOutcome estimate_outcome(const std::string& target, bool to_default,
                                 const std::optional<serve::MigrateEstimate>& estimate);

// The message the job's log gives, else the text of settings.models_dir.migrate_failed.
i18n::Message migrate_fail_msg(const std::filesystem::path& log);

// The text key of the source label.
std::string_view source_label_key(std::string_view source);

// The visible state of the block.
enum class BlockView : uint8_t { Closed, Running, Confirming, Idle };
BlockView block_view(const ModelsDirState& s);
// The bar's fraction 0…1 for a progress percent text (0 when absent or unreadable).
double progress_fraction(const std::optional<serve::MigrateProgress>& progress);
// The idle panel's line: the environment hint, else the status message, else the warning.
i18n::Message idle_line(const ModelsDirState& s);

}  // namespace vestral_desktop::app::models_dir
