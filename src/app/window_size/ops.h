// Remembers the window's size: the last size of a burst of resizes is written to desktop.toml
// 600 ms after it settles.
#pragma once

#include <QTimer>
#include <utility>

#include "app/core/feature.h"
#include "app/window_size/state.h"

namespace vestral_desktop::app {

class WindowSizeOps : public FeatureOps<WindowSizeState> {
 public:
  explicit WindowSizeOps(Desktop& d);
  void on_resized(double width, double height);
  // Whether a size waits for its debounce to run out (a read-only flag tests check).
  bool write_pending() const { return timer_.isActive(); }

 private:
  QTimer timer_;
  std::pair<float, float> pending_{};
};

}  // namespace vestral_desktop::app
