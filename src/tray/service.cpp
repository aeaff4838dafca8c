/*
 * Publishes the tray icon and its menu on the session bus from a thread of its own. Service::start
 * hands the Tray to a ServiceThread, which connects, exports the objects through Core, reports the
 * outcome through a promise and then runs an event loop. Service::update replaces the shared model
 * under the lock and queues a republish on that thread, where Core signals what changed; the host
 * then reads the new state through the two adaptors. Clicks go the other way, from the menu
 * adaptor into the tray's click queue. Core also registers the item again whenever the watcher
 * returns to the bus.
 */
#include "tray/service.h"

#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QThread>
#include <atomic>
#include <future>
#include <mutex>

#include "support/fd_io.h"
#include "tray/dbus_types.h"

// Compilers in GNU mode predefine `linux` as a macro, which would swallow the namespace name.
#ifdef linux
#undef linux
#endif

namespace tray::linux {

namespace {

// Written on the service thread and read from outside it through host_present. It stays false
// until the watcher has confirmed a registered host.
std::atomic<bool> HOST_PRESENT{false};
// Counts the runs of republish, including those that found nothing to signal.
std::atomic<std::uint64_t> REPUBLISHED{0};
// The process id alone would not tell two services of one process apart, so each start takes the
// next number for its connection name and bus name.
std::atomic<int> SERIAL{0};

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* PROPS = "org.freedesktop.DBus.Properties";
constexpr std::string_view OFFLINE_LINE = "系统托盘宿主暂不可用，出现后自动显示: ";

}  // namespace

void say(std::string line) {
  line += '\n';
  (void)dessaro_core::fd_io::write_all(STDERR_FILENO, line);  // a closed stderr has no reader
}

namespace {

// The length is passed along because a string_view need not end in a null byte.
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Menu rows are numbered in pre-order from 1 (0 is the root), recomputed from the model on each
// request: the layout's shape is fixed, so a row keeps its number across model updates.
struct Row {
  // Points into the model that was numbered, so a row may be used only while the shared lock is
  // held and the model is not replaced.
  const Entry* entry = nullptr;  // null for the root
  std::vector<int> children;
};

void number_into(const std::vector<Entry>& entries, int parent, std::vector<Row>& rows) {
  for (const Entry& e : entries) {
    // A row's id is its index in `rows`, and it is added before its children, which gives the
    // pre-order. With the full layout the capabilities submenu is 5, its rows are 6 to 10, "open"
    // is 11 and "quit" is 14.
    const int id = static_cast<int>(rows.size());
    rows.push_back({&e, {}});
    // The parent is looked up by index each time, since push_back may move the rows and would
    // leave a reference dangling.
    rows[static_cast<size_t>(parent)].children.push_back(id);
    if (e.kind == Entry::Kind::Submenu) number_into(e.children, id, rows);
  }
}

std::vector<Row> number(const Model& m) {
  std::vector<Row> rows{Row{}};
  number_into(m.entries, 0, rows);
  return rows;
}

QVariantMap properties_of(const Entry* e) {
  QVariantMap p;
  if (e == nullptr) {
    p.insert("children-display", QStringLiteral("submenu"));
    return p;
  }
  switch (e->kind) {
    case Entry::Kind::Separator:
      p.insert("type", QStringLiteral("separator"));
      p.insert("visible", true);
      break;
    case Entry::Kind::Submenu:
      p.insert("children-display", QStringLiteral("submenu"));
      [[fallthrough]];
    case Entry::Kind::Item:
      p.insert("label", q(escape(e->label)));
      p.insert("enabled", e->enabled);
      p.insert("visible", true);
      break;
  }
  return p;
}

QVariantMap filtered(QVariantMap p, const QStringList& names) {
  // An empty list of names asks for all properties. Names the row does not have are left out
  // without an error.
  if (names.isEmpty()) return p;
  QVariantMap out;
  for (const QString& n : names)
    if (p.contains(n)) out.insert(n, p.value(n));
  return out;
}

// The caller has checked `id` and holds the shared lock. A depth of 0 gives the row alone, 1 adds
// its direct children, and a negative depth stays -1 all the way down and gives the whole subtree.
dbus::Layout layout_of(const std::vector<Row>& rows, int id, int depth, const QStringList& names) {
  dbus::Layout l;
  l.id = id;
  l.properties = filtered(properties_of(rows[static_cast<size_t>(id)].entry), names);
  if (depth == 0) return l;
  for (const int child : rows[static_cast<size_t>(id)].children)
    l.children.push_back(layout_of(rows, child, depth < 0 ? -1 : depth - 1, names));
  return l;
}

}  // namespace

// In dbusmenu labels a single underscore marks the access key and a doubled one shows as an
// underscore, so "my_model" has to go out as "my__model" to be displayed unchanged.
std::string escape(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (const char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

bool host_present() { return HOST_PRESENT.load(); }

std::uint64_t republished() { return REPUBLISHED.load(); }

// What both threads share: the item, behind its lock.
struct Shared {
  // Guards `tray` as a whole: update replaces the model from outside the service thread while the
  // adaptors read it on that thread.
  std::mutex mu;
  Tray tray;
};

class Core;

// The Qt properties, slots and signals declared here are what QtDBus exports as the
// StatusNotifierItem interface, so their names and types are the protocol and cannot be renamed
// freely.
class ItemAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ window_id)
  Q_PROPERTY(QString IconName READ empty_text)
  Q_PROPERTY(QString IconThemePath READ empty_text)
  Q_PROPERTY(QList<tray::dbus::Pixmap> IconPixmap READ icon_pixmap)
  Q_PROPERTY(QString OverlayIconName READ empty_text)
  Q_PROPERTY(QList<tray::dbus::Pixmap> OverlayIconPixmap READ no_pixmaps)
  Q_PROPERTY(QString AttentionIconName READ empty_text)
  Q_PROPERTY(QList<tray::dbus::Pixmap> AttentionIconPixmap READ no_pixmaps)
  Q_PROPERTY(QString AttentionMovieName READ empty_text)
  Q_PROPERTY(tray::dbus::ToolTip ToolTip READ tool_tip)
  Q_PROPERTY(bool ItemIsMenu READ item_is_menu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)

 public:
  ItemAdaptor(QObject* parent, std::shared_ptr<Shared> shared)
      : QDBusAbstractAdaptor(parent), shared_(std::move(shared)) {}

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return q(ITEM_ID); }
  QString title() const {
    std::lock_guard lock(shared_->mu);
    return q(shared_->tray.model.tooltip);
  }
  QString status() const { return QStringLiteral("Active"); }
  int window_id() const { return 0; }
  QString empty_text() const { return {}; }
  QList<dbus::Pixmap> icon_pixmap() const {
    std::lock_guard lock(shared_->mu);
    QList<dbus::Pixmap> out;
    // QByteArray copies the bytes, so the reply no longer depends on the icons once the lock is
    // released.
    for (const IconImage& icon : shared_->tray.icons)
      out.push_back(dbus::Pixmap{icon.width, icon.height,
                                 QByteArray(reinterpret_cast<const char*>(icon.argb.data()),
                                            static_cast<qsizetype>(icon.argb.size()))});
    return out;
  }
  QList<dbus::Pixmap> no_pixmaps() const { return {}; }
  // title() takes the lock itself. Locking here as well would deadlock, because std::mutex is not
  // recursive.
  dbus::ToolTip tool_tip() const { return dbus::ToolTip{{}, {}, title(), {}}; }
  // Tells the host to open the menu on a click rather than call Activate, which does nothing here.
  bool item_is_menu() const { return true; }
  QDBusObjectPath menu() const { return QDBusObjectPath(MENU_PATH); }

