// The reads the client starts once the window exists, in a fixed order (it fixes which engine
// commands start first).
#include <string_view>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/shell/features.h"

namespace vestral_desktop::app {

namespace {
// The order the reads start in, by name.
constexpr std::string_view ORDER[] = {
    "refresh_engine",
    "autostart_engine_on_launch",
    "reattach_gen_jobs",
    "refresh_auth",
    "refresh_catalog",
    "refresh_kbs",
    "refresh_chat_kb_support",
    "ft_refresh_models",
    "imported_refresh_models",
    "refresh_idle_toggle",
    "refresh_copy_input_toggle",
    "refresh_experimental",
    "refresh_memory_guard",
    "refresh_default_device",
    "refresh_residency",
    "refresh_download_source",
    "refresh_models_dir",
    "refresh_locations",
    "refresh_api_key",
    "refresh_engine_defaults",
    "preload_convo_sessions",
    "auto_update_check",
};
}  // namespace

std::span<const StartupRow> startup_rows() {
  static const std::vector<StartupRow> ROWS =
      in_order(gathered(&FeatureRows::startup), ORDER, &StartupRow::name);
  return ROWS;
}

}  // namespace vestral_desktop::app
