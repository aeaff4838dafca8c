// The feature table: every feature the client has, created in this order when the state is
// built, torn down in this order when it goes. A feature joins with one row.
#pragma once

#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/feature.h"

namespace vestral_desktop::app {

using FeatureList = std::vector<std::pair<const std::type_info*, std::unique_ptr<Feature>>>;

FeatureList make_features(Desktop& d);

}  // namespace vestral_desktop::app
