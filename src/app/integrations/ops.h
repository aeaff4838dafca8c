// The integrations page: the reveal switch, the endpoint list's toggle and the copy flash that
// copy buttons show (the speed test's copy button shares it). The key itself and its changes are
// the settings feature's.
#pragma once

#include <string>

#include "app/feature.h"
#include "app/integrations/state.h"

namespace vestral_desktop::app {

class IntegrationsOps : public FeatureOps<IntegrationsState> {
 public:
  using FeatureOps::FeatureOps;

  void toggle_reveal();
  void hide_key();
  void toggle_apis();
  // Copies `text` (nothing when empty) and flashes the control `id` with the outcome for 1.4 s.
  void do_copy(const std::string& id, const std::string& text);
  // Clears the flash when it belongs to `id`.
  void clear_flash(const std::string& id);
  void set_flash_ms(int ms) { flash_ms_ = ms; }

 private:
  int flash_ms_ = 1400;
};

}  // namespace vestral_desktop::app
