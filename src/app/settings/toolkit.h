// What the client asks of Qt itself before and while its window shows: the platform theme an
// AppImage's client runs under (the desktop's own file chooser), and the toolkit's own texts (a
// text field's context menu, the file dialog, standard buttons) in the interface language.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestral_desktop::app::toolkit {

// The file name of the toolkit's Chinese texts; English, the toolkit's own language, needs none.
inline constexpr std::string_view CHINESE_TRANSLATION = "qtbase_zh_CN";

// The folders the translation is looked for in, in order: "translations" beside the program's
// folder (where the AppImage carries it), then the system's Qt translations.
std::vector<QString> translation_folders();

// Gives the toolkit's texts the interface language: installs the Chinese translation, or takes it
// away for English. Every widget hears of the change (a LanguageChange event) and rewords its
// own texts. Calling it for the language already in place does nothing. False when the Chinese
// translation was asked for and none of the folders holds it.
bool follow_language(bool english);

// The platform theme the client of an AppImage asks Qt for, from the user's own
// QT_QPA_PLATFORMTHEME (absent or empty when not set) and XDG_CURRENT_DESKTOP (names parted by
// ":"): none when the user chose one, or when a theme the image carries serves the desktop (the
// GTK theme, which Qt picks on the GTK-based desktops); otherwise "xdgdesktopportal", which hands
// the file chooser to the desktop's own through the portal.
std::optional<std::string> platform_theme_for(std::optional<std::string_view> user_theme,
                                              std::string_view desktops);

// Sets QT_QPA_PLATFORMTHEME as `platform_theme_for` decides, only in a client that runs from an
// AppImage (a system install has the desktop's own themes). Called before the application object
// is made, which reads it.
void choose_platform_theme();

}  // namespace vestral_desktop::app::toolkit
