// The integrations page's own state: whether the key shows in full and whether the endpoint list
// is open. The key is the settings feature's, the copy flash the logs feature's. Changed only by
// IntegrationsOps.
#pragma once

namespace vestral_desktop::app {

struct IntegrationsState {
  bool revealed = false;   // the key shown in full
  bool apis_open = false;  // the endpoint list expanded
};

}  // namespace vestral_desktop::app
