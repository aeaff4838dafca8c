// The audio library's error value: one fixed display text, with the system error behind it when
// there is one (the cause never changes the text). Used by every module of the library.
#pragma once

#include <string>
#include <system_error>

namespace kelvarn_audio {

struct AudioError {
  std::string text;
  std::error_code cause;

  const std::string& display() const { return text; }
};

}  // namespace kelvarn_audio
