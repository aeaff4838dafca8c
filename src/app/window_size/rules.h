// The main window's size at start (the saved size when it is sane for the display, else a default
// scaled to the display) and the rounding that the window-size memory stores. Pure; used by main
// and by the window-size memory (WindowSizeOps::on_resized).
#pragma once

#include <optional>
#include <utility>

namespace vestral_desktop::app::window_rule {

struct Size {
  float w = 0;
  float h = 0;
  bool operator==(const Size&) const = default;
};

struct Sizes {
  Size size;
  Size minimum;
  bool operator==(const Sizes&) const = default;
};

// `display`: the primary display in logical pixels, if any; `saved`: the preference window_size.
Sizes compute(std::optional<Size> display, std::optional<std::pair<float, float>> saved);

// Each side rounded to the nearest whole number, halves away from zero.
Size rounded(double w, double h);

// What a bounds change asks of the size memory.
enum class SizeStep { Drop, Ignore, Schedule };
// Drop: equal to the saved size (a pending write for an in-between size must be dropped);
// Ignore: not a positive normal size; Schedule: write it after the debounce.
SizeStep on_bounds(Size rounded_size, std::optional<std::pair<float, float>> saved);

}  // namespace vestral_desktop::app::window_rule
