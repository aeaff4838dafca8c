// The model import dialog and the first scan of imported models. Changed only by ImportOps.
#pragma once

namespace vestral_desktop::app {

struct ImportState {
  bool open = false;
  bool scanned = false;
  bool busy = false;
};

}  // namespace vestral_desktop::app
