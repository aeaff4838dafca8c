// The tray service on a private session bus, seen the way a tray host sees it: a fake
// StatusNotifierWatcher records the item, and the test reads properties and the menu and clicks
// rows over D-Bus.
#include "tray/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTemporaryFile>
#include <QTest>
#include <fstream>
#include <sstream>

#include "fake_host.h"
#include "support/process.h"
#include "texts/i18n.h"
#include "tray/actions.h"
#include "tray/backend.h"
#include "tray/dbus_types.h"
#include "tray/icon.h"
#include "tray/poll.h"

namespace {

using tray::Entry;
using tray::Model;

constexpr auto ITEM_IFACE = "org.kde.StatusNotifierItem";
constexpr auto MENU_IFACE = "com.canonical.dbusmenu";
constexpr auto PROPS = "org.freedesktop.DBus.Properties";

// A dbus-daemon of the test's own, torn down with the fixture. Started through the project's own
// spawn rather than QProcess: under ThreadSanitizer, a QProcess start in this process left the tool
// blind to the main thread's later locks, so the tray's model queue showed races it does not have.
class PrivateBus {
 public:
  // With --fork the command exits once the daemon runs in the background, so output() returns
  // while the bus stays up. The address and the pid arrive on standard output as two lines, in the
  // order read below.
  PrivateBus() {
    dessaro_core::process::Command cmd("dbus-daemon");
    cmd.arg("--session").arg("--fork").arg("--print-address=1").arg("--print-pid=1");
    const auto out = dessaro_core::process::output(cmd);
    // A failed start becomes an empty string, which splits into a single element. The size check
    // then fails, pid_ stays 0 and up() reports false.
    const QStringList lines =
        QString::fromStdString(out ? out->stdout_bytes : std::string()).split('\n');
    if (lines.size() >= 2) {
      address_ = lines[0].trimmed();
      pid_ = lines[1].trimmed().toInt();
    }
    // Backend::build() is given no address, so this variable is how the tray finds the private
    // bus. It has to be set before a test builds a backend.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
  }
  ~PrivateBus() { kill_daemon(); }

  bool up() const { return pid_ > 0 && !address_.isEmpty(); }
  const QString& address() const { return address_; }
  // Clears the pid after signalling, so the destructor does nothing when a test has already
  // stopped the bus itself.
  void kill_daemon() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    pid_ = 0;
  }

 private:
  QString address_;
  pid_t pid_ = 0;
};

// Standard error redirected into a file while it lives.
class StderrCapture {
 public:
  // Redirects the descriptor rather than a C++ stream, so output from the tray thread is caught
  // too, whichever way it is written.
  StderrCapture() {
    file_.open();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_.handle(), STDERR_FILENO);
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // Opens the file anew by name, so reading has its own position and does not disturb the
  // descriptor that is still being written to. Tests can therefore poll the text while the capture
  // is active.
  std::string text() const {
    std::ifstream in(file_.fileName().toStdString());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  int count(const std::string& needle) const {
    const std::string t = text();
    int n = 0;
    // The search resumes one byte after each hit, and the loop ends when find() returns npos. A
    // text that holds the needle twice gives 2.
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  QTemporaryFile file_;
  int saved_ = -1;
};

}  // namespace

// The watcher a desktop's tray host would run.
class FakeWatcher : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  explicit FakeWatcher(QObject* parent, bool with_host)
      : QDBusAbstractAdaptor(parent), host_(with_host) {}
  bool host_registered() const { return host_; }
  int protocol_version() const { return 0; }
  QStringList items() const { return items_; }
  // The flag changes before the signal goes out, so a listener that reads
  // IsStatusNotifierHostRegistered in response already gets the new value.
  void set_host(bool on) {
    host_ = on;
    if (on)
      Q_EMIT StatusNotifierHostRegistered();
    else
      Q_EMIT StatusNotifierHostUnregistered();
  }

 public Q_SLOTS:
  // Appends without looking for duplicates, so the length of the list is the number of
  // registrations received. The tests use the stored string as the bus name of the item.
  void RegisterStatusNotifierItem(const QString& service) { items_.push_back(service); }
  void RegisterStatusNotifierHost(const QString&) {}

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierHostRegistered();
  void StatusNotifierHostUnregistered();

