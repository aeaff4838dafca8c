/*
 * Checks how the light or dark choice is made from the desktop portal's colour scheme and, where
 * that gives no answer, from the palette. One test runs a table through the pure decision; the
 * others start their own dbus-daemon, so the portal answers never come from the session the tests
 * run in. On that bus one connection plays the portal while another is handed to the Appearance
 * under test, which reads the scheme and then follows change signals. The fake portal must be
 * registered and its thread running before an Appearance is built.
 */
#include "ui/appearance.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

#include "qt_app.h"

namespace theme = vestral_desktop::theme;

namespace {

// Scheme 1 gives dark and 2 gives light against the palette; 0 and an absent value follow it. The
// out-of-range 7 with a dark palette stays dark.
TEST(PlatformAppearance, portal_value_wins_over_the_palette) {
  const struct {
    std::optional<uint32_t> scheme;
    bool palette_light, want;
  } cases[] = {
      {1u, true, false},  {2u, false, true},          {0u, true, true},
      {0u, false, false}, {std::nullopt, true, true}, {std::nullopt, false, false},
      {7u, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(theme::platform_light(c.scheme, c.palette_light), c.want)
        << (c.scheme ? int(*c.scheme) : -1) << " " << c.palette_light;
}

// A private session bus for one test.
struct Bus {
  QProcess daemon;
  QString address;
  Bus() {
    // With --nofork the daemon stays the direct child of this QProcess, so the kill in the
    // destructor reaches it. The address is printed to standard output, where readLine picks it
    // up.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    // A failed start leaves address empty, which the tests assert on before they connect.
    if (!daemon.waitForStarted(5000)) return;
    // Waits in steps of 100 ms, at most 50 of them or about five seconds, and for a whole line, so
    // that half an address is not taken for the full one.
    for (int i = 0; i < 50 && !daemon.canReadLine(); ++i) daemon.waitForReadyRead(100);
    address = QString::fromUtf8(daemon.readLine()).trimmed();
  }
  ~Bus() {
    daemon.kill();
    daemon.waitForFinished(2000);
  }
};

// The portal's settings interface, answering Read with the scheme it holds.
class FakePortal : public QDBusVirtualObject {
 public:
  // Atomic because the test thread sets and reads these while handleMessage runs on the worker
  // thread.
  std::atomic<uint> scheme{1};
  std::atomic<int> reads{0};

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("Read")) return false;
    ++reads;
    // The number is wrapped twice, a variant inside a variant, which is the shape of the portal's
    // Read reply.
    const QVariant inner = QVariant::fromValue(QDBusVariant(scheme.load()));
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
    return true;
  }
};

void emit_change(QDBusConnection& bus, const QString& ns, uint value) {
  QDBusMessage sig = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                QStringLiteral("org.freedesktop.portal.Settings"),
                                                QStringLiteral("SettingChanged"));
  // Here the value is wrapped only once, unlike in the Read reply.
  sig << ns << QStringLiteral("color-scheme") << QVariant::fromValue(QDBusVariant(value));
  bus.send(sig);
}

TEST(PlatformAppearance, reads_the_portal_and_follows_its_changes) {
  kit_test::app();
  Bus bus;
  ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
  QDBusConnection service =
      QDBusConnection::connectToBus(bus.address, QStringLiteral("fake-portal"));
  QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("client"));
  ASSERT_TRUE(service.isConnected());
  // The portal answers from a thread of its own: the client's first read blocks the UI thread.
  QThread worker;
  worker.start();
  auto portal = std::make_unique<FakePortal>();
  portal->moveToThread(&worker);
  ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                            portal.get()));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

  {
    theme::Appearance appearance(client);
    // The read is already counted when the constructor returns, so by default construction waits
    // for the answer.
    EXPECT_EQ(portal->reads.load(), 1);
    EXPECT_EQ(appearance.portal_scheme(), 1u);
    EXPECT_FALSE(appearance.is_light()) << "portal says dark";

    QSignalSpy spy(&appearance, &theme::Appearance::changed);
    emit_change(service, QStringLiteral("org.freedesktop.appearance"), 2);
    ASSERT_TRUE(spy.wait(3000));
    EXPECT_TRUE(appearance.is_light());
    EXPECT_EQ(spy.takeFirst().at(0).toBool(), true);

    // Of these three signals only the last may report a change: the first has a foreign namespace
    // and the second repeats the light value already held.
    emit_change(service, QStringLiteral("org.other.namespace"), 1);
    emit_change(service, QStringLiteral("org.freedesktop.appearance"), 2);
    emit_change(service, QStringLiteral("org.freedesktop.appearance"), 1);
    ASSERT_TRUE(spy.wait(3000));
    EXPECT_FALSE(appearance.is_light());
    // A last change fences the ones before it: by its signal every earlier one was handled.
    emit_change(service, QStringLiteral("org.freedesktop.appearance"), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.isEmpty() && spy.last().at(0).toBool(); }, 3000));
    // takeFirst emptied the spy earlier, so the two entries are the switch to dark and the fencing
    // switch back to light.
    EXPECT_EQ(spy.size(), 2) << "unchanged values and other settings do not signal";
  }

  portal->scheme = 2;
  theme::Appearance light(client);
  EXPECT_TRUE(light.is_light());

  // Read later: the palette's answer until the portal's comes, which then arrives as a change.
  const bool palette_light = theme::platform_palette_light();
  // The opposite of the palette is chosen, so the late answer has to flip the result: a light
  // palette gets scheme 1, dark.
  portal->scheme = palette_light ? 1 : 2;
  const int reads_before = portal->reads.load();
  theme::Appearance later(client, nullptr, theme::Appearance::FirstRead::Later);
  QSignalSpy later_spy(&later, &theme::Appearance::changed);
  EXPECT_EQ(later.portal_scheme(), std::nullopt) << "the construction did not wait for the answer";
  EXPECT_EQ(later.is_light(), palette_light);
  ASSERT_TRUE(later_spy.wait(3000));
  EXPECT_EQ(later.is_light(), !palette_light);
  EXPECT_EQ(later_spy.takeFirst().at(0).toBool(), !palette_light);
  EXPECT_EQ(portal->reads.load(), reads_before + 1);

  // The object leaves the bus before its thread stops, so no further call is sent to a thread that
  // has ended.
  service.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
  worker.quit();
  worker.wait();
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
  QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

TEST(PlatformAppearance, no_portal_falls_back_to_the_palette) {
  kit_test::app();
  Bus bus;
  ASSERT_FALSE(bus.address.isEmpty());
  // Nothing on this bus owns the portal's name, so the read cannot succeed and the scheme stays
  // empty.
  QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("lonely"));
  theme::Appearance appearance(client);
  EXPECT_EQ(appearance.portal_scheme(), std::nullopt);
  EXPECT_EQ(appearance.is_light(), theme::platform_palette_light());
  QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
}

}  // namespace
