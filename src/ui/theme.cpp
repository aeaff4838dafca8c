/*
 * Turns the table of colour roles into the look of the whole application. role() resolves a role
 * for a given mode, and both the palette and the style sheet are built through it, so a colour
 * changed in the table reaches both. inject() installs palette, font and sheet for the current
 * mode, then tells the existing widgets through a custom event. The gradients at the end stand
 * apart from the roles: each call returns fixed colours, which Gradient::brush() fits to a
 * rectangle.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QWidget>
#include <cmath>
#include <numbers>

#include "ui/appearance.h"

namespace vestral_desktop::theme {

std::atomic<bool> LIGHT{false};

namespace {

struct RoleValue {
  Role role;
  Pair value;
};

// Selection is the primary blue at 30 % opacity in both modes.
constexpr QRgb with_alpha(QRgb c, unsigned a) { return (c & 0x00ffffffu) | (a << 24); }
constexpr unsigned SELECTION_ALPHA = 77;  // round(0.3 * 255)

// Looked up by role, not by position, so the order is free; with a duplicate the first entry wins.
// The array size rejects surplus entries at compile time but not a shortfall, and a role left out
// resolves to an invalid colour.
constexpr std::array<RoleValue, ROLE_COUNT> ROLES{{
    {Role::Background, PAPER},
    {Role::Foreground, INK},
    {Role::Border, HAIRLINE},
    {Role::InputBorder, HAIRLINE},
    {Role::Accent, ACCENT_TINT},
    {Role::AccentForeground, INK},
    {Role::Muted, MUTED_FILL},
    {Role::MutedForeground, MUTED_INK},
    {Role::Popover, SURFACE},
    {Role::PopoverForeground, INK},
    {Role::Primary, PRIMARY},
    {Role::PrimaryHover, PRIMARY_HOVER},
    {Role::PrimaryActive, PRIMARY_ACTIVE},
    {Role::PrimaryForeground, {hex("#ffffff"), hex("#ffffff")}},
    {Role::PrimaryButton, PRIMARY},
    {Role::PrimaryButtonHover, PRIMARY_HOVER},
    {Role::PrimaryButtonActive, PRIMARY_ACTIVE},
    {Role::PrimaryButtonForeground, {hex("#ffffff"), hex("#ffffff")}},
    {Role::FocusRing, PRIMARY},
    {Role::Secondary, SURFACE},
    {Role::SecondaryHover, MUTED_FILL},
    {Role::SecondaryForeground, INK},
    {Role::Selection,
     {with_alpha(PRIMARY.light, SELECTION_ALPHA), with_alpha(PRIMARY.dark, SELECTION_ALPHA)}},
    {Role::Sidebar, PAPER},
    {Role::SidebarBorder, HAIRLINE},
    {Role::SidebarForeground, MUTED_INK},
    {Role::TitleBar, PAPER},
    {Role::TitleBarBorder, HAIRLINE},
}};

// Alpha is written as a whole number from 0 to 255, which Qt style sheets accept, not as the 0 to
// 1 fraction of web CSS: 77 stays 77.
QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

// The toolkit's own palette of the mode: the style's standard palette for light, one derived
// from the dark page colour otherwise, so roles we do not set never keep the other mode's value.
QPalette base_palette(const QApplication& app, bool is_light) {
  if (is_light) return app.style()->standardPalette();
  // The arguments are the button colour, then the window colour; Qt derives the remaining roles
  // from these two.
  return QPalette(role(Role::Secondary, false), role(Role::Background, false));
}

QPalette build_palette(const QApplication& app, bool is_light) {
  QPalette p = base_palette(app, is_light);
  // Writes the active, inactive and disabled groups alike.
  auto set = [&](QPalette::ColorRole qt_role, Role r) {
    p.setColor(QPalette::All, qt_role, role(r, is_light));
  };
  set(QPalette::Window, Role::Background);
  set(QPalette::WindowText, Role::Foreground);
  set(QPalette::Base, Role::Secondary);
  set(QPalette::AlternateBase, Role::Muted);
  set(QPalette::Text, Role::Foreground);
  set(QPalette::PlaceholderText, Role::MutedForeground);
  set(QPalette::Button, Role::Secondary);
  set(QPalette::ButtonText, Role::SecondaryForeground);
  set(QPalette::BrightText, Role::PrimaryForeground);
  set(QPalette::Highlight, Role::Selection);
  set(QPalette::HighlightedText, Role::Foreground);
  set(QPalette::ToolTipBase, Role::Popover);
  set(QPalette::ToolTipText, Role::PopoverForeground);
  set(QPalette::Link, Role::Primary);
  set(QPalette::LinkVisited, Role::PrimaryActive);
  // These must follow the calls above, which also write the disabled group and would overwrite the
  // muted text.
  p.setColor(QPalette::Disabled, QPalette::WindowText, role(Role::MutedForeground, is_light));
  p.setColor(QPalette::Disabled, QPalette::Text, role(Role::MutedForeground, is_light));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, role(Role::MutedForeground, is_light));
  return p;
}

// Roles the palette has no slot for live in the sheet: popovers, menus and text inputs.
QString build_sheet(bool is_light) {
  auto c = [&](Role r) { return css(role(r, is_light)); };
  // The placeholders follow the argument order below and several are reused: %2 colours the text
  // of tooltips, menus and inputs. The focus border keeps the 1px width of the normal one, so an
  // input doesn't shift when focused.
  return QStringLiteral(
             "QToolTip{background:%1;color:%2;border:1px solid %3;border-radius:6px;padding:4px "
             "8px;}"
             "QMenu{background:%1;color:%2;border:1px solid %3;border-radius:8px;padding:4px;}"
             "QMenu::item{padding:4px 12px;border-radius:4px;}"
             "QMenu::item:selected{background:%4;color:%5;}"
             "QLineEdit,QTextEdit,QPlainTextEdit{background:%6;color:%2;border:1px solid %7;"
             "border-radius:6px;selection-background-color:%8;}"
             "QLineEdit:focus,QTextEdit:focus,QPlainTextEdit:focus{border:1px solid %9;}")
      .arg(c(Role::Popover), c(Role::PopoverForeground), c(Role::Border), c(Role::Accent),
           c(Role::AccentForeground), c(Role::Secondary), c(Role::InputBorder), c(Role::Selection),
           c(Role::FocusRing));
}

}  // namespace

// Resolves for the mode passed in, not the current one, so either mode's colours can be asked for
// at any time.
QColor role(Role r, bool is_light) {
  for (const auto& v : ROLES)
    if (v.role == r) return v.value.pick(is_light);
  return {};
}

// The number is allotted at run time, once per process, so receivers compare an event's type with
// this call; it can't be a case label.
QEvent::Type theme_changed_event() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void inject(QApplication& app) {
  // The platform's palette is about to give way to ours: its lightness is what "system" follows
  // when the desktop gives no light/dark answer.
  (void)platform_palette_light();
  // Read once, so the palette and the sheet can't end up in different modes.
  const bool is_light = light();
  app.setPalette(build_palette(app, is_light));
  QFont font = ui_font(16);
  app.setFont(font);
  app.setStyleSheet(build_sheet(is_light));
  const auto widgets = QApplication::allWidgets();
  for (QWidget* w : widgets) {
    // Sent only after palette, font and sheet are in place, so handlers already see the new look.
    // sendEvent() delivers before it returns and doesn't take ownership, which lets the event live
    // on the stack.
    QEvent e(theme_changed_event());
    QCoreApplication::sendEvent(w, &e);
  }
}

// Angles run clockwise from straight up: 90 points right, 180 down. Half the line's length is the
// rectangle's extent projected on that direction, so the end colours land on the edges or corners.
// For a 100 by 40 rectangle, 180 degrees gives 20 and 90 degrees gives 50.
QLinearGradient Gradient::brush(const QRectF& rect) const {
  const double rad = angle * std::numbers::pi / 180.0;
  const double dx = std::sin(rad);
  const double dy = -std::cos(rad);  // y grows downwards on screen
  const double half = (std::abs(rect.width() * dx) + std::abs(rect.height() * dy)) / 2.0;
  const QPointF c = rect.center();
  QLinearGradient g(c - QPointF(dx, dy) * half, c + QPointF(dx, dy) * half);
  g.setColorAt(0.0, from);
  g.setColorAt(stop, to);
  // Holds the end colour from the stop to the far end; a stop of 0.72 leaves the last 28 % of the
  // line plain.
  if (stop < 1.0) g.setColorAt(1.0, to);
  return g;
}

namespace {
// fromRgba() keeps the alpha, which QColor's constructor from a QRgb would drop.
Gradient grad(double angle, QRgb from, QRgb to, double stop = 1.0) {
  return {angle, QColor::fromRgba(from), QColor::fromRgba(to), stop};
}
}  // namespace

Gradient aqua_grad() { return grad(160, hex("#3a5c9c"), hex("#1a3466")); }
Gradient coral_grad() { return grad(160, hex("#ecc98a"), hex("#d9a441")); }
// The mode is picked at the call, so a stored result keeps its old colours after a theme change
// and has to be fetched again.
Gradient sidebar_grad() {
  return light() ? grad(180, hex("#f6f5f3"), hex("#eeece6"))
                 : grad(180, hex("#161519"), hex("#0d0c0f"));
}
Gradient bg_grad() {
  return light() ? grad(165, hex("#f6f5f3"), hex("#efeee9"))
                 : grad(165, hex("#17161a"), hex("#0e0d10"));
}
// Runs from the upper left towards the lower right, while the warm glow at 315 degrees starts from
// the opposite corner.
Gradient glow_aqua_grad() {
  return light() ? grad(140, hex("#22417e10"), hex("#22417e00"), 0.72)
                 : grad(140, hex("#4f6ea83a"), hex("#4f6ea800"), 0.72);
}
Gradient glow_warm_grad() {
  return light() ? grad(315, hex("#e6b87816"), hex("#e6b87800"), 0.82)
                 : grad(315, hex("#d9a4413a"), hex("#d9a44100"), 0.82);
}
Gradient sphere_idle_grad() {
  return light() ? grad(160, hex("#9fbcdc"), hex("#35619a"))
                 : grad(160, hex("#22447a"), hex("#101f40"));
}

}  // namespace vestral_desktop::theme