 private:
  bool host_;
  QStringList items_;
};

// Counts the change signals a host receives.
class SignalCounter : public QObject {
  Q_OBJECT
 public:
  // Fed by both NewTitle and NewToolTip, so a single change of tooltip text raises it by two.
  int item_changes = 0;
  int layouts = 0;
  // The revision carried by the latest LayoutUpdated signal, which can differ for a moment from
  // the one a layout read returns.
  uint last_revision = 0;
 public Q_SLOTS:
  void item_changed() { ++item_changes; }
  void layout_updated(uint revision, int) {
    ++layouts;
    last_revision = revision;
  }
};

namespace {

// The watcher on a connection of its own, as another process would hold it.
class WatcherProcess {
 public:
  // QDBusConnection keeps connections by name, so the serial number gives each instance a
  // connection of its own. name_ is declared before conn_ because its value is needed to open the
  // connection.
  WatcherProcess(const QString& address, bool with_host)
      : name_(QStringLiteral("fake-watcher-%1").arg(++serial_)),
        conn_(QDBusConnection::connectToBus(address, name_)) {
    // The adaptor attaches itself to obj_ as its child, so obj_ deletes it. It has to exist before
    // registerObject() exports the adaptors of that object.
    adaptor_ = new FakeWatcher(&obj_, with_host);
    conn_.registerObject("/StatusNotifierWatcher", &obj_, QDBusConnection::ExportAdaptors);
    // The well-known name is claimed last, so anyone who sees it appear finds the object already
    // in place.
    registered_ = conn_.registerService("org.kde.StatusNotifierWatcher");
  }
  ~WatcherProcess() {
    // The name goes first here, so the tray learns that the watcher has left before its object
    // disappears.
    conn_.unregisterService("org.kde.StatusNotifierWatcher");
    conn_.unregisterObject("/StatusNotifierWatcher");
    QDBusConnection::disconnectFromBus(name_);
  }
  bool registered() const { return registered_; }
  FakeWatcher& watcher() { return *adaptor_; }

 private:
  static inline int serial_ = 0;
  QString name_;
  QDBusConnection conn_;
  QObject obj_;
  FakeWatcher* adaptor_ = nullptr;
  bool registered_ = false;
};

// One row of each kind: an info row that reports no id, a label with an underscore to escape, a
// separator, a submenu with an enabled and a disabled child, and a plain item. The tooltip is a
// parameter because it also becomes the item's title.
Model sample_model(const std::string& tooltip = "Tip_1") {
  Model m;
  m.entries.push_back(tray::info("status", false));
  m.entries.push_back(tray::item("free", "Free_memory", true));
  m.entries.push_back(Entry::separator());
  m.entries.push_back(Entry::submenu(
      "Sub", true, {tray::item("cap:0", "A", true), tray::item("cap:1", "B", false)}));
  m.entries.push_back(tray::item("quit", "Quit", true));
  m.tooltip = tooltip;
  return m;
}

// The host's side of the conversation.
class HostView {
 public:
  // Uses a separate connection like a real tray host, so requests travel through the daemon
  // instead of staying inside the tray's own connection.
  explicit HostView(const QString& address)
      : name_(QStringLiteral("fake-host-%1").arg(++serial_)),
        conn_(QDBusConnection::connectToBus(address, name_)) {}
  ~HostView() { QDBusConnection::disconnectFromBus(name_); }

  QDBusConnection& conn() { return conn_; }

  // Returns an invalid QVariant on an error reply or a timeout, which then converts to an empty
  // string, 0 or false. The call blocks this thread without running its event loop, so it relies
  // on the tray answering from its own thread.
  QVariant prop(const QString& service, const char* path, const char* iface, const char* name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, PROPS, "Get");
    get << QString(iface) << QString(name);
    const QDBusMessage reply = conn_.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }

