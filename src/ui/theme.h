// The client's look: the light/dark flag, the palette and colour roles, the seven background
// gradients, and `inject`, which pushes all of it onto the application palette and style sheet.
// Called at start-up, by the settings page and when the desktop appearance changes; every kit
// widget reads the flag when it paints.
#pragma once

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QLinearGradient>
#include <QRectF>
#include <QStringList>
#include <array>
#include <atomic>
#include <string_view>

class QApplication;

namespace vestral_desktop::theme {

// True: light palette. Written on the UI thread only, each write followed by `inject`.
extern std::atomic<bool> LIGHT;

inline bool light() { return LIGHT.load(std::memory_order_relaxed); }

// A colour with its light and dark value, picked when a widget paints.
struct Pair {
  QRgb light;
  QRgb dark;
  QColor pick() const { return QColor::fromRgba(theme::light() ? light : dark); }
  QColor pick(bool is_light) const { return QColor::fromRgba(is_light ? light : dark); }
  constexpr bool operator==(const Pair&) const = default;
};

// "#rrggbb" or "#rrggbbaa" at compile time.
consteval QRgb hex(std::string_view s) {
  auto nib = [](char c) -> unsigned {
    return c <= '9'   ? unsigned(c - '0')
           : c <= 'F' ? unsigned(c - 'A' + 10)
                      : unsigned(c - 'a' + 10);
  };
  auto byte = [&](size_t i) { return nib(s[i]) * 16 + nib(s[i + 1]); };
  const unsigned a = s.size() == 9 ? byte(7) : 255u;
  return (a << 24) | (byte(1) << 16) | (byte(3) << 8) | byte(5);
}

// Named palette colours.
inline constexpr Pair PRIMARY{hex("#22417e"), hex("#4569b8")};
inline constexpr Pair PRIMARY_HOVER{hex("#1a3466"), hex("#5b7bb0")};
inline constexpr Pair PRIMARY_ACTIVE{hex("#27538f"), hex("#8fa8d0")};
inline constexpr Pair INK{hex("#1b1a17"), hex("#ecebe6")};
inline constexpr Pair PAPER{hex("#f6f5f3"), hex("#17161a")};
inline constexpr Pair SURFACE{hex("#ffffff"), hex("#201f25")};
inline constexpr Pair HAIRLINE{hex("#0000001a"), hex("#ffffff1f")};
inline constexpr Pair MUTED_FILL{hex("#eceae5"), hex("#131217")};
inline constexpr Pair MUTED_INK{hex("#5f5b53"), hex("#a29d94")};
inline constexpr Pair ACCENT_TINT{hex("#22417e16"), hex("#4f6ea826")};

// The colour roles the client overrides; every other colour keeps the toolkit's default.
enum class Role {
  Background,
  Foreground,
  Border,
  InputBorder,
  Accent,
  AccentForeground,
  Muted,
  MutedForeground,
  Popover,
  PopoverForeground,
  Primary,
  PrimaryHover,
  PrimaryActive,
  PrimaryForeground,
  PrimaryButton,
  PrimaryButtonHover,
  PrimaryButtonActive,
  PrimaryButtonForeground,
  FocusRing,
  Secondary,
  SecondaryHover,
  SecondaryForeground,
  Selection,
  Sidebar,
  SidebarBorder,
  SidebarForeground,
  TitleBar,
  TitleBarBorder,
};
inline constexpr size_t ROLE_COUNT = 28;

// The value of a role in the given mode.
QColor role(Role r, bool is_light);
inline QColor role(Role r) { return role(r, light()); }

// Registers the embedded fonts (Noto Sans CJK SC Regular and Bold, JetBrains Mono Regular, and
// the symbol and emoji faces behind them) once.
// A refusal is logged as a warning and start-up goes on with the system's fonts.
void load_bundled_fonts();
// The family names the text system reported for the embedded fonts (fallbacks before loading).
QString ui_family();
QString mono_family();
// The symbol and emoji families that stand behind both (empty before loading).
QStringList fallback_families();
// A font of the interface family at a pixel size and weight.
QFont ui_font(int pixel_size, int weight = 400);
QFont mono_font(int pixel_size);

// Applies the flag, the font family and every role to the application palette and style sheet,
// then tells every widget through a ThemeChanged event. Draws nothing itself; idempotent.
void inject(QApplication& app);

// Sent to every widget by `inject`; kit widgets restyle themselves on it.
QEvent::Type theme_changed_event();

// A two-stop linear gradient with a CSS angle (0 points up, 90 right, clockwise).
struct Gradient {
  double angle;
  QColor from;
  QColor to;
  double stop;  // position of the second stop on the gradient line, 0..1

  // The gradient line across `rect` exactly as CSS places it: through the centre, long enough
  // that the corners the line points away from and towards sit on the 0 % and 100 % lines.
  QLinearGradient brush(const QRectF& rect) const;
};

Gradient aqua_grad();
Gradient coral_grad();
Gradient sidebar_grad();
Gradient bg_grad();
Gradient glow_aqua_grad();
Gradient glow_warm_grad();
Gradient sphere_idle_grad();

}  // namespace vestral_desktop::theme
