// The short feedback of a copy button: which button copied (its element id) and whether the
// clipboard took the text. Shown while its flash lasts.
#pragma once

#include <string>

namespace vestral_desktop::app {

struct CopyFlash {
  std::string id;
  bool ok = false;
  bool operator==(const CopyFlash&) const = default;
};

}  // namespace vestral_desktop::app
