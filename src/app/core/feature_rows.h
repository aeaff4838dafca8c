// The rows a feature adds to the shell's tables: its text inputs, the dialogs and popups it lays
// over the window, what entering one of its pages starts and which input its pages focus, its
// start-up reads, its busy and clear rows, its built-in examples and its steps of the client's
// tear-down. The shell gathers them (app/shell/); the Desktop and the views read the gathered
// tables only.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <typeinfo>

#include "app/core/feature.h"
#include "app/core/records.h"
#include "nav/page.h"

namespace vestral_desktop::app {

class Desktop;

// ---- Text inputs ----
// Desktop makes one TextInput per row when it is first asked for and owns it. Placeholders are set
// when an input is made and applied again whenever the look (language) changes.
struct Placeholder {
  enum class Kind : uint8_t { None, Key, Example, Group } kind = Kind::None;
  std::string_view key;  // Key: the text key
  uint8_t index = 0;     // Example: the example list; Group: the place in the group

  static constexpr Placeholder of_key(std::string_view k) { return {Kind::Key, k, 0}; }
  static constexpr Placeholder of_example(uint8_t list) { return {Kind::Example, {}, list}; }
  static constexpr Placeholder of_group(uint8_t place) { return {Kind::Group, {}, place}; }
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

// ---- Layers over the window ----
// Dialogs are drawn in table order, Escape closing the last open one. Which are open is always
// read from the feature states.
struct DialogRow {
  std::string_view id;
  bool (*is_open)(const Desktop&);
  // Closes the dialog by its rules (`guard`: an outside click, which never discards edits);
  // false only when it refused.
  bool (*dismiss)(Desktop&, bool guard);
};

// A transparent layer under an open popup that closes it on a click anywhere else.
struct ClickAwayRow {
  std::string_view id;
  bool (*shown)(const Desktop&);
  void (*dismiss)(Desktop&);
  // The click that closes the popup also reaches the button under it (the page's own controls
  // stay one click away); otherwise the layer takes the click.
  bool passes_clicks = false;
  // Escape, when no control takes it, closes the popup like a click away.
  bool escape_closes = true;
};

// ---- Pages ----
// What entering a page starts: the refreshes that keep a page current when it is opened.
// `changed` is false when the target folds onto the page on screen.
struct PageEntryRow {
  nav::Page page;  // the folded page
  void (*enter)(Desktop& d, bool changed);
};

// The input that takes focus on the page on screen, when a feature decides it: the first row
// that names one gives it.
struct FocusRow {
  std::optional<std::string_view> (*input)(const Desktop& d);
};

// ---- Start-up ----
// A read the client starts once the window exists. It returns at once; results come back
// through run_in_background.
struct StartupRow {
  std::string_view name;
  void (*run)(Desktop&);  // null: the feature has not joined yet
};

// ---- The capability workspace ----
// A sub-ability tab (by its id) shows the busy dot while `busy` holds.
struct BusyRow {
  std::string_view sub_id;
  bool (*busy)(const Desktop& d);
};

// Where a capability's clear button stands: in the page frame above the body, in the page's own
// body (the writing page beside Copy, the search page in its panel), or nowhere (the conversation
// pages clear their conversations themselves, research has nothing to clear).
enum class ClearPlace : uint8_t { None, Frame, Body };

// A capability's clear: where its button stands, what the click empties and stops, in order, and
// the rule that keeps the button inert while the feature's own run must not be cut short. A row
// with a button has both functions; a row without one has no disabled rule and may still clear
// (vision empties the OCR results it shares with its sibling tab). A capability no feature
// clears has no button.
struct ClearRow {
  data::domain::Domain feature;
  ClearPlace place;
  void (*clear)(Desktop& d);
  bool (*disabled)(const Desktop& d);
};

// ---- Examples ----
// A feature's built-in examples for one input, one list per interface language. `list` numbers
// the list (examples::Kind): an input's Placeholder::of_example names it, and the pick remembers
// per number the example it wrote or showed last. The example button writes the next one into
// `input`, and does nothing while `busy` holds.
struct ExampleRow {
  uint8_t list;
  std::span<const std::string_view> zh;
  std::span<const std::string_view> en;
  std::string_view input;
  bool (*busy)(const Desktop& d);
};

// The example groups of a page with several inputs (examples::GroupKind): each group holds one
// text per input of `inputs`, written together, after which `filled` runs. The button does
// nothing while `busy` holds.
struct ExampleGroupRow {
  uint8_t group;
  std::span<const std::span<const std::string_view>> zh;
  std::span<const std::span<const std::string_view>> en;
  std::span<const std::string_view> inputs;
  bool (*busy)(const Desktop& d);
  void (*filled)(Desktop& d);
};

// ---- Everything one feature adds ----
// A feature's ops class offers `static FeatureRows rows()` (in its folder's rows.cpp) when it adds
// any row; the shell gathers them in the feature table's order. Where the order across features
// matters (the dialogs' stacking, the start-up reads) the shell's table gives it by id or name.
struct FeatureRows {
  std::span<const InputRow> inputs;
  std::span<const DialogRow> dialogs;
  std::span<const ClickAwayRow> click_aways;
  std::span<const PageEntryRow> page_entries;
  std::span<const FocusRow> focus;
  std::span<const StartupRow> startup;
  std::span<const BusyRow> busy;
  std::span<const ClearRow> clears;
  std::span<const ExampleRow> examples;
  std::span<const ExampleGroupRow> example_groups;
};

// ---- Tear-down ----
// One step of the client's tear-down: `feature` does its part of `step`. A row without a feature
// stands for every feature the table does not name, each torn down whole, in the feature table's
// order.
struct TearDownRow {
  const std::type_info* feature;
  TearDownStep step;
};

}  // namespace vestral_desktop::app
