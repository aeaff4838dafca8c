#include "tray/reopen.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdint>
#include <system_error>

namespace tray::reopen {

namespace {

// A running client that does not answer within this long is taken for gone or hung: the new one
// starts on its own rather than leave the user with nothing.
constexpr int ASK_TIMEOUT_MS = 3000;
// The bus's RequestName flag that refuses a queue, and its answer for a name now held.
constexpr uint DO_NOT_QUEUE = 4;
constexpr uint PRIMARY_OWNER = 1;

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

QString bus_name(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path same = std::filesystem::weakly_canonical(root, ec);
  if (ec) same = root;
  return QStringLiteral("org.orvalis.Desktop.r%1")
      .arg(fnv1a(same.native()), 16, 16, QLatin1Char('0'));
}

Endpoint::Start Endpoint::claim(const std::filesystem::path& root,
                                std::unique_ptr<Endpoint>& endpoint) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Start::Alone;
  const QString name = bus_name(root);

  std::unique_ptr<Endpoint> ours(new Endpoint);
  if (!bus.registerObject(OBJECT_PATH, ours.get(), QDBusConnection::ExportAllSlots))
    return Start::Alone;
  // Asked of the bus itself with a short limit: a bus that does not answer must not hold up the
  // first frame for the toolkit's default of 25 s.
  QDBusMessage request = QDBusMessage::createMethodCall(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName");
  request << name << DO_NOT_QUEUE;
  const QDBusMessage granted = bus.call(request, QDBus::Block, ASK_TIMEOUT_MS);
  if (granted.type() == QDBusMessage::ReplyMessage && !granted.arguments().isEmpty() &&
      granted.arguments().front().toUInt() == PRIMARY_OWNER) {
    endpoint = std::move(ours);
    return Start::First;
  }
  bus.unregisterObject(OBJECT_PATH);

  QDBusMessage ask = QDBusMessage::createMethodCall(name, OBJECT_PATH, INTERFACE, "Reopen");
  const QDBusMessage answer = bus.call(ask, QDBus::Block, ASK_TIMEOUT_MS);
  const bool shown = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
                     answer.arguments().front().toBool();
  return shown ? Start::ShownThere : Start::Alone;
}

bool Endpoint::Reopen() { return show_ ? show_() : true; }

}  // namespace tray::reopen
