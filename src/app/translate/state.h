// The translation workspace as far as the shell knows it: which language picker is open.
// Changed only by TranslateOps.
#pragma once

#include <cstdint>

namespace vestral_desktop::app {

enum class TranslatePicker : uint8_t { None, Source, Target };

struct TranslateState {
  TranslatePicker picker = TranslatePicker::None;
};

}  // namespace vestral_desktop::app
