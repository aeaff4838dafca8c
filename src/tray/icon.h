// The tray icon: the embedded drop template rendered once into an alpha mask at each size a panel
// asks for, and the ARGB32 images the StatusNotifierItem publishes. Called by the tray set-up.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tray::icon {

inline constexpr int SIZE = 32;
// The sizes the item offers its icon in: the panels' own (16 to 48 pixels) and their HiDPI
// doubles and more. Each is drawn from the template at that size, so none is a blurred scaling.
inline constexpr std::array<int, 8> PIXMAP_SIZES = {16, 22, 24, 32, 48, 64, 128, 256};

struct Mask {
  int size = SIZE;
  std::vector<std::uint8_t> alpha;  // size x size values
};

// The template's bytes as linked into the program.
std::string_view template_svg();

// size x size alpha values (1024 at 32), rows from the top, pixels from the left.
std::vector<std::uint8_t> icon_mask(int size = SIZE);
// The mask at every one of PIXMAP_SIZES, smallest first.
std::vector<Mask> icon_masks();

// Each alpha byte a becomes a, 0x45, 0x69, 0xB8 (colour not premultiplied): 4096 bytes at 32.
std::vector<std::uint8_t> argb_from_mask(const std::vector<std::uint8_t>& mask);

}  // namespace tray::icon
