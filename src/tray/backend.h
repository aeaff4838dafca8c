// The UI's end of the tray: builds the item, starts the "tray" thread that relays menu models to
// the service (only the newest of a burst), and hands back the two queue ends. Built once by
// tray::setup (poll.h).
#pragma once

// Compilers in GNU mode predefine `linux` as a macro, which would swallow the namespace name.
#ifdef linux
#undef linux
#endif

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tray/channel.h"
#include "tray/icon.h"
#include "tray/model.h"

namespace tray::linux {

inline constexpr std::string_view UNAVAILABLE_LINE = "系统托盘不可用，跳过（主窗口照常）";
inline constexpr std::string_view LOST_LINE =
    "系统托盘服务已退出（D-Bus 连接断开？），本次会话不再显示托盘";

class Backend {
 public:
  // Starts the tray thread with the first model and the icon's masks (icon::icon_masks), each
  // offered as a picture of its own size. The error is the system's text when the thread cannot
  // start; a service that cannot reach the bus is reported by the tray thread itself on standard
  // error, and this end then simply never gets clicks.
  static std::expected<Backend, std::string> build(const Model& model,
                                                   const std::vector<icon::Mask>& masks);

  Backend(Backend&&) noexcept = default;
  Backend& operator=(Backend&&) = delete;
  // Closes the model queue, which ends the tray thread and takes the item off the bus.
  ~Backend();

  Sender<Model> model_tx;
  Receiver<std::string> click_rx;

 private:
  Backend() = default;
  std::thread thread_;
};

// The tray thread's loop: waits for a model, keeps only the newest of those already queued, and
// hands it to `update`. Ends when the queue closes, or when `update` reports the service gone,
// which is said on standard error.
void relay(Receiver<Model>& models, const std::function<bool(Model)>& update);

}  // namespace tray::linux
