/*
 * Marshals the tray's structures to and from D-Bus and registers them with Qt. Each writer and its
 * reader handle the fields in the same order, which is also the order of the wire signature, so a
 * field changed in one must change in the other and in the signature noted at the type.
 * Registration has to come before these types are sent or received.
 */
#include "tray/dbus_types.h"

#include <QDBusMetaType>
#include <mutex>

namespace tray::dbus {

// Concurrent callers wait until the first has finished, so on return the types are registered
// whoever did it.
void register_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    qDBusRegisterMetaType<Pixmap>();
    qDBusRegisterMetaType<PixmapList>();
    qDBusRegisterMetaType<ToolTip>();
    qDBusRegisterMetaType<Layout>();
    qDBusRegisterMetaType<ItemProperties>();
    qDBusRegisterMetaType<ItemPropertiesList>();
    qDBusRegisterMetaType<RemovedProperties>();
    qDBusRegisterMetaType<RemovedPropertiesList>();
    qDBusRegisterMetaType<Event>();
    qDBusRegisterMetaType<EventList>();
  });
}

QDBusArgument& operator<<(QDBusArgument& a, const Pixmap& v) {
  a.beginStructure();
  a << v.width << v.height << v.data;
  a.endStructure();
  return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Pixmap& v) {
  a.beginStructure();
  a >> v.width >> v.height >> v.data;
  a.endStructure();
  return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const ToolTip& v) {
  a.beginStructure();
  a << v.icon_name << v.images << v.title << v.description;
  a.endStructure();
  return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, ToolTip& v) {
  a.beginStructure();
  a >> v.icon_name >> v.images >> v.title >> v.description;
  a.endStructure();
  return a;
}

// Children travel as variants (av), which is what makes the layout recursive on the wire.
QDBusArgument& operator<<(QDBusArgument& a, const Layout& v) {
  a.beginStructure();
  a << v.id << v.properties;
  // The element type is given explicitly so that a row without children still writes an empty
  // array of the right type.
  a.beginArray(qMetaTypeId<QDBusVariant>());
  // Wrapping a child leads back into this operator, so a root with one leaf is written as the
  // root's fields and an array of one variant, whose own array is empty.
  for (const Layout& child : v.children) a << QDBusVariant(QVariant::fromValue(child));
  a.endArray();
  a.endStructure();
  return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Layout& v) {
  a.beginStructure();
  a >> v.id >> v.properties;
  a.beginArray();
  // The target may already hold rows, and the loop only appends.
  v.children.clear();
  while (!a.atEnd()) {
    QDBusVariant var;
    a >> var;
    const QVariant inner = var.variant();
    Layout child;
    // A child received over the bus arrives as a still-packed argument and is unpacked by
    // recursion; otherwise the variant is read as a Layout directly.
    if (inner.canConvert<QDBusArgument>())
      inner.value<QDBusArgument>() >> child;
    else
      child = inner.value<Layout>();
    v.children.push_back(child);
  }
  a.endArray();
  a.endStructure();
  return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const ItemProperties& v) {
  a.beginStructure();
  a << v.id << v.properties;
  a.endStructure();
  return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, ItemProperties& v) {
  a.beginStructure();
  a >> v.id >> v.properties;
  a.endStructure();
  return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const RemovedProperties& v) {
  a.beginStructure();
  a << v.id << v.names;
  a.endStructure();
  return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, RemovedProperties& v) {
  a.beginStructure();
  a >> v.id >> v.names;
  a.endStructure();
  return a;
}

// The payload stays wrapped in its variant, so its type can differ from event to event under one
// fixed signature.
QDBusArgument& operator<<(QDBusArgument& a, const Event& v) {
  a.beginStructure();
  a << v.id << v.event_id << v.data << v.timestamp;
  a.endStructure();
  return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Event& v) {
  a.beginStructure();
  a >> v.id >> v.event_id >> v.data >> v.timestamp;
  a.endStructure();
  return a;
}

}  // namespace tray::dbus
