/*
 * Checks that assets are found by exact path, that the home icon comes back with the expected
 * bytes, that listing goes by prefix, and that icons are drawn in a requested colour. The lookup
 * tests need no application object; the drawing test starts one because a QPixmap requires it.
 */
#include "ui/assets.h"

#include <gtest/gtest.h>

#include <QImage>

#include "qt_app.h"

namespace assets = vestral_desktop::assets;

namespace {

TEST(Assets, home_icon_is_served_byte_exact) {
  const auto svg = assets::load("icons/orvalis-home.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->size(), 363);
  EXPECT_TRUE(
      svg->startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
                      "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
                      "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
                      "<path d=\"M15 21v-8a1 1 0 0 0-1-1h-4a1 1 0 0 0-1 1v8\"/>"));
  EXPECT_TRUE(svg->endsWith("2-2z\"/></svg>\n"));
  EXPECT_EQ(svg->count('\n'), 1);
  EXPECT_EQ(svg->count("<path "), 2);
  // Equal bytes would also pass for a copy, so the addresses are compared.
  EXPECT_EQ(svg->constData(), assets::home_icon_svg().data()) << "served without copying";
}

// Nothing is normalised: a capital letter, a leading slash or a trailing space each turn a known
// path into a miss.
TEST(Assets, paths_match_byte_for_byte) {
  const struct {
    const char* path;
    bool found;
  } cases[] = {
      {"icons/orvalis-home.svg", true},
      {"icons/Orvalis-home.svg", false},
      {"/icons/orvalis-home.svg", false},
      {"icons/orvalis-home.svg ", false},
      {"icons/frame.svg", true},
      {"icons/inbox.svg", true},
      {"icons/bot.svg", true},
      {"icons/globe.svg", true},
      {"icons/settings.svg", true},
      {"icons/Frame.svg", false},
      {"/icons/frame.svg", false},
      {"icons/nope.svg", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(assets::load(c.path).has_value(), c.found) << c.path;
}

TEST(Assets, icon_set_entries_are_svg_documents_and_the_listing_leaves_out_home) {
  const QStringList icons = assets::list("icons/");
  EXPECT_TRUE(icons.contains("icons/frame.svg"));
  EXPECT_TRUE(icons.contains("icons/settings.svg"));
  // The home icon can be loaded by its path yet is not listed, so the listing is not the full set
  // of loadable paths.
  EXPECT_FALSE(icons.contains("icons/orvalis-home.svg"));
  for (const QString& path : icons) {
    const auto svg = assets::load(path.toStdString());
    ASSERT_TRUE(svg) << path.toStdString();
    EXPECT_TRUE(svg->contains("<svg")) << path.toStdString();
    // In SVG, currentColor leaves the colour to whoever draws the icon.
    EXPECT_TRUE(svg->contains("currentColor")) << path.toStdString();
  }
  EXPECT_TRUE(assets::list("fonts/").isEmpty());
}

TEST(Assets, icons_are_recoloured_when_drawn) {
  kit_test::app();
  for (const char* path : {"icons/orvalis-home.svg", "icons/frame.svg"}) {
    for (const QColor want : {QColor("#22417e"), QColor("#a29d94")}) {
      const QImage img = assets::icon_pixmap(path, want, 48, 1).toImage();
      ASSERT_EQ(img.size(), QSize(48, 48));
      int opaque = 0;
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
          const QColor c = img.pixelColor(x, y);
          // Antialiased edge pixels are partly transparent and their colour may be rounded, so
          // only fully opaque ones are held to an exact match.
          if (c.alpha() < 255) continue;
          ++opaque;
          EXPECT_TRUE(kit_test::near(c, want, 0)) << path << " " << c.name().toStdString();
        }
      // Without this floor a blank image would pass, as the loop would have compared nothing.
      EXPECT_GT(opaque, 40) << path;
    }
  }
  EXPECT_TRUE(assets::icon_pixmap("icons/none.svg", Qt::black, 20, 1).isNull());
}

}  // namespace
