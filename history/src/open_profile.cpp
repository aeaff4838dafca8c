// The one place the history library meets the data root: the active profile's folder and the
// copy setting of its config.toml.
#include "common/config.h"
#include "common/profile.h"
#include "history/store.h"

namespace kelvarn_history {

std::expected<Store, HistoryError> open_profile() {
  auto dir = kelvarn_common::profile::dir();
  const std::expected<std::filesystem::path, std::string> profile_dir =
      dir ? std::expected<std::filesystem::path, std::string>(*dir)
          : std::unexpected(dir.error().display());
  return open_profile_with(profile_dir, []() -> std::expected<bool, std::string> {
    const auto config = kelvarn_common::config::Config::load();
    if (!config) return std::unexpected(config.error().display());
    return config->artifacts_copy_input;
  });
}

std::expected<Store, HistoryError> open_profile_read_only() {
  auto dir = kelvarn_common::profile::dir();
  if (!dir) return std::unexpected(HistoryError(HistoryError::Profile{dir.error().display()}));
  return Store::open_read_only(*dir / DB_FILE_NAME);
}

}  // namespace kelvarn_history