  // Asks for the whole tree: parent 0 is the root, depth -1 means no limit, and the empty list
  // selects all properties. On failure the result is a default Layout and `revision` is left
  // untouched.
  tray::dbus::Layout layout(const QString& service, uint* revision = nullptr) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, tray::linux::MENU_PATH, MENU_IFACE, "GetLayout");
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = conn_.call(call, QDBus::Block, 5000);
    tray::dbus::Layout l;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return l;
    if (revision != nullptr) *revision = reply.arguments()[0].toUInt();
    reply.arguments()[1].value<QDBusArgument>() >> l;
    return l;
  }

  // Returns whether the service answered with a normal reply instead of an error. It says nothing
  // about whether the click was reported, which only the click queue shows.
  bool click(const QString& service, int id, const QString& event = "clicked") {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, tray::linux::MENU_PATH, MENU_IFACE, "Event");
    call << id << event << QVariant::fromValue(QDBusVariant(QString())) << 0u;
    return conn_.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
  }

 private:
  static inline int serial_ = 0;
  QString name_;
  QDBusConnection conn_;
};

// Runs the event loop while waiting. FakeWatcher and SignalCounter live on this thread, so
// registrations and signals reach them only while such a wait is running.
bool wait_for(const std::function<bool()>& cond, int ms = 5000) {
  return QTest::qWaitFor(cond, ms);
}

class TrayService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The custom D-Bus types must be known to Qt before the tests exchange pixmaps, tooltips and
    // layouts. The bus itself is already up by now, because members are constructed before SetUp()
    // runs.
    tray::dbus::register_types();
    ASSERT_TRUE(bus.up()) << "dbus-daemon did not start";
  }
  PrivateBus bus;
};

std::vector<std::uint8_t> test_alpha() {
  // 1024 is 32 * 32, one alpha byte per pixel. The values climb from 0 to 255 and start over, so
  // row 1 begins at 32 and row 8 at 0 again. Shifted or missing bytes would therefore show in the
  // comparison.
  std::vector<std::uint8_t> mask(1024);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(i % 256);
  return mask;
}

std::vector<tray::icon::Mask> test_mask() { return {tray::icon::Mask{32, test_alpha()}}; }

TEST_F(TrayService, item_answers_its_properties_over_the_bus) {
  StderrCapture err;
  WatcherProcess watcher(bus.address(), true);
  ASSERT_TRUE(watcher.registered());
  // The capture and the watcher exist before this point, so no early message is lost and the item
  // can register at once.
  auto backend = tray::linux::Backend::build(sample_model(), test_mask());
  ASSERT_TRUE(backend.has_value());
  ASSERT_TRUE(wait_for([&] { return !watcher.watcher().items().isEmpty(); }));
  const QString item = watcher.watcher().items().front();
  ASSERT_TRUE(item.startsWith("org.kde.StatusNotifierItem-")) << item.toStdString();
  ASSERT_TRUE(wait_for([] { return tray::host_present(); }));

  HostView host(bus.address());
  const auto p = [&](const char* name) {
    return host.prop(item, tray::linux::ITEM_PATH, ITEM_IFACE, name);
  };
  EXPECT_EQ(p("Id").toString(), "orvalis");
  EXPECT_EQ(p("Title").toString(), "Tip_1");
  EXPECT_EQ(p("Category").toString(), "ApplicationStatus");
  EXPECT_EQ(p("Status").toString(), "Active");
  EXPECT_EQ(p("IconName").toString(), "");
  EXPECT_EQ(p("ItemIsMenu").toBool(), true);
  EXPECT_EQ(p("WindowId").toInt(), 0);
  EXPECT_EQ(p("Menu").value<QDBusObjectPath>().path(), tray::linux::MENU_PATH);

  QList<tray::dbus::Pixmap> pixmaps;
  p("IconPixmap").value<QDBusArgument>() >> pixmaps;
  ASSERT_EQ(pixmaps.size(), 1);
  EXPECT_EQ(pixmaps[0].width, 32);
  EXPECT_EQ(pixmaps[0].height, 32);
  // The expected bytes come from the project's own converter, so this checks that the picture
  // survives the trip over the bus. The next test looks at the bytes themselves.
  const auto argb = tray::icon::argb_from_mask(test_alpha());
  EXPECT_EQ(pixmaps[0].data, QByteArray(reinterpret_cast<const char*>(argb.data()),
                                        static_cast<qsizetype>(argb.size())));

  tray::dbus::ToolTip tip;
  p("ToolTip").value<QDBusArgument>() >> tip;
  EXPECT_EQ(tip.title, "Tip_1");
  EXPECT_EQ(tip.icon_name, "");
  EXPECT_TRUE(tip.images.isEmpty());
  EXPECT_EQ(tip.description, "");

  EXPECT_EQ(host.prop(item, tray::linux::MENU_PATH, MENU_IFACE, "Version").toUInt(), 3u);
  // With a watcher and a host both present from the start, none of the tray's notices may appear.
  EXPECT_EQ(err.count("系统托盘"), 0) << err.text();
}

