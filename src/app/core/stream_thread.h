// The request of a streamed answer (chat, translation, writing) runs on a thread of its own and
// sends its events over a channel. Started here, what the request throws, and a thread that cannot
// be had, end the stream with an error event carrying the words, so the turn ends and the page
// says what failed instead of the window ending or the answer waiting for ever.
#pragma once

#include <source_location>
#include <string>
#include <system_error>
#include <utility>

#include "app/core/background.h"
#include "serve/chat_calls.h"
#include "support/channel.h"
#include "support/guarded_thread.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

using StreamSender = dessaro_core::chan::Sender<serve::chat::StreamEvent>;

// Runs `request(tx)` on a detached thread of its own.
template <typename Request>
void start_stream_thread(StreamSender tx, Request request,
                         std::source_location where = std::source_location::current()) {
  StreamSender on_failure_tx = tx;
  try {
    dessaro_core::guarded::start(
        [request = std::move(request), tx = std::move(tx)]() mutable { request(std::move(tx)); },
        [on_failure_tx](const std::string& words) mutable {
          on_failure_tx.send(serve::chat::Error{edge::failure_message(words).to_text()});
        },
        where)
        .detach();
  } catch (const std::system_error&) {
    // No thread for the request: the turn still ends, with a warning line.
    on_failure_tx.send(serve::chat::Error{std::string(i18n::tr("serve.err.interrupted"))});
  }
}

}  // namespace vestral_desktop::app
