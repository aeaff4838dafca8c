// The reads the client starts once the window exists, in a fixed order (it fixes which engine
// commands start first). Each returns at once; results come back through run_in_background.
#pragma once

#include <span>
#include <string_view>

namespace vestral_desktop::app {

class Desktop;

struct StartupRow {
  std::string_view name;
  void (*run)(Desktop&);  // null: the feature has not joined yet
};

std::span<const StartupRow> startup_rows();

}  // namespace vestral_desktop::app
