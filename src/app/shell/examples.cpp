// The built-in examples gathered from the features' rows: the example lists of single inputs and
// the example groups of pages with several inputs.
#include <vector>

#include "app/core/tables.h"
#include "app/shell/features.h"

namespace vestral_desktop::app {

std::span<const ExampleRow> example_rows() {
  static const std::vector<ExampleRow> ROWS = gathered(&FeatureRows::examples);
  return ROWS;
}

std::span<const ExampleGroupRow> example_group_rows() {
  static const std::vector<ExampleGroupRow> ROWS = gathered(&FeatureRows::example_groups);
  return ROWS;
}

}  // namespace vestral_desktop::app
