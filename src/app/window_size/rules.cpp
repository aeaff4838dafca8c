/*
 * Computes the window's opening and minimum size, and sorts a rounded resize into drop, ignore or
 * schedule by comparing it with the saved size.
 */
#include "app/window_size/rules.h"

#include <algorithm>
#include <cmath>

namespace vestral_desktop::app::window_rule {

namespace {
constexpr float MIN_W = 960, MIN_H = 600, DEF_W = 1280, DEF_H = 800;
}

Sizes compute(std::optional<Size> display, std::optional<std::pair<float, float>> saved) {
  Size minimum{MIN_W, MIN_H};
  if (display) {
    // The cap of 1 means the minimum can only shrink: a 480 by 600 display gives 0.5, so 480 by
    // 300.
    const float s = std::min({display->w / MIN_W, display->h / MIN_H, 1.0f});
    minimum = {std::floor(MIN_W * s), std::floor(MIN_H * s)};
  }
  if (saved) {
    const auto [w, h] = *saved;
    const bool sane = std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0 && w >= minimum.w &&
                      h >= minimum.h && (!display || (w <= display->w && h <= display->h));
    if (sane) return {{w, h}, minimum};
  }
  if (!display) return {{DEF_W, DEF_H}, minimum};
  if (display->w < MIN_W || display->h < MIN_H) return {minimum, minimum};
  // The 0.75 floor keeps the default at 960 by 600 or more; a 1366 by 768 display gives 0.768, so
  // 983 by 614.
  const float s =
      std::clamp(std::min(0.8f * display->w / DEF_W, 0.8f * display->h / DEF_H), 0.75f, 1.0f);
  return {{std::floor(DEF_W * s), std::floor(DEF_H * s)}, minimum};
}

Size rounded(double w, double h) {
  return {static_cast<float>(std::round(w)), static_cast<float>(std::round(h))};
}

SizeStep on_bounds(Size r, std::optional<std::pair<float, float>> saved) {
  if (saved && saved->first == r.w && saved->second == r.h) return SizeStep::Drop;
  if (!std::isnormal(r.w) || !std::isnormal(r.h) || r.w < 0 || r.h < 0) return SizeStep::Ignore;
  return SizeStep::Schedule;
}

}  // namespace vestral_desktop::app::window_rule
