// The tray service: our StatusNotifierItem and its com.canonical.dbusmenu menu on the session bus,
// served on a thread of its own. It shows the last model it was given, reports menu clicks as ids
// on the click queue, registers with the StatusNotifierWatcher (again whenever one appears) and
// says on standard error when no host can show it. Started and fed by the tray thread (backend.h).
#pragma once

// Compilers in GNU mode predefine `linux` as a macro, which would swallow the namespace name.
#ifdef linux
#undef linux
#endif

#include <QString>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tray/channel.h"
#include "tray/model.h"

namespace tray::linux {

inline constexpr std::string_view ITEM_ID = "orvalis";
inline constexpr const char* ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* MENU_PATH = "/MenuBar";

// Menu hosts read a single "_" as an access-key marker; doubling every one shows labels as written.
std::string escape(std::string_view label);

// One picture of the icon: ARGB32, four bytes a pixel in network byte order, rows from the top.
struct IconImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

// The item as the service shows it: the icon at every size it offers, the panel picks.
struct Tray {
  Sender<std::string> click_tx;
  Model model;
  std::vector<IconImage> icons;
};

// Writes one line to standard error with a single write, so lines of different threads never
// interleave.
void say(std::string line);

// Whether a StatusNotifierItem host currently shows (or can show) our item. False until the
// watcher accepted the item and reports a host; false again when the watcher or host goes.
bool host_present();

// How many models the service has compared with what the host was shown, and signalled what
// differed (a read-only counter tests wait on).
std::uint64_t republished();

class Service {
 public:
  // Connects to the session bus, exports item and menu, and asks the watcher to show the item.
  // A missing watcher is no error (it is reported on standard error and awaited).
  static std::expected<std::unique_ptr<Service>, std::string> start(Tray tray);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Replaces the model and lets the service republish what changed. False when the service no
  // longer exists (the bus connection is gone).
  bool update(Model model);

  // The bus name the item is registered under.
  QString bus_name() const;

  struct Impl;

 private:
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tray::linux
