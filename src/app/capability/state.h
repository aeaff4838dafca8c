// The capability workspace keeps no state of its own: the frame, the tabs and the banners read
// the features' states. The struct exists so the workspace's operations have their ops object.
#pragma once

namespace vestral_desktop::app {

struct CapabilityState {};

}  // namespace vestral_desktop::app
