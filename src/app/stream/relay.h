// Carries a streamed request's events from the request's own thread to the UI thread, for every
// page that streams text (chat, vision, science, translation, writing). The request sends into a
// channel whose wake posts one step to the UI thread when none is waiting; that step drains what
// has arrived and hands it to the feature in one call, so a fast stream costs one render per turn
// of the event loop, not one per token, and no thread sits blocked on the channel.
#pragma once

#include <functional>
#include <vector>

#include "serve/chat_calls.h"

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::app::stream {

using Events = std::vector<serve::chat::StreamEvent>;

struct Handlers {
  // The events that arrived since the last call, in order; false once the run moved on: the
  // receiving end goes then, so the request stops at its next send, and no more batches come.
  std::function<bool(Desktop&, const Events&)> batch;
  // Once, after the last batch of a stream that ended or after the batch that moved on.
  std::function<void(Desktop&)> end;
};

// Starts `request` on a thread of its own with the sending end; it returns when the reply is
// over. When no thread can be made, the stream is a single "interrupted" error. Nothing reaches
// the handlers once the Desktop is gone.
void relay(Desktop& d, std::function<void(serve::chat::EventSender)> request, Handlers handlers);

// Streams whose request still runs or whose events are still on their way to the UI thread: the
// background work no pool count sees (tests wait for it to be none).
int live_streams();

}  // namespace vestral_desktop::app::stream