// A panel picks the picture of the size it draws (HiDPI panels 44, 64 or more pixels): the item
// offers the icon at every size it asks for, each drawn from the template at that size, its
// edges as sharp as the size allows rather than a small picture blown up.
TEST_F(TrayService, the_icon_is_offered_at_every_panel_size_each_drawn_at_its_size) {
  WatcherProcess watcher(bus.address(), true);
  ASSERT_TRUE(watcher.registered());
  auto backend = tray::linux::Backend::build(sample_model(), tray::icon::icon_masks());
  ASSERT_TRUE(backend.has_value());
  ASSERT_TRUE(wait_for([&] { return !watcher.watcher().items().isEmpty(); }));
  const QString item = watcher.watcher().items().front();
  HostView host(bus.address());
  QList<tray::dbus::Pixmap> pixmaps;
  host.prop(item, tray::linux::ITEM_PATH, ITEM_IFACE, "IconPixmap").value<QDBusArgument>() >>
      pixmaps;

  std::vector<int> sizes;
  for (const auto& p : pixmaps) sizes.push_back(p.width);
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64, 128, 256}));
  for (const auto& p : pixmaps) {
    SCOPED_TRACE("size " + std::to_string(p.width));
    ASSERT_EQ(p.height, p.width);
    ASSERT_EQ(p.data.size(), qsizetype(p.width) * p.height * 4);
    // Pixels are four bytes each, row by row, with alpha first. In a picture 16 wide, pixel (3, 2)
    // starts at byte (2 * 16 + 3) * 4 = 140.
    const auto alpha = [&](int x, int y) {
      return static_cast<std::uint8_t>(p.data[(qsizetype(y) * p.width + x) * 4]);
    };
    // Each pixel must carry the same three colour bytes, transparent ones included, so that only
    // alpha shapes the icon.
    for (qsizetype i = 0; i < p.data.size(); i += 4) {
      ASSERT_EQ(static_cast<std::uint8_t>(p.data[i + 1]), 0x45);
      ASSERT_EQ(static_cast<std::uint8_t>(p.data[i + 2]), 0x69);
      ASSERT_EQ(static_cast<std::uint8_t>(p.data[i + 3]), 0xB8);
    }
    // Across the drop's left side, halfway down, transparent turns opaque within two pixels at
    // every size: the 32-pixel picture scaled up would take more, the more it is enlarged.
    const int y = p.width / 2;
    // Skips the nearly clear pixels (alpha up to 8), then counts those below 247 as partial. A row
    // of 0, 0, 120, 255 stops at x = 3 with partial = 1. Both loops stop at the middle, so a row
    // without an opaque pixel fails the x check below.
    int x = 0;
    while (x < p.width / 2 && alpha(x, y) <= 8) ++x;
    int partial = 0;
    while (x < p.width / 2 && alpha(x, y) < 247) ++partial, ++x;
    EXPECT_LT(x, p.width / 2) << "the row reaches the opaque drop";
    EXPECT_LE(partial, 2);
    // Redraws the icon at exactly this size for comparison, so a picture scaled from another size
    // would not match.
    const auto drawn = tray::icon::argb_from_mask(tray::icon::icon_mask(p.width));
    EXPECT_EQ(p.data, QByteArray(reinterpret_cast<const char*>(drawn.data()),
                                 static_cast<qsizetype>(drawn.size())));
  }
}

// Labels and flags of a layout row, for comparing against expectations.
std::string describe(const tray::dbus::Layout& l) {
  const QVariantMap& p = l.properties;
  std::string s;
  // Separators carry no label worth comparing, so they return before the flags are looked at.
  if (p.value("type").toString() == "separator") return "---";
  s = p.value("label").toString().toStdString();
  // A missing "enabled" property reads as false here, so a row that leaves it out is also shown as
  // "(off)".
  if (!p.value("enabled").toBool()) s += " (off)";
  if (p.value("children-display").toString() == "submenu") {
    s += " [";
    // Recurses into submenus and ends each child with "; ", the last one too, which gives "Sub [A;
    // B (off); ]" for the sample model.
    for (const auto& c : l.children) s += describe(c) + "; ";
    s += "]";
  }
  return s;
}