 public Q_SLOTS:
  // The menu is the item's only interaction; clicks on the icon itself do nothing.
  void Activate(int, int) {}
  void SecondaryActivate(int, int) {}
  void ContextMenu(int, int) {}
  void Scroll(int, const QString&) {}

 Q_SIGNALS:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  std::shared_ptr<Shared> shared_;
};

// The menu's exported object. QtDBus attaches the call context to the object an adaptor belongs
// to, not to the adaptor, so error replies go out through here.
class MenuObject : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  // Works only while a D-Bus call is being served. Once the error has gone out, QtDBus does not
  // send the value the slot returns, so callers may return anything after it.
  void fail(const QString& why) const { sendErrorReply(QDBusError::InvalidArgs, why); }
};

class MenuAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ text_direction)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ icon_theme_path)

 public:
  MenuAdaptor(MenuObject* parent, std::shared_ptr<Shared> shared)
      : QDBusAbstractAdaptor(parent), object_(parent), shared_(std::move(shared)) {}

  uint version() const { return 3; }
  QString text_direction() const { return QStringLiteral("ltr"); }
  QString status() const { return QStringLiteral("normal"); }
  QStringList icon_theme_path() const { return {}; }

  // GetLayout hands this out with the layout, and republish raises it before announcing a changed
  // menu, so a host can tell whether its copy is outdated.
  uint revision = 1;  // service thread only

 public Q_SLOTS:
  // QtDBus sends the return value first and then the non-const reference arguments, so the reply
  // is the revision followed by the layout.
  uint GetLayout(int parent_id, int depth, const QStringList& names, tray::dbus::Layout& layout) {
    std::lock_guard lock(shared_->mu);
    const std::vector<Row> rows = number(shared_->tray.model);
    if (!known(rows, parent_id)) return revision;
    layout = layout_of(rows, parent_id, depth, names);
    return revision;
  }

  QList<tray::dbus::ItemProperties> GetGroupProperties(const QList<int>& ids,
                                                       const QStringList& names) {
    std::lock_guard lock(shared_->mu);
    const std::vector<Row> rows = number(shared_->tray.model);
    QList<dbus::ItemProperties> out;
    const auto add = [&](int id) {
      out.push_back({id, filtered(properties_of(rows[static_cast<size_t>(id)].entry), names)});
    };
    // No ids means every row, the root included; the loop over `ids` below then has nothing to do.
    if (ids.isEmpty()) {
      for (int id = 0; id < static_cast<int>(rows.size()); ++id) add(id);
    }
    // Ids that do not exist are skipped, so the caller gets the rows that were found instead of an
    // error for the whole group.
    for (const int id : ids)
      if (id >= 0 && id < static_cast<int>(rows.size())) add(id);
    return out;
  }

  QDBusVariant GetProperty(int id, const QString& name) {
    std::lock_guard lock(shared_->mu);
    const std::vector<Row> rows = number(shared_->tray.model);
    if (!known(rows, id)) return {};
    const QVariantMap p = properties_of(rows[static_cast<size_t>(id)].entry);
    // A property the row does not carry is an error here, unlike in the group call: asking a
    // separator for its "label" fails.
    if (!p.contains(name)) {
      object_->fail(QStringLiteral("no such property"));
      return {};
    }
    return QDBusVariant(p.value(name));
  }

  void Event(int id, const QString& event_id, const QDBusVariant&, uint) {
    std::lock_guard lock(shared_->mu);
    const std::vector<Row> rows = number(shared_->tray.model);
    if (!known(rows, id)) return;
    activate_locked(rows, id, event_id);
  }

  QList<int> EventGroup(const QList<tray::dbus::Event>& events) {
    std::lock_guard lock(shared_->mu);
    const std::vector<Row> rows = number(shared_->tray.model);
    QList<int> errors;
    // An unknown id is reported back and the remaining events still run. The lock is held
    // throughout, so all ids of the group refer to the same numbering.
    for (const dbus::Event& e : events) {
      if (e.id < 0 || e.id >= static_cast<int>(rows.size())) {
        errors.push_back(e.id);
        continue;
      }
      activate_locked(rows, e.id, e.event_id);
    }
    return errors;
  }

  // False says the menu needs no refresh before it opens, since changes are announced by
  // LayoutUpdated as they happen.
  bool AboutToShow(int) { return false; }

  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& id_errors) {
    std::lock_guard lock(shared_->mu);
    const int n = static_cast<int>(number(shared_->tray.model).size());
    for (const int id : ids)
      if (id < 0 || id >= n) id_errors.push_back(id);
    // The returned list names the menus that need an update, which is none; the unknown ids go out
    // through the second output.
    return {};
  }

 Q_SIGNALS:
  // Of these signals only LayoutUpdated is emitted, even when just a label changed, so hosts fetch
  // the menu again rather than patch single rows.
  void ItemsPropertiesUpdated(const QList<tray::dbus::ItemProperties>& updated,
                              const QList<tray::dbus::RemovedProperties>& removed);
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  // Sends the error reply itself when the id is out of range, so a caller only has to return on
  // false.
  bool known(const std::vector<Row>& rows, int id) {
    if (id >= 0 && id < static_cast<int>(rows.size())) return true;
    object_->fail(QStringLiteral("unknown menu item id %1").arg(id));
    return false;
  }

  // A click reports the row's id; rows without one (the status line) report nothing. A click the
  // UI can no longer take is dropped.
  void activate_locked(const std::vector<Row>& rows, int id, const QString& event_id) {
    // Hosts also report events such as hovering or opening a submenu, and those must not count as
    // clicks.
    if (event_id != QLatin1String("clicked")) return;
    const Entry* e = rows[static_cast<size_t>(id)].entry;
    // The null test comes first because the root, id 0, has no entry and is still a known id.
    if (e == nullptr || e->kind != Entry::Kind::Item || !e->id) return;
    shared_->tray.click_tx.send(*e->id);
  }

  const MenuObject* object_;
  std::shared_ptr<Shared> shared_;
};

