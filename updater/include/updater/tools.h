// The process-based tool runner the updater's curl runs go through: one program in a process
// group of its own, bounded output, a deadline, cancellation and a per-poll callback; an
// abandoned run kills the whole group and always reaps the child.
#pragma once

#include "support/tool_runner.h"

namespace dessaro_update::desk_tool {

// Limits of one run.
inline constexpr size_t STDOUT_CAP = 16 * 1024 * 1024;
inline constexpr size_t STDERR_TAIL = 4096;

class KelvarnTools final : public dessaro_core::tool::ToolRunner {
 public:
  std::expected<std::string, dessaro_core::tool::ToolError> run(
      const std::string& program, const std::vector<std::string>& args,
      std::chrono::nanoseconds timeout, const dessaro_core::cancel::Cancel& cancel,
      const dessaro_core::tool::Tick& tick) const override;
};

}  // namespace dessaro_update::desk_tool
