// The desktop's side of the tray for the quit tests: a private session bus, the watcher a tray host
// runs (it records the client's item), and a host connection that reads the item's menu and
// clicks its rows over D-Bus.
#pragma once

#include <signal.h>

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>

#include "tray/dbus_types.h"
#include "tray/service.h"

namespace quit_test {

// A dbus-daemon of the test's own, ended with the object.
class PrivateBus {
 public:
  PrivateBus() {
    QProcess p;
    p.start("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    p.waitForFinished(10000);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
    if (lines.size() >= 2) {
      address_ = lines[0].trimmed();
      pid_ = lines[1].trimmed().toInt();
    }
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool up() const { return pid_ > 0 && !address_.isEmpty(); }
  const QString& address() const { return address_; }

 private:
  QString address_;
  pid_t pid_ = 0;
};

class Watcher : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  explicit Watcher(QObject* parent) : QDBusAbstractAdaptor(parent) {}
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }
  QStringList items() const { return items_; }

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service) { items_.push_back(service); }
  void RegisterStatusNotifierHost(const QString&) {}

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierHostRegistered();
  void StatusNotifierHostUnregistered();

 private:
  QStringList items_;
};

// The tray host: owns the watcher on a connection of its own and talks to the client's item.
class TrayHost {
 public:
  explicit TrayHost(const QString& address)
      : conn_(QDBusConnection::connectToBus(address, "quit-test-host")) {
    watcher_ = new Watcher(&object_);
    conn_.registerObject("/StatusNotifierWatcher", &object_, QDBusConnection::ExportAdaptors);
    registered_ = conn_.registerService("org.kde.StatusNotifierWatcher");
  }
  ~TrayHost() {
    conn_.unregisterService("org.kde.StatusNotifierWatcher");
    conn_.unregisterObject("/StatusNotifierWatcher");
    QDBusConnection::disconnectFromBus("quit-test-host");
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool registered() const { return registered_; }
  // The client's item once it registered.
  QString item() const { return watcher_->items().value(0); }
  size_t item_count() const { return static_cast<size_t>(watcher_->items().size()); }

  // The menu's top-level rows as (id, label).
  std::vector<std::pair<int, std::string>> rows() {
    QDBusMessage call = QDBusMessage::createMethodCall(item(), tray::linux::MENU_PATH,
                                                       "com.canonical.dbusmenu", "GetLayout");
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = conn_.call(call, QDBus::Block, 5000);
    std::vector<std::pair<int, std::string>> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return out;
    tray::dbus::Layout layout;
    reply.arguments()[1].value<QDBusArgument>() >> layout;
    for (const auto& child : layout.children)
      out.emplace_back(child.id, child.properties.value("label").toString().toStdString());
    return out;
  }

  bool click(int id) {
    QDBusMessage call = QDBusMessage::createMethodCall(item(), tray::linux::MENU_PATH,
                                                       "com.canonical.dbusmenu", "Event");
    call << id << QString("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
    return conn_.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
  }

 private:
  QDBusConnection conn_;
  QObject object_;
  Watcher* watcher_ = nullptr;
  bool registered_ = false;
};

}  // namespace quit_test
