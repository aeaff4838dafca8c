/*
 * Builds the vision chat request turn by turn and hands it to the chat module for streaming.
 * chat_stream_vision takes its turns and media by value, vision_body wraps the messages, and
 * media_part shapes each attachment.
 */
#include "serve/vision_calls.h"

#include <utility>

namespace serve::vision {

using nlohmann::ordered_json;

ordered_json media_part(std::string_view url) {
  const bool video = url.starts_with("data:video/");
  const char* type = video ? "video_url" : "image_url";
  ordered_json part;
  part["type"] = type;
  // The type name is also the key that holds the URL: {"type": "image_url", "image_url": {"url":
  // …}}.
  part[type] = ordered_json{{"url", url}};
  return part;
}

ordered_json vision_messages(std::span<const Turn> turns, const MediaMap& media) {
  ordered_json out = ordered_json::array();
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const Turn& t = turns[i];
    ordered_json m;
    m["role"] = t.is_user ? "user" : "assistant";
    // Keys count turns of both roles: after a user and an assistant turn, the next user's media
    // sits under 2. Media filed under an assistant turn is ignored.
    const auto items = media.find(i);
    if (t.is_user && items != media.end() && !items->second.empty()) {
      ordered_json parts = ordered_json::array();
      for (const auto& url : items->second) parts.push_back(media_part(url.view()));
      parts.push_back(ordered_json{{"type", "text"}, {"text", t.text}});
      m["content"] = std::move(parts);
    } else {
      m["content"] = t.is_user ? t.text : std::string(chat::assistant_content(t.text));
    }
    out.push_back(std::move(m));
  }
  return out;
}

ordered_json vision_body(const std::string& model, std::span<const Turn> turns,
                         const MediaMap& media) {
  ordered_json body;
  body["model"] = model;
  body["messages"] = vision_messages(turns, media);
  body["stream"] = true;
  body["image_max_px"] = IMAGE_MAX_PX;
  return body;
}

void chat_stream_vision(const std::string& model, std::vector<Turn> turns, MediaMap media,
                        EventSender tx) {
  chat::stream_chat_body(vision_body(model, turns, media), std::move(tx));
}

}  // namespace serve::vision
