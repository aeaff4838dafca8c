/*
 * Boils the desktop's appearance down to one light flag. Both constructors go through start, which
 * asks the portal for its scheme, subscribes to its change signal and settles the flag from the
 * scheme and the platform palette. Later answers and signals pass through scheme_from into update,
 * which works the flag out again and emits only when it flips. The palette's answer is taken once,
 * so after construction only portal messages can move the flag.
 */
#include "ui/appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace vestral_desktop::theme {

namespace {

const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SETTINGS_IFACE = QStringLiteral("org.freedesktop.portal.Settings");
const QString APPEARANCE_NS = QStringLiteral("org.freedesktop.appearance");
const QString SCHEME_KEY = QStringLiteral("color-scheme");

// Read() answers a variant holding a variant (older portals) or the value itself.
std::optional<uint32_t> scheme_from(QVariant v) {
  // Peels one wrapper per turn, so a 1 inside two variants and a bare 1 both end as the same plain
  // number.
  while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const uint value = v.toUInt(&ok);
  // A value that does not convert to a number counts as no answer, which leaves the choice to the
  // palette.
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

bool platform_light(std::optional<uint32_t> portal_scheme, bool palette_light) {
  // Only 1 and 2 decide here. A 0, any other number or no value falls through to the palette: (0,
  // true) gives light, (1, true) gives dark.
  if (portal_scheme == 1u) return false;
  if (portal_scheme == 2u) return true;
  return palette_light;
}

bool palette_is_light(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() >
         palette.color(QPalette::WindowText).lightness();
}

bool platform_palette_light() {
  static std::optional<bool> kept;
  // Nothing is kept before the application object exists: an early call answers light without
  // storing it, so a later call can still read the real palette.
  if (!kept && QGuiApplication::instance()) kept = palette_is_light(QGuiApplication::palette());
  return kept.value_or(true);
}

Appearance::Appearance(const QDBusConnection& bus, QObject* parent, FirstRead first)
    : QObject(parent) {
  start(bus, first);
}

Appearance::Appearance(QObject* parent, FirstRead first) : QObject(parent) {
  start(QDBusConnection::sessionBus(), first);
}

void Appearance::start(const QDBusConnection& bus, FirstRead first) {
  std::optional<uint32_t> scheme;
  if (bus.isConnected()) {
    // A plain call rather than an interface object: no introspection round trip at start-up, and
    // a missing portal costs one error reply (or the short time-out), not a hang.
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, SETTINGS_IFACE,
                                                       QStringLiteral("Read"));
    call << APPEARANCE_NS << SCHEME_KEY;
    if (first == FirstRead::Wait) {
      const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, 1000);
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        scheme = scheme_from(reply.arguments().front());
    } else {
      // An error reply or the time-out leaves the palette's answer standing.
      QDBusConnection(bus).callWithCallback(call, this, SLOT(on_read(QDBusMessage)), 1000);
    }
    // `connect` is not const, so it is called on a copy, which refers to the same bus connection.
    // The types in SLOT must match the declared slot, since Qt looks it up by that text at run
    // time.
    QDBusConnection(bus).connect(PORTAL_SERVICE, PORTAL_PATH, SETTINGS_IFACE,
                                 QStringLiteral("SettingChanged"), this,
                                 SLOT(on_setting_changed(QString, QString, QDBusVariant)));
  }
  palette_light_ = platform_palette_light();
  scheme_ = scheme;
  light_ = platform_light(scheme_, palette_light_);
}

void Appearance::on_setting_changed(const QString& ns, const QString& key,
                                    const QDBusVariant& value) {
  // The signal is shared by every setting the portal offers, so both namespace and key have to
  // match.
  if (ns != APPEARANCE_NS || key != SCHEME_KEY) return;
  update(scheme_from(value.variant()));
}

void Appearance::on_read(const QDBusMessage& reply) {
  if (reply.arguments().isEmpty()) return;
  update(scheme_from(reply.arguments().front()));
}

void Appearance::update(std::optional<uint32_t> scheme) {
  // The scheme is stored even when the flag stays put: going from 0 to 2 over a light palette
  // emits nothing, yet portal_scheme() now answers 2.
  scheme_ = scheme;
  const bool was = light_;
  light_ = platform_light(scheme_, palette_light_);
  if (light_ != was) Q_EMIT changed(light_);
}

}  // namespace vestral_desktop::theme
