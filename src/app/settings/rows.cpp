// What the settings feature adds to the shell's tables: the port input, the click-away layer of the
// device picker, what entering the page reads and the settings read at start.
#include "app/core/desktop.h"
#include "app/residents/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"
#include "serve/endpoint.h"

namespace vestral_desktop::app {

FeatureRows SettingsOps::rows() {
  // The port field starts from the configured port when the page makes it, and from then on
  // only the user writes it: a status answer that seeded it later would put the port back into
  // a field just emptied, and what the user typed next would be appended to it.
  static constexpr InputRow INPUTS[] = {
      {"input-engine-port",
       1,
       1,
       true,
       {},
       {},
       [](Desktop& d) { d.get<SettingsOps>().save_port(); },
       nullptr,
       [](Desktop&) { return QString::number(serve::port()); }},
  };
  static constexpr ClickAwayRow CLICK_AWAYS[] = {
      {"settings-device-dismiss",
       [](const Desktop& d) {
         const SettingsState& s = d.get<SettingsOps>().state();
         return d.page() == nav::Page::Settings && s.tab == nav::SettingsTab::Engine &&
                s.device_menu_open;
       },
       [](Desktop& d) { d.get<SettingsOps>().dismiss_device_menu(); }},
  };
  // The settings page reopens on the tab last chosen; opening it on the engine tab enters that
  // tab, whose residency may have been changed from the command line meanwhile, and on the
  // general tab reads the terminal command's state again, which may have changed from outside.
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Settings,
       [](Desktop& d, bool) {
         const nav::SettingsTab tab = d.get<SettingsOps>().state().tab;
         if (tab == nav::SettingsTab::Engine) d.get<ResidentsOps>().refresh_residency();
         if (tab == nav::SettingsTab::General) d.get<UpdateOps>().refresh_cli_status();
       }},
  };

  static constexpr StartupRow STARTUP[] = {
      {"refresh_idle_toggle", [](Desktop& d) { d.get<SettingsOps>().refresh_idle_toggle(); }},
      {"refresh_copy_input_toggle",
       [](Desktop& d) { d.get<SettingsOps>().refresh_copy_input_toggle(); }},
      {"refresh_memory_guard", [](Desktop& d) { d.get<SettingsOps>().refresh_memory_guard(); }},
      {"refresh_default_device", [](Desktop& d) { d.get<SettingsOps>().refresh_default_device(); }},
      {"refresh_download_source",
       [](Desktop& d) { d.get<SettingsOps>().refresh_download_source(); }},
      {"refresh_api_key", [](Desktop& d) { d.get<SettingsOps>().refresh_api_key(); }},
  };
  return {
      .inputs = INPUTS, .click_aways = CLICK_AWAYS, .page_entries = ENTRIES, .startup = STARTUP};
}

}  // namespace vestral_desktop::app
