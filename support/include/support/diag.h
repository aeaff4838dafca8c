// Where library code records a diagnostic event (a tag and a message); the client supplies the
// sink.
#pragma once

#include <string_view>

namespace dessaro_core::diag {

class Diag {
 public:
  virtual ~Diag() = default;
  virtual void note(std::string_view tag, std::string_view message) = 0;
};

}  // namespace dessaro_core::diag
