// Wire types of the StatusNotifierItem and menu interfaces, with their D-Bus marshalling.
// Used by the tray service and by tests that talk to it.
#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace tray::dbus {

// (iiay): one image, ARGB32 in network byte order.
struct Pixmap {
  int width = 0;
  int height = 0;
  QByteArray data;
};
using PixmapList = QList<Pixmap>;

// (sa(iiay)ss)
struct ToolTip {
  QString icon_name;
  PixmapList images;
  QString title;
  QString description;
};

// (ia{sv}av): a menu row, its properties and its children (each a variant holding a Layout).
struct Layout {
  int id = 0;
  QVariantMap properties;
  std::vector<Layout> children;
};

// (ia{sv})
struct ItemProperties {
  int id = 0;
  QVariantMap properties;
};
using ItemPropertiesList = QList<ItemProperties>;

// (ias)
struct RemovedProperties {
  int id = 0;
  QStringList names;
};
using RemovedPropertiesList = QList<RemovedProperties>;

// (isvu)
struct Event {
  int id = 0;
  QString event_id;
  QDBusVariant data;
  uint timestamp = 0;
};
using EventList = QList<Event>;

// Registers every type above with Qt's meta-type system and D-Bus; safe to call more than once.
void register_types();

QDBusArgument& operator<<(QDBusArgument& a, const Pixmap& v);
const QDBusArgument& operator>>(const QDBusArgument& a, Pixmap& v);
QDBusArgument& operator<<(QDBusArgument& a, const ToolTip& v);
const QDBusArgument& operator>>(const QDBusArgument& a, ToolTip& v);
QDBusArgument& operator<<(QDBusArgument& a, const Layout& v);
const QDBusArgument& operator>>(const QDBusArgument& a, Layout& v);
QDBusArgument& operator<<(QDBusArgument& a, const ItemProperties& v);
const QDBusArgument& operator>>(const QDBusArgument& a, ItemProperties& v);
QDBusArgument& operator<<(QDBusArgument& a, const RemovedProperties& v);
const QDBusArgument& operator>>(const QDBusArgument& a, RemovedProperties& v);
QDBusArgument& operator<<(QDBusArgument& a, const Event& v);
const QDBusArgument& operator>>(const QDBusArgument& a, Event& v);

}  // namespace tray::dbus

Q_DECLARE_METATYPE(tray::dbus::Pixmap)
Q_DECLARE_METATYPE(tray::dbus::ToolTip)
Q_DECLARE_METATYPE(tray::dbus::Layout)
Q_DECLARE_METATYPE(tray::dbus::ItemProperties)
Q_DECLARE_METATYPE(tray::dbus::RemovedProperties)
Q_DECLARE_METATYPE(tray::dbus::Event)
