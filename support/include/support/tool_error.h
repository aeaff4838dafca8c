// Why running a command-line tool failed, with the Chinese sentence each reason displays as.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace dessaro_core::tool {

class ToolError {
 public:
  struct Cancelled {};
  struct AppQuitting {};
  struct StoppedBeforeStart {};
  struct CannotStart {
    std::string program;
    std::string error;
  };
  struct TimedOut {
    std::chrono::nanoseconds limit;
  };
  struct OutputTooLarge {};
  struct Io {
    std::string error;
  };
  struct Exited {
    std::optional<int32_t> code;  // absent when a signal ended the tool
    std::string output;
  };
  struct WithLeftover {
    std::shared_ptr<const ToolError> inner;
    std::string cleanup_error;
  };
  using Reason = std::variant<Cancelled, AppQuitting, StoppedBeforeStart, CannotStart, TimedOut,
                              OutputTooLarge, Io, Exited, WithLeftover>;

  // Implicit from any one reason, so `return ToolError::Cancelled{};` reads naturally.
  template <typename T>
  requires std::is_constructible_v<Reason, T> ToolError(T reason)
      : reason_(std::move(reason)) {}  // NOLINT(google-explicit-constructor)

  static ToolError with_leftover(ToolError inner, std::string cleanup_error);

  const Reason& reason() const { return reason_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(reason_);
  }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&reason_);
  }

  // The error that really ended the run, looking through any WithLeftover wrapping.
  const ToolError& primary() const;
  std::string display() const;

 private:
  Reason reason_;
};

// The limit of OutputTooLarge, in MB, as the message states it.
inline constexpr int OUTPUT_CAP_MB = 16;

}  // namespace dessaro_core::tool
