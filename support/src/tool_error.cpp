/*
 * Builds the text shown for a failed tool run. An error can wrap another one together with a
 * cleanup failure: with_leftover adds such a layer, primary looks beneath all of them, and display
 * recurses through them so that both failures are told.
 */
#include "support/tool_error.h"

#include <fmt/format.h>

#include <cmath>
#include <type_traits>

namespace dessaro_core::tool {

namespace {

// Seconds rounded up and printed in the shortest decimal form: 30 s -> "30", 2.5 s -> "3".
std::string whole_seconds_up(std::chrono::nanoseconds limit) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit);
  // For 2.5 s the whole part is 2 and the rest 500000000 ns, giving 2.5, which rounds up to 3.
  const double value =
      static_cast<double>(secs.count()) + static_cast<double>((limit - secs).count()) / 1e9;
  return fmt::format("{}", std::ceil(value));
}

}  // namespace

ToolError ToolError::with_leftover(ToolError inner, std::string cleanup_error) {
  return ToolError(
      WithLeftover{std::make_shared<const ToolError>(std::move(inner)), std::move(cleanup_error)});
}

const ToolError& ToolError::primary() const {
  // Wraps may nest, so the loop runs to the innermost. The reference returned points into this
  // error's own chain and must not outlive it.
  const ToolError* at = this;
  while (const auto* wrap = at->as<WithLeftover>()) at = wrap->inner.get();
  return *at;
}

std::string ToolError::display() const {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Cancelled>) {
          return "已取消";
        } else if constexpr (std::is_same_v<T, AppQuitting>) {
          return "应用正在退出，没有再启动命令行";
        } else if constexpr (std::is_same_v<T, StoppedBeforeStart>) {
          return "还没启动就停下了";
        } else if constexpr (std::is_same_v<T, CannotStart>) {
          return fmt::format("无法启动 {}：{}", r.program, r.error);
        } else if constexpr (std::is_same_v<T, TimedOut>) {
          return fmt::format("{} 秒内没有返回，已停止", whole_seconds_up(r.limit));
        } else if constexpr (std::is_same_v<T, OutputTooLarge>) {
          return fmt::format("返回内容超过 {} MB，已放弃", OUTPUT_CAP_MB);
        } else if constexpr (std::is_same_v<T, Io>) {
          return fmt::format("与命令行通信出错：{}", r.error);
        } else if constexpr (std::is_same_v<T, Exited>) {
          const std::string head = r.code ? fmt::format("退出码 {}", *r.code) : "被系统终止";
          return head + "：" + r.output;
        } else {
          // Takes whatever alternative is left, the wrapped error; a new alternative without these
          // two fields fails to compile here.
          return fmt::format("{}；另外，没能结束它留下的进程：{}", r.inner->display(),
                             r.cleanup_error);
        }
      },
      reason_);
}

}  // namespace dessaro_core::tool
