// An unbounded first-in-first-out queue between threads, with RAII ends: sending never blocks and
// fails once the receiver is gone; receiving blocks until a value arrives or every sender is gone.
// Carries menu models to the tray thread and clicked ids back to the UI thread, and the events of
// a streamed engine request from its thread to the UI.
//
// A channel may be made with a wake: it runs on the sending thread after every value sent and once
// when the last sender goes, outside the channel's lock, so a receiver on an event loop can be
// told to drain instead of keeping a thread blocked in recv().
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dessaro_core::chan {

namespace detail {
template <class T>
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  int senders = 1;
  bool receiver_alive = true;
  std::function<void()> wake;  // set once, before either end is handed out
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiving end is gone (or this end is empty); the value is dropped then.
  bool send(T value) const {
    if (!s_) return false;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return false;
      s_->items.push_back(std::move(value));
    }
    s_->cv.notify_one();
    if (s_->wake) s_->wake();
    return true;
  }

  void reset() {
    if (!s_) return;
    bool last = false;
    {
      std::lock_guard lock(s_->mu);
      last = --s_->senders == 0;
    }
    s_->cv.notify_all();
    if (last && s_->wake) s_->wake();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Blocks until a value is there; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop_locked();
  }

  // Never blocks.
  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::lock_guard lock(s_->mu);
    return pop_locked();
  }

  // Every sender is gone and nothing is left to receive (or this end is empty). Never blocks.
  bool ended() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mu);
    return s_->senders == 0 && s_->items.empty();
  }

  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      s_->items.clear();
    }
    s_.reset();
  }

 private:
  std::optional<T> pop_locked() {
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    return v;
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// A channel whose sends and whose last sender's end call `wake` on the sending thread.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::function<void()> wake) {
  auto s = std::make_shared<detail::Shared<T>>();
  s->wake = std::move(wake);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace dessaro_core::chan
