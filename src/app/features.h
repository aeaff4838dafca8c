// The feature table: every feature the client has, created in this order when the state is
// built. A feature joins with one row. The tear-down table orders the client's end.
#pragma once

#include <memory>
#include <span>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/feature.h"

namespace vestral_desktop::app {

using FeatureList = std::vector<std::pair<const std::type_info*, std::unique_ptr<Feature>>>;

FeatureList make_features(Desktop& d);

// One step of the client's tear-down: `feature` does its part of `step`. A row without a feature
// stands for every feature the table does not name, each torn down whole, in the feature table's
// order.
struct TearDownRow {
  const std::type_info* feature;
  TearDownStep step;
};
std::span<const TearDownRow> tear_down_order();
// Kills and reaps every feature's children and removes their files, in the tear-down table's
// order, before any feature is destroyed.
void tear_down_in_order(const FeatureList& features);

}  // namespace vestral_desktop::app
