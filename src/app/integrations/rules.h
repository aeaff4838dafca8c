// What the integrations page shows, decided without widgets: the two base addresses, the masked
// key, the key action and the endpoint rows that are listed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestral_desktop::app::integrations {

std::string openai_base(uint16_t port);     // "http://localhost:<port>/v1"
std::string anthropic_base(uint16_t port);  // "http://localhost:<port>"

// Bullets in place of the key: max(count, 4) of them below 9 characters, else the first 4, eight
// bullets and the last 4. Characters are Unicode scalar values.
std::string masked_key(std::string_view key);

enum class KeyAction { Working, Restore, Generate };
KeyAction key_action(bool working, bool key_configured);

struct Endpoint {
  const char* label_key;
  const char* path;
  const char* id;
};
// The whole table, in order.
std::span<const Endpoint> endpoint_table();
// The rows the page lists: never music or video; the image row only with the "sd-helper" component.
std::vector<Endpoint> listed_endpoints(const std::optional<std::vector<std::string>>& components);

}  // namespace vestral_desktop::app::integrations
