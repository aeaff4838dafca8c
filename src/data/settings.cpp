/*
 * Builds a settings record filled with fixed placeholder values; the host name, host spec and
 * per-model preferences stay at their empty defaults.
 */
#include "data/settings.h"

namespace data::settings {

Settings Settings::mock() {
  Settings s;
  s.theme = "light";
  s.lang = "zh";
  s.download_source = "auto";
  s.memory_guard = "balanced";
  s.default_device = "auto";
  s.models_dir = "~/.orvalis/models";
  s.models_dir_source = "default";
  s.version = "0.1.0";
  s.autostart = true;
  s.idle_sleep = true;
  s.hide_dock_icon = false;
  return s;
}

}  // namespace data::settings
