#include "app/stream/relay.h"

#include <QPointer>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/ui_post.h"
#include "support/guarded_thread.h"

namespace vestral_desktop::app::stream {

namespace chat = serve::chat;

namespace {

// The most events one step hands over: what arrives faster than the UI takes it waits for the
// next turn of the event loop rather than holding this one.
constexpr size_t EVENTS_PER_STEP = 1024;

std::atomic<int> LIVE{0};

// Owned by the request's thread while it runs and by the step posted to the UI thread; the
// channel's wake only looks it up, so nothing is kept once both are gone (the Desktop closed
// mid-stream drops the posted step).
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(Desktop& d, Handlers handlers) : d_(&d), handlers_(std::move(handlers)) { ++LIVE; }
  ~Relay() { --LIVE; }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  void take(chat::EventReceiver rx) { rx_ = std::move(rx); }

  // Any thread: one step to the UI thread unless one is already waiting.
  void wake() {
    if (posted_.exchange(true)) return;
    post_to_ui(d_, [self = shared_from_this()](Desktop& d) { self->drain(d); });
  }

 private:
  void drain(Desktop& d) {
    if (finished_) return;
    // Cleared before reading, so an event sent from here on posts a step of its own.
    posted_ = false;
    Events events;
    while (events.size() < EVENTS_PER_STEP) {
      auto ev = rx_.try_recv();
      if (!ev) break;
      events.push_back(std::move(*ev));
    }
    const bool more = events.size() == EVENTS_PER_STEP;
    const bool ended = !more && rx_.ended();
    if (!events.empty() && !handlers_.batch(d, events)) return finish(d);
    if (ended) return finish(d);
    if (more) wake();
  }

  void finish(Desktop& d) {
    finished_ = true;
    rx_.reset();  // a request still sending stops at its next send
    handlers_.end(d);
  }

  QPointer<Desktop> d_;
  Handlers handlers_;
  chat::EventReceiver rx_;  // UI thread only
  std::atomic<bool> posted_{false};
  bool finished_ = false;  // UI thread only
};

}  // namespace

int live_streams() { return LIVE.load(); }

void relay(Desktop& d, std::function<void(chat::EventSender)> request, Handlers handlers) {
  auto r = std::make_shared<Relay>(d, std::move(handlers));
  auto [tx, rx] = dessaro_core::chan::channel<chat::StreamEvent>([weak = std::weak_ptr<Relay>(r)] {
    if (auto held = weak.lock()) held->wake();
  });
  r->take(std::move(rx));
  try {
    dessaro_core::guarded::start(
        [r, request = std::move(request), tx]() mutable { request(std::move(tx)); },
        // What the request throws ends the run with the words of it as its error line.
        [tx](const std::string& words) mutable {
          tx.send(chat::Error{edge::failure_message(words)});
        })
        .detach();
  } catch (const std::system_error&) {
    // No thread for the request: the run still ends, with its warning line.
    tx.send(chat::Error{i18n::Message::tr("serve.err.interrupted")});
  }
  // The thread holds its own copy; this end goes now so that the thread's end is the last one.
  tx.reset();
}

}  // namespace vestral_desktop::app::stream