// Lives on the service thread: owns the exported objects, follows the watcher and republishes.
class Core : public QObject {
  Q_OBJECT

 public:
  Core(std::shared_ptr<Shared> shared, QDBusConnection conn, QString bus_name)
      : shared_(std::move(shared)), conn_(std::move(conn)), bus_name_(std::move(bus_name)) {
    // The objects passed as parents own the adaptors and delete them, so the raw pointers need no
    // cleanup of their own.
    item_ = new ItemAdaptor(&item_obj_, shared_);
    menu_ = new MenuAdaptor(&menu_obj_, shared_);
    std::lock_guard lock(shared_->mu);
    // The host will read this model first, so later updates are compared with it.
    shown_ = shared_->tray.model;
  }

  ~Core() override {
    conn_.unregisterObject(ITEM_PATH);
    conn_.unregisterObject(MENU_PATH);
    conn_.unregisterService(bus_name_);
    HOST_PRESENT.store(false);
  }

  std::expected<void, std::string> export_all() {
    // The objects are exported before the name is taken, so whoever sees the name appear finds
    // them already there. When a step fails, the destructor withdraws whatever was registered.
    if (!conn_.registerObject(ITEM_PATH, &item_obj_, QDBusConnection::ExportAdaptors) ||
        !conn_.registerObject(MENU_PATH, &menu_obj_, QDBusConnection::ExportAdaptors))
      return std::unexpected(error_text("cannot export the tray objects"));
    if (!conn_.registerService(bus_name_))
      return std::unexpected(error_text("cannot own the bus name " + bus_name_.toStdString()));
    return {};
  }

