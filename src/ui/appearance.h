// The desktop's light/dark appearance, read from the XDG desktop portal setting
// org.freedesktop.appearance color-scheme and followed through its SettingChanged signal; the
// application palette's lightness answers when no portal does. Used at start-up for the "system"
// theme and by the Desktop state, which re-resolves the flag when `changed` fires.
#pragma once

#include <QObject>
#include <cstdint>
#include <optional>

class QDBusConnection;
class QDBusMessage;
class QDBusVariant;
class QPalette;

namespace vestral_desktop::theme {

// The portal's color-scheme value (0 no preference, 1 dark, 2 light) or none, and whether the
// palette looks light, to "the platform is light".
bool platform_light(std::optional<uint32_t> portal_scheme, bool palette_light);

// A palette looks light when its window colour is lighter than its text colour.
bool palette_is_light(const QPalette& palette);

// Whether the platform's own palette looks light: read the first time it is asked for once the
// application exists, and kept. `inject` asks before it first puts the client's palette in its
// place, so every later reader gets the platform's answer, never the client's own theme.
bool platform_palette_light();

class Appearance : public QObject {
  Q_OBJECT
 public:
  // How the first value is read. `Wait` blocks (up to a second) for the portal's answer: the
  // start-up theme needs it. `Later` starts from the palette and takes the answer when it comes,
  // through `changed`: a watcher made while the window is built must not hold up its first frame.
  enum class FirstRead { Wait, Later };

  // Watches the portal on `bus` (the session bus in the program, a private bus in tests).
  // Without a portal answer the platform's palette decides (`platform_palette_light`).
  explicit Appearance(const QDBusConnection& bus, QObject* parent = nullptr,
                      FirstRead first = FirstRead::Wait);
  // Watches the session bus.
  explicit Appearance(QObject* parent = nullptr, FirstRead first = FirstRead::Wait);

  bool is_light() const { return light_; }
  std::optional<uint32_t> portal_scheme() const { return scheme_; }

 Q_SIGNALS:
  void changed(bool light);

 private Q_SLOTS:
  void on_setting_changed(const QString& ns, const QString& key, const QDBusVariant& value);
  void on_read(const QDBusMessage& reply);

 private:
  void start(const QDBusConnection& bus, FirstRead first);
  void update(std::optional<uint32_t> scheme);

  std::optional<uint32_t> scheme_;
  bool palette_light_ = true;
  bool light_ = true;
};

}  // namespace vestral_desktop::theme