// Describes the children only. The root merely holds the rows and has no text of its own.
std::vector<std::string> rows(const tray::dbus::Layout& root) {
  std::vector<std::string> out;
  for (const auto& c : root.children) out.push_back(describe(c));
  return out;
}

TEST_F(TrayService, menu_layout_follows_the_model_and_escapes_underscores) {
  WatcherProcess watcher(bus.address(), true);
  auto backend = tray::linux::Backend::build(sample_model(), test_mask());
  ASSERT_TRUE(backend.has_value());
  ASSERT_TRUE(wait_for([&] { return !watcher.watcher().items().isEmpty(); }));
  const QString item = watcher.watcher().items().front();
  HostView host(bus.address());

  uint rev1 = 0;
  const tray::dbus::Layout first = host.layout(item, &rev1);
  EXPECT_EQ(first.id, 0);
  EXPECT_EQ(rows(first), (std::vector<std::string>{"status (off)", "Free__memory", "---",
                                                   "Sub [A; B (off); ]", "Quit"}));
  for (const auto& c : first.children) EXPECT_TRUE(c.properties.value("visible").toBool());

  // Connected before the new model is sent, so its signals cannot be missed.
  SignalCounter seen;
  for (const char* sig : {"NewTitle", "NewToolTip"})
    host.conn().connect(item, tray::linux::ITEM_PATH, ITEM_IFACE, sig, &seen, SLOT(item_changed()));
  host.conn().connect(item, tray::linux::MENU_PATH, MENU_IFACE, "LayoutUpdated", &seen,
                      SLOT(layout_updated(uint, int)));

  // Changes the tooltip and one row together: the tooltip should cause one NewTitle and one
  // NewToolTip, the row a single LayoutUpdated.
  Model next = sample_model("Tip_2");
  next.entries[1] = tray::item("free", "Free · 1.5 GB", false);
  ASSERT_TRUE(backend->model_tx.send(next));
  ASSERT_TRUE(wait_for([&] {
    return host.prop(item, tray::linux::ITEM_PATH, ITEM_IFACE, "Title").toString() == "Tip_2";
  }));
  // A layout read may already show the new rows while it still carries the revision before
  // them (the signal that raises it follows): the revisions compared are the signals' own.
  ASSERT_TRUE(wait_for([&] { return rows(host.layout(item))[1] == "Free · 1.5 GB (off)"; }));
  ASSERT_TRUE(wait_for([&] { return seen.item_changes == 2 && seen.layouts == 1; }))
      << seen.item_changes << " item signals, " << seen.layouts << " layout signals";
  const uint rev2 = seen.last_revision;
  EXPECT_GT(rev2, rev1);

  // The same model again changes nothing the host sees: no further signals. Once the service has
  // compared it, a model with one new label follows; its layout signal comes after any signal
  // the repeat sent.
  const auto compared = tray::linux::republished();
  // The counter was read before this send, so any later value proves that the service has been
  // through the model, even though nothing visible came of it.
  ASSERT_TRUE(backend->model_tx.send(next));
  ASSERT_TRUE(wait_for([&] { return tray::linux::republished() > compared; }));
  // Keeps the tooltip of `next` and changes only a label, so it adds a layout signal but no item
  // signals.
  Model fence = next;
  fence.entries[1] = tray::item("free", "Free · 2 GB", false);
  ASSERT_TRUE(backend->model_tx.send(fence));
  // Done once the host reads the fence's rows under a newer revision and has had that
  // revision's signal.
  ASSERT_TRUE(wait_for([&] {
    // The rows and this revision come from the same reply, so they describe one state of the menu.
    // Requiring last_revision to equal it means the signal has arrived too.
    uint rev = 0;
    const bool fenced = rows(host.layout(item, &rev))[1] == "Free · 2 GB (off)";
    return fenced && rev > rev2 && seen.last_revision == rev;
  }));
  EXPECT_EQ(seen.item_changes, 2);
  // One signal belongs to `next` and one to the fence, so a third could only come from the
  // repeated model.
  EXPECT_EQ(seen.layouts, 2) << "the repeat sent a layout signal of its own";
}