  void begin() {
    // Set up before the first registration attempt, so a watcher that starts in between is still
    // noticed.
    auto* watch = new QDBusServiceWatcher(
        WATCHER, conn_,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    connect(watch, &QDBusServiceWatcher::serviceRegistered, this, &Core::register_item);
    connect(watch, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { offline("org.kde.StatusNotifierWatcher left the session bus"); });
    // Both signals only trigger a fresh look at the watcher's property. The old-style SLOT
    // connection finds check_host by name, so it has to stay a slot.
    for (const char* sig : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
      conn_.connect(QString(), WATCHER_PATH, WATCHER, sig, this, SLOT(check_host()));
    register_item();
  }

 public Q_SLOTS:
  // Signals the host only about what differs from what it was last shown.
  void republish() {
    Model now;
    {
      // The model is copied so that the lock is free again while the signals are sent. If several
      // updates were queued, the first run already sees the newest model and the later ones find
      // no difference.
      std::lock_guard lock(shared_->mu);
      now = shared_->tray.model;
    }
    if (now.tooltip != shown_.tooltip) {
      Q_EMIT item_->NewTitle();
      Q_EMIT item_->NewToolTip();
    }
    // Parent 0 is the root, which declares the whole menu changed. The revision starts at 1, so
    // the first change announces 2.
    if (now.entries != shown_.entries) Q_EMIT menu_->LayoutUpdated(++menu_->revision, 0);
    shown_ = std::move(now);
    ++REPUBLISHED;
  }

  void register_item() {
    QDBusMessage call = QDBusMessage::createMethodCall(WATCHER, WATCHER_PATH, WATCHER,
                                                       "RegisterStatusNotifierItem");
    call << bus_name_;
    // The call is asynchronous because the host may ask for the item's properties while it handles
    // the registration, and this thread's event loop has to answer.
    auto* pending = new QDBusPendingCallWatcher(conn_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      // The watcher is still emitting its signal here, so it may not be deleted at once.
      w->deleteLater();
      const QDBusPendingReply<> reply = *w;
      if (reply.isError()) return offline(reason(reply.error()));
      // An accepted registration does not mean anything displays the item; only the host check
      // decides that.
      check_host();
    });
  }

  void check_host() {
    QDBusMessage get = QDBusMessage::createMethodCall(WATCHER, WATCHER_PATH, PROPS, "Get");
    get << QString(WATCHER) << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(conn_.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      const QDBusPendingReply<QDBusVariant> reply = *w;
      if (reply.isError()) return offline(reason(reply.error()));
      if (!reply.value().variant().toBool())
        return offline("org.kde.StatusNotifierWatcher has no StatusNotifierHost registered");
      HOST_PRESENT.store(true);
      // Ready to report again the next time the host is lost.
      offline_said_ = false;
    });
  }

