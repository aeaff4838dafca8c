// What the client asks of Qt for the desktop it runs on: the platform theme an AppImage's client
// takes, by the desktop's names and the user's own choice.
#include "app/settings/toolkit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vestral_desktop::app::toolkit::platform_theme_for;

// The image carries the GTK theme (which Qt picks on the GTK-based desktops) and the portal's:
// every other desktop, whose own theme the image cannot carry, gets the portal, and the user's
// own QT_QPA_PLATFORMTHEME always stands.
TEST(PlatformTheme, ThePortalWhereNoCarriedThemeServesTheDesktopUnlessTheUserChose) {
  const std::optional<std::string> portal = "xdgdesktopportal";
  const struct {
    const char* desktops;
    std::optional<std::string_view> user;
    std::optional<std::string> chosen;
  } cases[] = {
      {"KDE", std::nullopt, portal},
      {"LXQt", std::nullopt, portal},
      {"Deepin", std::nullopt, portal},
      {"sway", std::nullopt, portal},
      {"", std::nullopt, portal},
      {"GNOME", std::nullopt, std::nullopt},
      {"ubuntu:GNOME", std::nullopt, std::nullopt},
      {"Budgie:GNOME", std::nullopt, std::nullopt},
      {"X-Cinnamon", std::nullopt, std::nullopt},
      {"MATE", std::nullopt, std::nullopt},
      {"XFCE", std::nullopt, std::nullopt},
      {"LXDE", std::nullopt, std::nullopt},
      {"Unity", std::nullopt, std::nullopt},
      {"KDE:GNOMEish", std::nullopt, portal},
      {"KDE", "kde", std::nullopt},
      {"KDE", "gtk3", std::nullopt},
      {"GNOME", "xdgdesktopportal", std::nullopt},
      // Set but empty is as good as not set: Qt takes no theme from it either.
      {"KDE", "", portal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_theme_for(c.user, c.desktops), c.chosen)
        << "desktop \"" << c.desktops << "\", user's theme \""
        << (c.user ? std::string(*c.user) : "(none)") << "\"";
  }
}

}  // namespace