TEST_F(TrayService, clicking_a_row_reports_its_id_and_rows_without_one_report_nothing) {
  WatcherProcess watcher(bus.address(), true);
  auto backend = tray::linux::Backend::build(sample_model(), test_mask());
  ASSERT_TRUE(backend.has_value());
  ASSERT_TRUE(wait_for([&] { return !watcher.watcher().items().isEmpty(); }));
  const QString item = watcher.watcher().items().front();
  HostView host(bus.address());

  const tray::dbus::Layout l = host.layout(item);
  ASSERT_EQ(l.children.size(), 5u);
  // Numeric ids are read from the layout instead of being assumed, since the service assigns them
  // and only the strings in the model are fixed.
  const int status = l.children[0].id;
  const int free = l.children[1].id;
  const int cap1 = l.children[3].children[1].id;  // disabled rows still report their id
  const int quit = l.children[4].id;

  EXPECT_TRUE(host.click(item, status));
  // Any event other than "clicked" is accepted with a normal reply but must not put an id in the
  // queue.
  EXPECT_TRUE(host.click(item, free, "hovered"));
  EXPECT_TRUE(host.click(item, quit));
  EXPECT_TRUE(host.click(item, cap1));
  EXPECT_TRUE(host.click(item, free));
  // An id that is not in the menu gets an error reply, unlike the status row, which exists and
  // simply reports nothing.
  EXPECT_FALSE(host.click(item, 999));

  std::vector<std::string> got;
  ASSERT_TRUE(wait_for([&] {
    while (auto id = backend->click_rx.try_recv()) got.push_back(*id);
    // Waiting for at least three, not exactly three, lets a surplus id through to the comparison
    // below, where it fails the test.
    return got.size() >= 3;
  }));
  // Each click's reply came after the service queued what it reports: all of it is queued now.
  while (auto id = backend->click_rx.try_recv()) got.push_back(*id);
  // The order is that of the clicks, not of the rows in the menu, so the queue must preserve it.
  EXPECT_EQ(got, (std::vector<std::string>{"quit", "cap:1", "free"}));
}

TEST_F(TrayService, without_a_watcher_it_says_so_once_and_registers_when_one_appears) {
  StderrCapture err;
  auto backend = tray::linux::Backend::build(sample_model(), test_mask());
  ASSERT_TRUE(backend.has_value());
  // Only the fixed start of the notice. The reason that follows the colon depends on the failure
  // and is left out of the match.
  const std::string offline = "系统托盘宿主暂不可用，出现后自动显示: ";
  ASSERT_TRUE(wait_for([&] { return err.count(offline) == 1; })) << err.text();
  EXPECT_FALSE(tray::host_present());

  // The backend has been running for a while by now, so it has to notice the new bus name by
  // itself and register then.
  WatcherProcess watcher(bus.address(), true);
  ASSERT_TRUE(watcher.registered());
  ASSERT_TRUE(wait_for([&] { return watcher.watcher().items().size() == 1; }));
  ASSERT_TRUE(wait_for([] { return tray::host_present(); }));
  EXPECT_EQ(err.count(offline), 1) << err.text();
  // This is the notice for a tray that is given up for the session. A watcher that is merely
  // absent must not trigger it.
  EXPECT_EQ(err.count("系统托盘不可用"), 0) << err.text();
}

TEST_F(TrayService, watcher_without_host_is_reported_and_host_present_follows_the_host) {
  StderrCapture err;
  WatcherProcess watcher(bus.address(), false);
  auto backend = tray::linux::Backend::build(sample_model(), test_mask());
  ASSERT_TRUE(backend.has_value());
  const std::string offline = "系统托盘宿主暂不可用，出现后自动显示: ";
  ASSERT_TRUE(wait_for([&] { return err.count(offline) == 1; })) << err.text();
  // The item registers with the watcher even though no host is there yet, so registration alone
  // does not make host_present() true.
  EXPECT_EQ(watcher.watcher().items().size(), 1);
  EXPECT_FALSE(tray::host_present());

  watcher.watcher().set_host(true);
  ASSERT_TRUE(wait_for([] { return tray::host_present(); }));

  watcher.watcher().set_host(false);
  ASSERT_TRUE(wait_for([] { return !tray::host_present(); }));
  // The notice is given once for each time the host is missing: the first at startup, the second
  // after this loss.
  ASSERT_TRUE(wait_for([&] { return err.count(offline) == 2; })) << err.text();
}

