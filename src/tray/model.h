// The platform-free tray menu: entries, the nine-row layout, the free-memory row and the
// capability row labels. Pure functions over plain values; the poll loop (poll.h) fills them
// from the shell's snapshot and the service (service.h) shows them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tray {

struct Entry {
  enum class Kind : std::uint8_t { Item, Separator, Submenu };

  Kind kind = Kind::Separator;
  bool enabled = false;
  std::optional<std::string> id;  // Item only: what a click reports; absent = informational row
  std::string label;              // Item and Submenu
  std::vector<Entry> children;    // Submenu only

  static Entry separator() { return {}; }
  static Entry submenu(std::string label, bool enabled, std::vector<Entry> children);

  // Only the fields each kind carries take part, so two separators are always equal.
  friend bool operator==(const Entry& a, const Entry& b);
};

// An Item that reports `id` when clicked.
Entry item(std::string id, std::string label, bool enabled);
// An Item that reports nothing (the status line).
Entry info(std::string label, bool enabled);

struct Model {
  std::vector<Entry> entries;
  std::string tooltip;  // the item's title and the title of its tool tip

  friend bool operator==(const Model&, const Model&) = default;
};

// Label and enabled flag of the free-memory row.
struct FreeRow {
  std::string label;
  bool enabled = false;

  friend bool operator==(const FreeRow&, const FreeRow&) = default;
};

// Inputs of the nine-row menu, all texts already in the current language.
struct MenuTexts {
  std::string status;
  FreeRow free;
  std::array<std::string, 4> caps;  // the four capability rows, in tray order
  std::string engine;
  std::string update;          // empty: no update row (a copy that does not update itself)
  bool update_enabled = true;  // false while an update operation runs: a click would do nothing
  std::string quit;
};

Model layout(const MenuTexts& texts);

// Memory kind codes as the engine reports them.
inline constexpr std::uint8_t MEM_UNIFIED = 0;
inline constexpr std::uint8_t MEM_VRAM = 1;
inline constexpr std::uint8_t MEM_RAM = 2;
inline constexpr std::uint8_t MEM_UNKNOWN = 255;

// What the free-memory row needs of one resident model.
struct Resident {
  enum class State : std::uint8_t { Loading, Ready, Unloading };
  State state = State::Ready;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> vram_bytes;
};

// No list (engine down or an unload running): bare text, disabled.
FreeRow free_item(std::uint8_t memory_kind, const std::optional<std::vector<Resident>>& residents);

// The state a capability row appends after its title and model label.
struct RowState {
  enum class Kind : std::uint8_t {
    Ready,
    NotDownloaded,
    Downloading,
    Verifying,
    NeedsEngineUpdate
  };
  Kind kind = Kind::Ready;
  std::optional<std::string> percent;  // Downloading only, when the download knows it

  friend bool operator==(const RowState&, const RowState&) = default;
};

// `title` is the capability's page title in the current language.
std::string cap_label(std::string_view title, std::string_view model_label, const RowState& state);

// The four capabilities the tray offers, as domain codes in tray order: translate, asr, ocr, chat.
// A capability's sub-page carries its domain code as page number.
inline constexpr std::array<std::uint8_t, 4> OFFERED = {0, 1, 2, 3};

// What decides a capability row's state.
struct CapFacts {
  std::string title;          // page title, current language
  std::string display_model;  // possibly empty model id
  std::string model_label;    // display label of display_model, possibly empty
  bool ready = false;
  bool usable = false;
};

// The running model download, if any.
struct DownloadFacts {
  std::string model_id;
  bool verifying = false;
  std::optional<std::string> percent;
};

RowState row_state(const CapFacts& cap, const std::optional<DownloadFacts>& download);

// The menu shown before the first refresh; the update row only on a copy that updates itself.
Model initial_model(const std::array<std::string, 4>& cap_titles, bool offers_update = true);

}  // namespace tray
