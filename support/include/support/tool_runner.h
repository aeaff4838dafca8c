// How library code runs an outside program: one blocking call with a deadline, a cancel flag and
// a per-poll callback. The updater's curl runs go through it; the host supplies the runner.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/cancel.h"
#include "support/tool_error.h"

namespace dessaro_core::tool {

// Called once per poll while the program runs: nothing to go on, an error to stop the run with it.
using Tick = std::function<std::optional<ToolError>()>;

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // Runs `program` (an absolute path, no search) with `args`; on success its standard output bytes.
  virtual std::expected<std::string, ToolError> run(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    std::chrono::nanoseconds timeout,
                                                    const cancel::Cancel& cancel,
                                                    const Tick& tick) const = 0;
};

}  // namespace dessaro_core::tool
