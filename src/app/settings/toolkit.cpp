/*
 * Prepares Qt for the desktop and the interface language. Before the application object exists,
 * the environment is read and may be given a platform theme; once it exists, one translator at
 * most is installed or removed as the language changes. That translator is the only state kept
 * here.
 */
#include "app/settings/toolkit.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "common/log.h"
#include "updater/linux.h"

namespace vestral_desktop::app::toolkit {

namespace {

// The translation in place, owned by the application object.
QPointer<QTranslator>& installed() {
  // A QPointer empties itself when the application object destroys the translator, so no dangling
  // pointer is left behind.
  static QPointer<QTranslator> translator;
  return translator;
}

// The desktops Qt gives its GTK platform theme to, which the AppImage carries (and which uses the
// desktop's own GTK).
constexpr std::array<std::string_view, 6> GTK_DESKTOPS = {"GNOME", "X-CINNAMON", "UNITY",
                                                          "MATE",  "XFCE",       "LXDE"};

// Folds ASCII letters only and ignores the locale, so "Mate" matches "MATE" under any user
// setting.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<QString> translation_folders() {
  return {QCoreApplication::applicationDirPath() + QStringLiteral("/../translations"),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool follow_language(bool english) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return true;
  QPointer<QTranslator>& current = installed();
  if (english) {
    if (current) {
      QCoreApplication::removeTranslator(current);
      // Deleting also empties `current`, so the next switch to Chinese loads the file again.
      delete current.data();
    }
    return true;
  }
  if (current) return true;
  // Held by the unique_ptr until a folder yields the file; if none does, it is destroyed on return
  // and `current` stays empty, so a later call tries again.
  auto translator = std::make_unique<QTranslator>(app);
  const QString name = QString::fromLatin1(CHINESE_TRANSLATION.data(),
                                           static_cast<qsizetype>(CHINESE_TRANSLATION.size()));
  for (const QString& folder : translation_folders()) {
    if (!translator->load(name, folder)) continue;
    QCoreApplication::installTranslator(translator.get());
    current = translator.release();
    return true;
  }
  kelvarn_common::log::logger("vestral_desktop::toolkit")
      ->warn("找不到 Qt 自带文字的中文翻译 {}.qm，右键菜单与文件对话框仍是英文",
             name.toStdString());
  return false;
}

std::optional<std::string> platform_theme_for(std::optional<std::string_view> user_theme,
                                              std::string_view desktops) {
  if (user_theme && !user_theme->empty()) return std::nullopt;
  // "ubuntu:GNOME" is cut at 6 and then at 12, and the second name matches, so no theme is
  // returned. For "KDE" the next start is 4, past the size of 3, which ends the loop.
  for (size_t from = 0; from <= desktops.size();) {
    const size_t to = std::min(desktops.find(':', from), desktops.size());
    const std::string_view name = desktops.substr(from, to - from);
    for (const std::string_view gtk : GTK_DESKTOPS)
      if (same_name(name, gtk)) return std::nullopt;
    from = to + 1;
  }
  return std::string("xdgdesktopportal");
}

void choose_platform_theme() {
  if (!dessaro_update::linux::current_appimage()) return;
  const char* user = std::getenv("QT_QPA_PLATFORMTHEME");
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  const auto theme = platform_theme_for(user ? std::optional<std::string_view>(user) : std::nullopt,
                                        desktops ? desktops : "");
  // Overwriting is needed because the variable may be set but empty, which counts as no choice by
  // the user.
  if (theme) ::setenv("QT_QPA_PLATFORMTHEME", theme->c_str(), 1);
}

}  // namespace vestral_desktop::app::toolkit
