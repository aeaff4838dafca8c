// The tray icon: the embedded drop template rendered once into a 32x32 alpha mask, and the ARGB32
// image the StatusNotifierItem publishes. Called by the tray set-up.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tray::icon {

inline constexpr int SIZE = 32;

// The template's bytes as linked into the program.
std::string_view template_svg();

// 1024 alpha values, rows from the top, pixels from the left.
std::vector<std::uint8_t> icon_mask();

// Each alpha byte a becomes a, 0x45, 0x69, 0xB8 (colour not premultiplied): 4096 bytes.
std::vector<std::uint8_t> argb_from_mask(const std::vector<std::uint8_t>& mask);

}  // namespace tray::icon
