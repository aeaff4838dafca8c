// The error value of the common library: a message and the chain of causes below it (the last
// being the operating system's or the parser's own text). Shown whole as "message: cause".
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace kelvarn_common {

struct Error {
  std::vector<std::string> chain;  // outermost first; never empty

  const std::string& message() const { return chain.front(); }
  // Every link joined with ": ".
  std::string display() const;

  static Error of(std::string message) { return Error{{std::move(message)}}; }
  // The operating system's text of `code`, e.g. "No such file or directory (os error 2)".
  static Error os(std::error_code code);
  // `message` over `cause`.
  static Error wrap(std::string message, const Error& cause);
};

}  // namespace kelvarn_common
