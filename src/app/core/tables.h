// The shell's tables as the Desktop reads them. The ground names no feature, so it declares here
// what it needs of the tables; the shell (app/shell/) defines each from the features' rows, and
// the build links the two without the ground seeing the shell.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/core/feature.h"
#include "app/core/feature_rows.h"

namespace vestral_desktop::app {

class Desktop;

// ---- Features (shell/features.cpp) ----
// Every feature the client has, created in the feature table's order when the state is built.
FeatureList make_features(Desktop& d);
// Kills and reaps every feature's children and removes their files, in the tear-down table's
// order, before any feature is destroyed.
void tear_down_in_order(const FeatureList& features);

// ---- Text inputs (shell/inputs.cpp) ----
std::span<const InputRow> input_rows();
// Sets the placeholder of every input made so far in the current language.
void apply_placeholders(Desktop& d);
// The rows whose inputs are made together with `row`'s: the inputs of one example group show
// parts of the same example, so they are picked, and made, at once.
std::vector<size_t> rows_made_with(size_t row);
// Sets the placeholders of inputs just made (the rows given), in the current language.
void place_new_placeholders(Desktop& d, std::span<const size_t> rows);

// ---- Layers (shell/layers.cpp) ----
bool any_dialog_open(const Desktop& d);

// ---- Pages (shell/page_entry.cpp) ----
// One row per page that has any refresh on entry.
std::span<const PageEntryRow> page_entry_rows();
// The id of the input that takes focus on the page on screen, if any.
std::optional<std::string_view> page_focus_input(const Desktop& d);

// ---- Start-up (shell/startup.cpp) ----
// In a fixed order: it fixes which engine commands start first.
std::span<const StartupRow> startup_rows();

// ---- The capability workspace (shell/workspace.cpp) ----
std::span<const BusyRow> busy_rows();
// One row per capability, in the order of `Domain`'s values, so a lookup is an index.
std::span<const ClearRow> clear_rows();

// ---- Examples (shell/examples.cpp) ----
// The features' example lists and groups, in the feature table's order.
std::span<const ExampleRow> example_rows();
std::span<const ExampleGroupRow> example_group_rows();

}  // namespace vestral_desktop::app
