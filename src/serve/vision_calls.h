// The vision pane's streamed request: the attached images and videos travel as content parts of
// their user messages, with a pixel limit for images. The reply is read exactly like a chat
// reply (chat_calls.h).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serve/chat_calls.h"

namespace serve::vision {

using chat::EventSender;
using chat::Turn;

// A data URL held by reference: an attachment's URL runs to tens of megabytes, and the pane, the
// request of every later turn and the thread that sends it share one copy.
struct MediaUrl {
  std::shared_ptr<const std::string> text;
  MediaUrl(std::shared_ptr<const std::string> shared) : text(std::move(shared)) {}
  MediaUrl(std::string url) : text(std::make_shared<const std::string>(std::move(url))) {}
  MediaUrl(const char* url) : MediaUrl(std::string(url)) {}
  std::string_view view() const { return text ? std::string_view(*text) : std::string_view(); }
};

// Message index (from 0) -> that message's media as data URLs, in attachment order.
using MediaMap = std::map<std::size_t, std::vector<MediaUrl>>;

inline constexpr unsigned IMAGE_MAX_PX = 1280;

// A video part for a "data:video/…" URL, an image part for anything else.
nlohmann::ordered_json media_part(std::string_view url);

// One message per turn; a user turn with media carries its parts and then its text as an array.
// Assistant texts lose the error notes the pane appended, as in the chat request.
nlohmann::ordered_json vision_messages(std::span<const Turn> turns, const MediaMap& media);

// "model", "messages", "stream", "image_max_px".
nlohmann::ordered_json vision_body(const std::string& model, std::span<const Turn> turns,
                                   const MediaMap& media);

void chat_stream_vision(const std::string& model, std::vector<Turn> turns, MediaMap media,
                        EventSender tx);

}  // namespace serve::vision