TEST_F(TrayService, watcher_leaving_and_coming_back_registers_the_item_again) {
  StderrCapture err;
  // Held by pointer so that the test can destroy it halfway through, which releases the watcher's
  // bus name while the backend keeps running.
  auto first = std::make_unique<WatcherProcess>(bus.address(), true);
  auto backend = tray::linux::Backend::build(sample_model(), test_mask());
  ASSERT_TRUE(backend.has_value());
  ASSERT_TRUE(wait_for([] { return tray::host_present(); }));
  first.reset();
  ASSERT_TRUE(wait_for([] { return !tray::host_present(); }));
  ASSERT_TRUE(wait_for([&] { return err.count("系统托盘宿主暂不可用") == 1; })) << err.text();

  WatcherProcess second(bus.address(), true);
  // The second watcher starts with an empty list, so its one entry must come from a fresh
  // registration.
  ASSERT_TRUE(wait_for([&] { return second.watcher().items().size() == 1; }));
  ASSERT_TRUE(wait_for([] { return tray::host_present(); }));
}

TEST_F(TrayService, no_session_bus_says_the_tray_is_unavailable_and_models_are_refused) {
  StderrCapture err;
  // Replaces the address set by the fixture and must come before build(), which starts the
  // connection attempt.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvalis-test-bus");
  auto backend = tray::linux::Backend::build(sample_model(), test_mask());
  // Building succeeds even without a bus. The failure shows up later on the tray thread, as a
  // notice and then as refused sends.
  ASSERT_TRUE(backend.has_value());
  ASSERT_TRUE(wait_for([&] { return err.count("系统托盘不可用，跳过（主窗口照常）: ") == 1; }))
      << err.text();
  // The tray thread has ended: sends fail from now on, and no click ever arrives.
  ASSERT_TRUE(wait_for([&] { return !backend->model_tx.send(sample_model()); }));
  EXPECT_FALSE(backend->click_rx.try_recv().has_value());
}

TEST_F(TrayService, losing_the_bus_says_the_service_exited_at_the_next_update) {
  StderrCapture err;
  WatcherProcess watcher(bus.address(), true);
  auto backend = tray::linux::Backend::build(sample_model(), test_mask());
  ASSERT_TRUE(backend.has_value());
  ASSERT_TRUE(wait_for([&] { return !watcher.watcher().items().isEmpty(); }));

  bus.kill_daemon();
  const std::string lost = "系统托盘服务已退出（D-Bus 连接断开？），本次会话不再显示托盘\n";
  // The loss is reported when a model is applied, not when the connection drops, so the test keeps
  // sending until the notice appears.
  ASSERT_TRUE(wait_for([&] {
    backend->model_tx.send(sample_model("after"));
    return err.count(lost) == 1;
  })) << err.text();
  ASSERT_TRUE(wait_for([&] { return !backend->model_tx.send(sample_model()); }));
  // Several models may have been sent after the bus died, yet the notice must still stand there
  // once.
  EXPECT_EQ(err.count(lost), 1);
}

