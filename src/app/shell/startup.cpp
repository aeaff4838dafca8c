// The reads the client starts once the window exists, in a fixed order (it fixes which engine
// commands start first).
#include <array>

#include "app/account/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/experimental/ops.h"
#include "app/finetune/ops.h"
#include "app/gen/remote_job.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/locations/ops.h"
#include "app/models_dir/ops.h"
#include "app/residents/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"

namespace vestral_desktop::app {

namespace {
// Turns a member function into a plain function taking a Desktop, the form a table row can hold.
// For example, call<&EngineOps::refresh, EngineOps> runs d.get<EngineOps>().refresh(). The
// operation must be callable through its pointer with no arguments; default arguments do not count
// there. Any result it returns is dropped.
template <auto Op, typename F>
void call(Desktop& d) {
  (d.get<F>().*Op)();
}

// Row order is behaviour, so a new read belongs where its command should start, not simply at the
// end. The count in the type has to follow the rows: one too low does not compile, one too high
// leaves a value-initialised row at the end. reattach_gen_jobs needs a lambda because it is a free
// function taking the Desktop, not a member of a feature.
constexpr std::array<StartupRow, 22> STARTUP_ROWS{{
    {"refresh_engine", call<&EngineOps::refresh, EngineOps>},
    {"autostart_engine_on_launch", call<&EngineOps::autostart_on_launch, EngineOps>},
    {"reattach_gen_jobs", [](Desktop& d) { gen_remote::reattach_gen_jobs(d); }},
    {"refresh_auth", call<&AccountOps::refresh_auth, AccountOps>},
    {"refresh_catalog", call<&CatalogOps::refresh, CatalogOps>},
    {"refresh_kbs", call<&KbOps::refresh_kbs, KbOps>},
    {"refresh_chat_kb_support", call<&KbOps::refresh_chat_kb_support, KbOps>},
    {"ft_refresh_models", call<&FinetuneOps::ft_refresh_models, FinetuneOps>},
    {"imported_refresh_models", call<&ImportOps::imported_refresh_models, ImportOps>},
    {"refresh_idle_toggle", call<&SettingsOps::refresh_idle_toggle, SettingsOps>},
    {"refresh_copy_input_toggle", call<&SettingsOps::refresh_copy_input_toggle, SettingsOps>},
    {"refresh_experimental", call<&ExperimentalOps::refresh_experimental, ExperimentalOps>},
    {"refresh_memory_guard", call<&SettingsOps::refresh_memory_guard, SettingsOps>},
    {"refresh_default_device", call<&SettingsOps::refresh_default_device, SettingsOps>},
    {"refresh_residency", call<&ResidentsOps::refresh_residency, ResidentsOps>},
    {"refresh_download_source", call<&SettingsOps::refresh_download_source, SettingsOps>},
    {"refresh_models_dir", call<&ModelsDirOps::refresh_models_dir, ModelsDirOps>},
    {"refresh_locations", call<&LocationsOps::refresh_locations, LocationsOps>},
    {"refresh_api_key", call<&SettingsOps::refresh_api_key, SettingsOps>},
    {"refresh_engine_defaults", call<&DefaultsOps::refresh, DefaultsOps>},
    {"preload_convo_sessions", call<&ConvoOps::preload_convo_sessions, ConvoOps>},
    {"auto_update_check", call<&UpdateOps::auto_update_check, UpdateOps>},
}};
}  // namespace

// The view covers the static table, so it stays valid for the whole run, and walking it from front
// to back gives the start order.
std::span<const StartupRow> startup_rows() { return STARTUP_ROWS; }

}  // namespace vestral_desktop::app
