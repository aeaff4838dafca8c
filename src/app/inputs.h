// The table of the pages' text inputs: element id, line range, whether Enter submits, the first
// text, the placeholder and what Enter and editing do. Desktop creates one TextInput per row and
// owns it; a feature joins by adding its rows. Placeholders are applied again whenever the look
// (language) changes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vestral_desktop::app {

class Desktop;

struct Placeholder {
  enum class Kind : uint8_t { None, Key, Example, Group } kind = Kind::None;
  std::string_view key;  // Key: the text key
  uint8_t index = 0;     // Example: the example list; Group: the place in the group
};

struct InputRow {
  std::string_view id;
  int lines_from;
  int lines_to;
  bool submits = false;  // Enter (without Shift) submits instead of breaking the line
  std::string_view initial_text;
  Placeholder placeholder;
  void (*on_submit)(Desktop&) = nullptr;
  void (*on_edit)(Desktop&) = nullptr;
};

std::span<const InputRow> input_rows();

// Sets every input's placeholder in the current language.
void apply_placeholders(Desktop& d);

}  // namespace vestral_desktop::app
