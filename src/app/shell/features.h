// The feature table (shell/features.cpp) makes every feature the client has, in its order, and
// gathers the rows they add; the tear-down table orders the client's end. The Desktop reads them
// through core/tables.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "app/core/feature_rows.h"
#include "app/core/tables.h"

namespace vestral_desktop::app {

std::span<const TearDownRow> tear_down_order();
// What every feature adds to the shell's tables, in the feature table's order; the input, layer,
// page-entry and start-up tables gather from it.
std::span<const FeatureRows> feature_rows();

// Every feature's rows of one kind, one feature after another in the feature table's order.
template <typename Row>
std::vector<Row> gathered(std::span<const Row> FeatureRows::*kind) {
  std::vector<Row> all;
  for (const FeatureRows& rows : feature_rows())
    all.insert(all.end(), (rows.*kind).begin(), (rows.*kind).end());
  return all;
}

// Gathered rows put in the order of `names` (the rows' ids or names), where the order across
// features matters; a row not named keeps its place in the feature table's order, after the
// named ones.
template <typename Row>
std::vector<Row> in_order(std::vector<Row> rows, std::span<const std::string_view> names,
                          std::string_view Row::*name) {
  const auto place = [&](const Row& row) {
    return size_t(std::ranges::find(names, row.*name) - names.begin());
  };
  std::ranges::stable_sort(rows, {}, place);
  return rows;
}

}  // namespace vestral_desktop::app
