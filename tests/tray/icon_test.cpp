#include "tray/icon.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tray::icon::argb_from_mask;
using tray::icon::icon_mask;

int at(const std::vector<std::uint8_t>& mask, int x, int y) {
  return mask[static_cast<size_t>(y * 32 + x)];
}

std::string picture(const std::vector<std::uint8_t>& mask) {
  std::string s;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) s += " .:-=+*#%@"[at(mask, x, y) * 9 / 255];
    s += '\n';
  }
  return s;
}

TEST(TrayIcon, mask_is_32_by_32_and_image_is_argb_of_one_blue) {
  const auto mask = icon_mask();
  ASSERT_EQ(mask.size(), 1024u);
  const auto argb = argb_from_mask(mask);
  ASSERT_EQ(argb.size(), 4096u);
  for (size_t i = 0; i < mask.size(); ++i) {
    ASSERT_EQ(argb[i * 4], mask[i]) << "pixel " << i;
    ASSERT_EQ(argb[i * 4 + 1], 0x45);
    ASSERT_EQ(argb[i * 4 + 2], 0x69);
    ASSERT_EQ(argb[i * 4 + 3], 0xB8);
  }
}

TEST(TrayIcon, corners_lie_outside_the_drop) {
  const auto mask = icon_mask();
  for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(at(mask, x, y), 0) << x << "," << y << "\n" << picture(mask);
}

// Down the centre column: the drop (opaque), the wave line, the drop again, the band, the foot.
TEST(TrayIcon, centre_column_is_solid_with_two_cut_outs_in_the_lower_third) {
  const auto mask = icon_mask();
  std::string runs;  // 'o' for an opaque run, 'c' for a cut-out run, top to bottom
  for (int y = 1; y < 31; ++y) {
    const int a = at(mask, 16, y);
    const char kind = a >= 200 ? 'o' : a <= 60 ? 'c' : 0;
    if (kind != 0 && (runs.empty() || runs.back() != kind)) runs += kind;
  }
  EXPECT_EQ(runs, "ococo") << picture(mask);
  EXPECT_GE(at(mask, 16, 3), 200) << picture(mask);
  EXPECT_GE(at(mask, 16, 29), 200) << picture(mask);
  // Nothing is cut out of the upper part of the drop.
  for (int y = 3; y < 18; ++y)
    EXPECT_GE(at(mask, 16, y), 200) << "row " << y << "\n" << picture(mask);
}

// The larger pictures are the same drop, drawn at their own size: transparent corners, and down
// the centre column the drop, the wave line, the drop, the band and the foot. (Below 32 pixels the
// thin wave line is narrower than a pixel and only dims it.)
TEST(TrayIcon, every_size_is_the_drop_with_its_two_cut_outs) {
  for (const int size : tray::icon::PIXMAP_SIZES) {
    SCOPED_TRACE("size " + std::to_string(size));
    const auto mask = icon_mask(size);
    ASSERT_EQ(mask.size(), static_cast<size_t>(size * size));
    const auto a = [&](int x, int y) { return mask[static_cast<size_t>(y * size + x)]; };
    for (const auto& [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}})
      EXPECT_EQ(a(x, y), 0) << x << "," << y;
    if (size < 32) continue;
    std::string runs;
    for (int y = 1; y < size - 1; ++y) {
      const int v = a(size / 2, y);
      const char kind = v >= 200 ? 'o' : v <= 60 ? 'c' : 0;
      if (kind != 0 && (runs.empty() || runs.back() != kind)) runs += kind;
    }
    EXPECT_EQ(runs, "ococo");
  }
}

}  // namespace
