/*
 * Checks the theme's colours, palette, fonts and gradients against literal values, in light and in
 * dark mode. The mode is shared state: some tests switch it through kit_test::set_light, which
 * also brings the application's palette and style sheet along, while the gradient tests write
 * theme::LIGHT directly because they only call functions that read it. Each test that switches the
 * mode puts it back to light before it ends, so that the tests after it start from the same state.
 * Gradients are checked twice over, first as computed end points and then as painted pixels.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <fstream>
#include <numbers>

#include "qt_app.h"
#include "texts/i18n.h"

namespace theme = vestral_desktop::theme;

namespace {

// The second argument of theme::role chooses the mode, true for light, so this test does not
// depend on the shared flag. The names are in #AARRGGBB form, alpha first: "#1a000000" is black
// with alpha 0x1a, 26 of 255, or about 10 %.
TEST(ThemeRoles, every_role_has_its_value_in_both_modes) {
  const struct {
    theme::Role role;
    const char* light;
    const char* dark;
  } cases[] = {
      {theme::Role::Background, "#fff6f5f3", "#ff17161a"},
      {theme::Role::Foreground, "#ff1b1a17", "#ffecebe6"},
      {theme::Role::Border, "#1a000000", "#1fffffff"},
      {theme::Role::Accent, "#1622417e", "#264f6ea8"},
      {theme::Role::Popover, "#ffffffff", "#ff201f25"},
      {theme::Role::PrimaryHover, "#ff1a3466", "#ff5b7bb0"},
      {theme::Role::PrimaryButtonForeground, "#ffffffff", "#ffffffff"},
      {theme::Role::SecondaryHover, "#ffeceae5", "#ff131217"},
      {theme::Role::Selection, "#4d22417e", "#4d4569b8"},
      {theme::Role::SidebarForeground, "#ff5f5b53", "#ffa29d94"},
      {theme::Role::TitleBarBorder, "#1a000000", "#1fffffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(theme::role(c.role, true).name(QColor::HexArgb).toStdString(), c.light);
    EXPECT_EQ(theme::role(c.role, false).name(QColor::HexArgb).toStdString(), c.dark);
  }
  // Reaches the roles that the table leaves out, asking only that they have a colour at all. The
  // cast needs the enumerators to run from 0 without gaps up to ROLE_COUNT.
  for (size_t i = 0; i < theme::ROLE_COUNT; ++i) {
    EXPECT_TRUE(theme::role(static_cast<theme::Role>(i), true).isValid()) << "role " << i;
    EXPECT_TRUE(theme::role(static_cast<theme::Role>(i), false).isValid()) << "role " << i;
  }
}

// Goes dark, light, dark and compares whole palettes, so a colour left over from the mode before
// shows up as a difference.
TEST(ThemeInject, palette_follows_the_flag_and_a_second_inject_changes_nothing) {
  auto& app = kit_test::app();
  kit_test::set_light(false);
  const QPalette dark = QApplication::palette();
  EXPECT_EQ(dark.color(QPalette::Window), QColor("#17161a"));
  EXPECT_EQ(dark.color(QPalette::WindowText), QColor("#ecebe6"));
  EXPECT_EQ(dark.color(QPalette::ToolTipBase), QColor("#201f25"));
  const QString dark_sheet = app.styleSheet();
  // Injects again with the flag unchanged. Palette and sheet must come out equal, so nothing may
  // be appended to or derived from what the first call set.
  theme::inject(app);
  EXPECT_EQ(QApplication::palette(), dark);
  EXPECT_EQ(app.styleSheet(), dark_sheet);

  kit_test::set_light(true);
  const QPalette light = QApplication::palette();
  EXPECT_EQ(light.color(QPalette::Window), QColor("#f6f5f3"));
  // 77 is 0x4d, the alpha of the light Selection role in the table above.
  EXPECT_EQ(light.color(QPalette::Highlight).alpha(), 77);
  EXPECT_NE(app.styleSheet(), dark_sheet);
  // Roles the client leaves alone come from the new mode, never the old one.
  EXPECT_NE(light.color(QPalette::Mid), dark.color(QPalette::Mid));
  kit_test::set_light(false);
  EXPECT_EQ(QApplication::palette(), dark);
  kit_test::set_light(true);
}

// QFontInfo tells which font was really matched, not which was asked for. If an embedded face
// failed to register, a fallback family would show here, while QFont itself would still repeat the
// requested name.
TEST(ThemeFonts, embedded_families_are_registered_and_used) {
  kit_test::app();
  EXPECT_EQ(theme::ui_family(), "Noto Sans CJK SC");
  EXPECT_EQ(theme::mono_family(), "JetBrains Mono");
  const QFontInfo sans(theme::ui_font(14));
  EXPECT_EQ(sans.family(), theme::ui_family());
  const QFontInfo bold(theme::ui_font(14, 700));
  EXPECT_EQ(bold.family(), theme::ui_family());
  EXPECT_EQ(bold.weight(), 700);
  EXPECT_EQ(QFontInfo(theme::mono_font(13)).family(), "JetBrains Mono");
  EXPECT_EQ(QApplication::font().family(), theme::ui_family());
}

// The machine may have its own copies of the interface faces under the same family names (the
// embedded ones are cut from them). The text drawn must come from the embedded copies all the
// same: a machine's collection file, mapped for the few glyphs of a window, costs megabytes.
TEST(ThemeFonts, text_is_drawn_from_the_embedded_faces_not_the_machines_copies) {
  if (!ORVALIS_EMBED_FONTS) GTEST_SKIP() << "this build takes the interface faces from the machine";
  kit_test::app();
  QImage canvas(400, 60, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  {
    QPainter p(&canvas);
    // The title row's texts in its faces, and a path in the code face.
    const auto text = [](const char* key) {
      // The text comes as a string_view, so its length is passed on instead of relying on a
      // terminating zero.
      const std::string_view t = i18n::tr(key);
      return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    };
    p.setFont(theme::ui_font(14, 700));
    p.drawText(4, 18, text("brand.name"));
    p.setFont(theme::ui_font(12));
    // Chinese and Latin characters in one string make the font supply glyphs for both scripts.
    p.drawText(4, 36, text("engine.stopped") + QStringLiteral(" 引擎 Engine"));
    p.setFont(theme::mono_font(13));
    p.drawText(4, 54, QStringLiteral("~/models/模型.gguf"));
  }
  // Linux lists here the files mapped into the process, one mapping a line with the path last. The
  // columns before the path hold no slash, so cutting at the first one leaves just the path for
  // the failure message.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::vector<std::string> system_faces;
  while (std::getline(maps, line))
    if (line.find("NotoSansCJK") != std::string::npos ||
        line.find("JetBrainsMono") != std::string::npos)
      system_faces.push_back(line.substr(line.find('/')));
  EXPECT_TRUE(system_faces.empty()) << ::testing::PrintToString(system_faces);
}

// The CSS gradient line: through the centre, its ends where the perpendiculars through the
// corners it points from and to cross it.
TEST(ThemeGradient, end_points_follow_the_css_angle_rule) {
  const struct {
    double angle;
    QRectF rect;
    QPointF start, end;
  } cases[] = {
      {90, {0, 0, 200, 100}, {0, 50}, {200, 50}},  {180, {0, 0, 200, 100}, {100, 0}, {100, 100}},
      {0, {0, 0, 200, 100}, {100, 100}, {100, 0}}, {270, {0, 0, 200, 100}, {200, 50}, {0, 50}},
      {45, {0, 0, 100, 100}, {0, 100}, {100, 0}},  {135, {10, 20, 100, 100}, {10, 20}, {110, 120}},
  };
  for (const auto& c : cases) {
    // Worked for 45 degrees on the 100 by 100 square: the line is 100·sin 45 + 100·cos 45 = 141.4
    // long, so each end lies 70.7 from the centre (50, 50) towards the upper right or lower left,
    // which gives (0, 100) and (100, 0). The 135 degree case has its rectangle at (10, 20), so the
    // origin must be added in.
    const QLinearGradient g = theme::Gradient{c.angle, Qt::black, Qt::white, 1}.brush(c.rect);
    EXPECT_NEAR(g.start().x(), c.start.x(), 1e-9) << c.angle;
    EXPECT_NEAR(g.start().y(), c.start.y(), 1e-9) << c.angle;
    EXPECT_NEAR(g.finalStop().x(), c.end.x(), 1e-9) << c.angle;
    EXPECT_NEAR(g.finalStop().y(), c.end.y(), 1e-9) << c.angle;
  }
  // For the angles the client uses, the start and end corners lie on the 0 % and 100 % lines.
  for (double angle : {140.0, 160.0, 165.0, 315.0}) {
    const QRectF r(0, 0, 320, 90);
    const QLinearGradient g = theme::Gradient{angle, Qt::black, Qt::white, 1}.brush(r);
    const QPointF d = g.finalStop() - g.start();
    const double len2 = QPointF::dotProduct(d, d);
    double lo = 1e9, hi = -1e9;
    for (QPointF corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
      // Projects the corner on the gradient line: t is 0 at the start point and 1 at the final
      // stop. The smallest and largest t over the four corners must be exactly these two.
      const double t = QPointF::dotProduct(corner - g.start(), d) / len2;
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    EXPECT_NEAR(lo, 0.0, 1e-9) << angle;
    EXPECT_NEAR(hi, 1.0, 1e-9) << angle;
    const double rad = angle * std::numbers::pi / 180;
    // CSS angles run clockwise from straight up and y grows downwards, hence atan2(x, -y). atan2
    // answers between -180 and 180 degrees, so the wanted angle is folded the same way: 315
    // becomes -45.
    EXPECT_NEAR(std::atan2(d.x(), -d.y()), std::remainder(rad, 2 * std::numbers::pi), 1e-9)
        << angle;
  }
}

TEST(ThemeGradient, values_follow_the_flag) {
  kit_test::app();
  const struct {
    // Holds the function and not its result, because the colours are chosen at the call, after the
    // loop below has set the flag.
    theme::Gradient (*fn)();
    double angle;
    const char *light_from, *light_to, *dark_from, *dark_to;
    double stop;
  } cases[] = {
      {theme::aqua_grad, 160, "#ff3a5c9c", "#ff1a3466", "#ff3a5c9c", "#ff1a3466", 1},
      {theme::coral_grad, 160, "#ffecc98a", "#ffd9a441", "#ffecc98a", "#ffd9a441", 1},
      {theme::sidebar_grad, 180, "#fff6f5f3", "#ffeeece6", "#ff161519", "#ff0d0c0f", 1},
      {theme::bg_grad, 165, "#fff6f5f3", "#ffefeee9", "#ff17161a", "#ff0e0d10", 1},
      {theme::glow_aqua_grad, 140, "#1022417e", "#0022417e", "#3a4f6ea8", "#004f6ea8", 0.72},
      {theme::glow_warm_grad, 315, "#16e6b878", "#00e6b878", "#3ad9a441", "#00d9a441", 0.82},
      {theme::sphere_idle_grad, 160, "#ff9fbcdc", "#ff35619a", "#ff22447a", "#ff101f40", 1},
  };
  for (const bool light : {true, false}) {
    theme::LIGHT = light;
    for (const auto& c : cases) {
      const theme::Gradient g = c.fn();
      EXPECT_EQ(g.angle, c.angle);
      EXPECT_EQ(g.stop, c.stop);
      EXPECT_EQ(g.from.name(QColor::HexArgb).toStdString(), light ? c.light_from : c.dark_from);
      EXPECT_EQ(g.to.name(QColor::HexArgb).toStdString(), light ? c.light_to : c.dark_to);
    }
  }
  theme::LIGHT = true;
}

TEST(ThemeGradient, dark_aqua_glow_is_transparent_beyond_seventy_two_percent) {
  kit_test::app();
  theme::LIGHT = false;
  // The gradient keeps the colours it was made with, so the flag can go back to light before
  // anything is painted.
  const theme::Gradient g = theme::glow_aqua_grad();
  theme::LIGHT = true;
  QImage img(200, 200, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.fillRect(img.rect(), g.brush(img.rect()));
  p.end();
  const QLinearGradient lin = g.brush(img.rect());
  // Reads the pixel at share t of the gradient line. At 140 degrees the line starts above this
  // square, near (9, -8), so the point is clamped into the image: t = 0.02 gives about (13, -4)
  // and reads (13, 0).
  auto at = [&](double t) {
    const QPointF pt = lin.start() + (lin.finalStop() - lin.start()) * t;
    return img.pixelColor(std::clamp(int(pt.x()), 0, 199), std::clamp(int(pt.y()), 0, 199));
  };
  EXPECT_NEAR(at(0.02).alpha(), 0x3a, 3);
  // 0.36 is half of the 0.72 stop, so half of the starting alpha is left: 58 / 2 = 29.
  EXPECT_NEAR(at(0.36).alpha(), 0x3a / 2, 3);
  EXPECT_EQ(at(0.75).alpha(), 0);
  EXPECT_EQ(at(0.98).alpha(), 0);
}

}  // namespace