 private:
  // Said once each time the item loses its host; the service keeps waiting for one.
  void offline(const std::string& why) {
    // Cleared before the early return, so the flag stays right even when the message has already
    // been given.
    HOST_PRESENT.store(false);
    if (offline_said_) return;
    offline_said_ = true;
    say(std::string(OFFLINE_LINE) + why);
  }

  static std::string reason(const QDBusError& e) {
    return (e.name() + QStringLiteral(": ") + e.message()).toStdString();
  }

  std::string error_text(const std::string& what) const {
    const QDBusError e = conn_.lastError();
    // A refusal can leave no bus error behind; the text then names only the step that failed.
    return e.isValid() ? what + ": " + reason(e) : what;
  }

  std::shared_ptr<Shared> shared_;
  QDBusConnection conn_;
  QString bus_name_;
  QObject item_obj_;
  MenuObject menu_obj_;
  ItemAdaptor* item_ = nullptr;
  MenuAdaptor* menu_ = nullptr;
  Model shown_;  // what the host was last told about
  bool offline_said_ = false;
};

// The service thread: connects, exports, then runs the event loop that serves the bus.
class ServiceThread : public QThread {
 public:
  ServiceThread(std::shared_ptr<Shared> shared, QString conn_name, QString bus_name)
      : shared_(std::move(shared)),
        conn_name_(std::move(conn_name)),
        bus_name_(std::move(bus_name)) {
    // Qt takes the operating system's thread name from the object name at start, so it is set
    // here.
    setObjectName("tray-dbus");
  }

