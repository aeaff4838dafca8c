// One client per profile: the first client of a data root holds a name on the session bus, and a
// client started again for the same data root asks that one to show its window, then ends,
// instead of opening a second window with a second tray icon on the same engine. The request is
// the desktop's way of asking the running client to show itself; the running client answers it
// with its reopen handler (tray::show_main).
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

namespace tray::reopen {

// The bus name of the client of `root`: one per data root, so clients of other profiles (and
// tests, each with a HOME of its own) never meet.
QString bus_name(const std::filesystem::path& root);

inline constexpr const char* OBJECT_PATH = "/Desktop";
inline constexpr const char* INTERFACE = "org.orvalis.Desktop";

class Endpoint : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orvalis.Desktop")

 public:
  // What a client learns when it starts.
  enum class Start {
    First,       // it holds the name now and answers later requests
    ShownThere,  // another client of the root holds it and showed its window: this one ends
    Alone,       // no session bus, or the holder would not show itself (it is quitting) or did
                 // not answer: this one runs on without the name, as if it were the only one
  };

  // Claims the name of `root` on the session bus; when another client holds it, asks that one
  // to show itself. `endpoint` is set only for First.
  static Start claim(const std::filesystem::path& root, std::unique_ptr<Endpoint>& endpoint);

  // What answers a request: true when the window is shown. Until it is set (the window is still
  // being built and shows itself anyway) requests are answered true.
  void set_handler(std::function<bool()> show) { show_ = std::move(show); }

 public Q_SLOTS:
  bool Reopen();

 private:
  Endpoint() = default;
  std::function<bool()> show_;
};

}  // namespace tray::reopen
