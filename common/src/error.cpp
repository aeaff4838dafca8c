/*
 * Builds error chains and joins them for display; wrap copies the cause's links behind the new
 * message, so the outermost stays first and the cause is untouched.
 */
#include "common/error.h"

#include <fmt/format.h>

namespace kelvarn_common {

std::string Error::display() const {
  std::string out;
  for (const auto& link : chain) {
    if (!out.empty()) out += ": ";
    out += link;
  }
  return out;
}

Error Error::os(std::error_code code) {
  return of(fmt::format("{} (os error {})", code.message(), code.value()));
}

Error Error::wrap(std::string message, const Error& cause) {
  Error e{{std::move(message)}};
  e.chain.insert(e.chain.end(), cause.chain.begin(), cause.chain.end());
  return e;
}

}  // namespace kelvarn_common