  // Set exactly once on each path through run(). Service::start blocks on it, so a new early
  // return has to set it too.
  std::promise<std::expected<QDBusConnection, std::string>> started;
  // Non-null only between a successful export and the end of the event loop; Service::update
  // refuses models outside that span.
  std::atomic<Core*> core{nullptr};

 protected:
  void run() override {
    // An address in the environment is used as given; otherwise Qt looks up the session bus
    // itself.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QDBusConnection conn =
        address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, conn_name_)
                          : QDBusConnection::connectToBus(QString::fromUtf8(address), conn_name_);
    if (!conn.isConnected()) {
      const QDBusError e = conn.lastError();
      started.set_value(std::unexpected(
          e.isValid() ? (e.name() + QStringLiteral(": ") + e.message()).toStdString()
                      : std::string("no D-Bus session bus")));
      QDBusConnection::disconnectFromBus(conn_name_);
      return;
    }
    {
      // Created on this thread so its slots and the exported calls run here. The enclosing block
      // destroys it, and so withdraws the item, before the connection is closed.
      Core c(shared_, conn, bus_name_);
      if (auto ok = c.export_all(); !ok) {
        started.set_value(std::unexpected(ok.error()));
      } else {
        // Stored before the promise is fulfilled, so an update made right after start returns
        // already finds it.
        core.store(&c);
        started.set_value(conn);
        c.begin();
        exec();
        // Cleared while the object still exists, so that updates arriving later are refused rather
        // than sent to it.
        core.store(nullptr);
      }
    }
    QDBusConnection::disconnectFromBus(conn_name_);
  }

 private:
  std::shared_ptr<Shared> shared_;
  QString conn_name_;
  QString bus_name_;
};

struct Service::Impl {
  std::shared_ptr<Shared> shared;
  QString bus_name;
  std::unique_ptr<ServiceThread> thread;
  // The service thread's connection, set by start before a Service exists; update uses it only to
  // see whether the bus is still there.
  QDBusConnection conn{QString()};
};

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Service::~Service() {
  // Ends exec(). The wait then lets the thread withdraw the item and disconnect before the Impl it
  // belongs to is destroyed.
  impl_->thread->quit();
  impl_->thread->wait();
}

std::expected<std::unique_ptr<Service>, std::string> Service::start(Tray tray) {
  // QtDBus must know the custom types before objects that use them are exported.
  dbus::register_types();
  const int serial = ++SERIAL;
  auto impl = std::make_unique<Impl>();
  impl->shared = std::make_shared<Shared>();
  impl->shared->tray = std::move(tray);
  impl->bus_name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(serial);
  impl->thread = std::make_unique<ServiceThread>(
      impl->shared, QStringLiteral("orvalis-tray-%1").arg(serial), impl->bus_name);
  auto result = impl->thread->started.get_future();
  impl->thread->start();
  auto conn = result.get();
  if (!conn) {
    // The thread ends by itself after a failure, but destroying a QThread that still runs is
    // fatal, so its end is awaited.
    impl->thread->wait();
    return std::unexpected(conn.error());
  }
  impl->conn = *conn;
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

bool Service::update(Model model) {
  {
    // The model is stored even if the call then returns false.
    std::lock_guard lock(impl_->shared->mu);
    impl_->shared->tray.model = std::move(model);
  }
  Core* core = impl_->thread->core.load();
  if (core == nullptr || !impl_->conn.isConnected()) return false;
  // Queued so that republish runs on the service thread, where Core and its adaptors live. It is
  // called by name and must remain a slot.
  QMetaObject::invokeMethod(core, "republish", Qt::QueuedConnection);
  return true;
}

QString Service::bus_name() const { return impl_->bus_name; }

}  // namespace tray::linux

#include "service.moc"