TEST_F(TrayService, setup_shows_the_first_menu_then_follows_the_state_and_clicks_reach_the_host) {
  tray::QUITTING = false;
  WatcherProcess watcher(bus.address(), true);
  tray_test::FakeHost host;
  // Each title gets its index, so a wrong order or a skipped entry in the submenu would show up in
  // the label checked below.
  for (size_t i = 0; i < 4; ++i) host.snap.caps[i].title = "Cap" + std::to_string(i);
  tray::Running running = tray::setup(host);
  ASSERT_TRUE(running.loop->has_tray());
  ASSERT_TRUE(wait_for([&] { return !watcher.watcher().items().isEmpty(); }));
  const QString item = watcher.watcher().items().front();
  HostView view(bus.address());

  const auto label = [](const tray::dbus::Layout& l) {
    return l.properties.value("label").toString().toStdString();
  };
  tray::dbus::Layout first = view.layout(item);
  ASSERT_EQ(first.children.size(), 9u);
  // The first menu is up before any snapshot was taken. The loop refreshes on the 7th tick, about
  // 7 * 150 = 1050 ms after it starts, so until then the row says it is connecting.
  EXPECT_EQ(label(first.children[0]), tray::linux::escape(i18n::tr("tray.connecting")));
  EXPECT_FALSE(first.children[1].properties.value("enabled").toBool());
  EXPECT_EQ(label(first.children[4].children[2]), "Cap2");

  // The first refresh (7th tick) replaces the connecting line with the engine's state.
  ASSERT_TRUE(wait_for(
      [&] {
        // The label travels escaped, so the translated text must go through the same escape()
        // before the two are compared.
        return label(view.layout(item).children[0]) == tray::linux::escape(i18n::tr("tray.idle"));
      },
      8000));

  ASSERT_TRUE(view.click(item, first.children[5].id));  // "open"
  ASSERT_TRUE(wait_for([&] {
    // The click crosses the tray thread and is dispatched on a later tick. By then the host may
    // also have recorded snapshots and polls, so "show" is searched for instead of expected alone.
    const auto calls = host.calls();
    return std::find(calls.begin(), calls.end(), "show") != calls.end();
  }));
}

// The update row that only says an update operation runs is dimmed for the tray host, and takes
// clicks again once the operation is over.
TEST_F(TrayService, the_update_row_is_disabled_over_the_bus_while_an_update_runs) {
  tray::QUITTING = false;
  WatcherProcess watcher(bus.address(), true);
  tray_test::FakeHost host;
  host.snap.update = tray::UpdatePhase::Busy;
  tray::Running running = tray::setup(host);
  ASSERT_TRUE(running.loop->has_tray());
  ASSERT_TRUE(wait_for([&] { return !watcher.watcher().items().isEmpty(); }));
  const QString item = watcher.watcher().items().front();
  HostView view(bus.address());
  // Gives nothing unless the menu has its nine rows, so a failed read (an empty layout) counts as
  // not ready and the callers keep waiting instead of indexing past the end.
  const auto update_row = [&]() -> std::optional<QVariantMap> {
    const tray::dbus::Layout l = view.layout(item);
    if (l.children.size() != 9) return std::nullopt;
    return l.children[7].properties;
  };
  const std::string working = tray::linux::escape(i18n::tr("settings.update.working"));
  ASSERT_TRUE(wait_for(
      [&] {
        const auto row = update_row();
        return row && row->value("label").toString().toStdString() == working;
      },
      8000));
  const auto busy = update_row();
  ASSERT_TRUE(busy);
  // Checked before the value, because a missing property also reads as false through toBool(),
  // while a tray host takes a missing "enabled" as true.
  ASSERT_TRUE(busy->contains("enabled")) << "the host would show the row as enabled";
  EXPECT_FALSE(busy->value("enabled").toBool());

  // The loop takes its snapshots on this thread's event loop, so the state can be changed directly
  // between waits and the next refresh picks it up.
  host.snap.update = tray::UpdatePhase::Idle;
  const std::string check = tray::linux::escape(i18n::tr("tray.update"));
  ASSERT_TRUE(wait_for(
      [&] {
        const auto row = update_row();
        return row && row->value("label").toString().toStdString() == check;
      },
      8000));
  EXPECT_TRUE(update_row()->value("enabled").toBool());
}

TEST_F(TrayService, setup_without_a_session_bus_says_why_and_the_loop_runs_on) {
  StderrCapture err;
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvalis-test-bus");
  tray_test::FakeHost host;
  tray::Running running = tray::setup(host);
  ASSERT_TRUE(wait_for([&] { return err.count("系统托盘不可用，跳过（主窗口照常）: ") == 1; }))
      << err.text();
  // Counted from after the failure notice, so two more ticks prove that the loop goes on without a
  // tray and did not merely start.
  const std::uint32_t before = running.loop->ticks();
  ASSERT_TRUE(wait_for([&] { return running.loop->ticks() >= before + 2; }));
  EXPECT_FALSE(tray::host_present());
}

}  // namespace

#include "service_test.moc"

namespace service_test {}  // namespace service_test
