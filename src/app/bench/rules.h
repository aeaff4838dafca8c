// What the speed test dialog paints, decided from the state alone: the metric rows of a finished
// run per task (label and value), the status block and the buttons on offer.
#pragma once

#include <string>
#include <vector>

#include "app/bench/state.h"

namespace vestral_desktop::app::bench {

// One metric row: the label's text key and the value (a text key when `value_is_key`).
struct MetricRow {
  std::string label_key;
  std::string value;
  bool value_is_key = false;
  bool operator==(const MetricRow&) const = default;
};

// Load row (for the tasks that load a model), the task's rows, then peak memory.
std::vector<MetricRow> result_rows(const serve::bench::BenchView& v);

// The shortest decimal that reads back as `v`, written out in full, never in exponent form
// (42, 23.45, 1e21 as 1000000000000000000000, 1.5e-7 as 0.00000015).
std::string shortest_decimal(double v);

// "{:.1} GB" from 0.1 GB up, "{:.0} MB" below.
std::string peak_text(double gb);

enum class Status { Running, Failure, Intro, Result };
Status status(const BenchState& s);

// The failure text of a run that ended badly, from the last error line of its log (none: no
// reason was left).
Said failure_from_log(const std::optional<std::string>& line);

}  // namespace vestral_desktop::app::bench
