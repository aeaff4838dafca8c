/*
 * Connects the UI to the tray service through two queues: models go to a dedicated thread, clicks
 * come back. The thread starts the service and then relays models until the queue closes or the
 * service reports itself gone. Failures end the tray thread only.
 */
#include "tray/backend.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "support/guarded_thread.h"
#include "tray/icon.h"
#include "tray/service.h"

namespace tray::linux {

void relay(Receiver<Model>& models, const std::function<bool(Model)>& update) {
  // With models A, B and C queued, A is received, B and C replace it in turn, and only C is
  // published.
  while (std::optional<Model> next = models.recv()) {
    // Older models of a burst are dropped unread: one republish per wake-up.
    while (std::optional<Model> newer = models.try_recv()) next = std::move(newer);
    if (!update(std::move(*next))) {
      say(std::string(LOST_LINE));
      return;
    }
  }
}

namespace {

void tray_thread(Tray tray, Receiver<Model> models) {
  pthread_setname_np(pthread_self(), "tray");
  auto service = Service::start(std::move(tray));
  if (!service) {
    say(std::string(UNAVAILABLE_LINE) + ": " + service.error());
    return;
  }
  relay(models, [&](Model m) { return (*service)->update(std::move(m)); });
}

}  // namespace

std::expected<Backend, std::string> Backend::build(const Model& model,
                                                   const std::vector<icon::Mask>& masks) {
  auto [click_tx, click_rx] = channel<std::string>();
  Tray tray{std::move(click_tx), model, {}};
  for (const icon::Mask& mask : masks)
    tray.icons.push_back(IconImage{mask.size, mask.size, icon::argb_from_mask(mask.alpha)});
  auto [model_tx, model_rx] = channel<Model>();
  Backend b;
  try {
    // A tray thread that failed takes only the tray away; the window goes on.
    b.thread_ = dessaro_core::guarded::start(
        [tray = std::move(tray), model_rx = std::move(model_rx)]() mutable {
          tray_thread(std::move(tray), std::move(model_rx));
        },
        dessaro_core::guarded::LOGGED_ONLY);
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  b.model_tx = std::move(model_tx);
  b.click_rx = std::move(click_rx);
  return b;
}

// The queue must close before the join: the thread may be blocked in recv, and joining first would
// wait forever. A moved-from Backend has no joinable thread, so it skips the join.
Backend::~Backend() {
  model_tx.reset();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tray::linux
