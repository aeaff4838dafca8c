// Page numbers and the pure navigation rules: folding capability sub-pages onto the workspace page
// that shows them, the navigation groups, which text input takes focus on a page and which
// workspace a sub-page opens. Used by Desktop::navigate, the content area and the sidebar.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vestral_desktop::app::pages {

inline constexpr uint8_t ENGINE = 16;
inline constexpr uint8_t CAPABILITIES = 17;
inline constexpr uint8_t MODELS = 19;
inline constexpr uint8_t FINETUNE = 20;
inline constexpr uint8_t INTEGRATIONS = 21;
inline constexpr uint8_t ACCOUNT = 22;
inline constexpr uint8_t SETTINGS = 23;

// Every page number the content area can show (18 is never used).
inline constexpr std::array<uint8_t, 16> STORED{0,  1,  2,  3,  4,  5,  7,  8,
                                                12, 16, 17, 19, 20, 21, 22, 23};
// The page a target opens: sub-pages fold onto their workspace (6→3, 9→2, 10/11→1, 13→7, 14/15→8).
uint8_t fold(uint8_t target);

enum class Group : uint8_t {
  Engine,
  Capabilities,
  Workspace,
  Models,
  Finetune,
  Integrations,
  Account,
  Settings,
  None
};
Group group_of(uint8_t page);

// Whether moving from `from` to the folded `to` stays on the same page.
bool same_page(uint8_t from, uint8_t to);

// The workspace root capability of a page 0 to 15.
uint8_t root_capability(uint8_t page);

// The inputs a page may focus.
enum class Input : uint8_t {
  TranslateSource,
  ChatMessage,
  VisionQuestion,
  ScienceMessage,
  WriteText,
  SearchQuery
};

// The input that takes focus on `page`, given the active conversation pane (0 chat, 1 vision,
// 2 science).
std::optional<Input> route_input(uint8_t page, uint8_t active_pane);

}  // namespace vestral_desktop::app::pages
