// The table of the pages' text inputs: element id, line range, whether Enter submits, the first
// text, the placeholder and what Enter and editing do. Desktop makes one TextInput per row when it
// is first asked for and owns it; a feature joins by adding its rows. Placeholders are set when an
// input is made and applied again whenever the look (language) changes.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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
  // The text the input starts with when it depends on state (`initial_text` is then empty).
  QString (*initial_of)(Desktop&) = nullptr;
  // Enter with the secondary modifier (Ctrl) does not submit either, only plain Enter does.
  bool plain_enter_only = false;
};

std::span<const InputRow> input_rows();

// Sets the placeholder of every input made so far in the current language.
void apply_placeholders(Desktop& d);

// The rows whose inputs are made together with `row`'s: the inputs of one example group show
// parts of the same example, so they are picked, and made, at once.
std::vector<size_t> rows_made_with(size_t row);

// Sets the placeholders of inputs just made (the rows given), in the current language.
void place_new_placeholders(Desktop& d, std::span<const size_t> rows);

}  // namespace vestral_desktop::app
