// The writing workspace: the writing mode. Changed only by WriteOps.
#pragma once

#include "app/records.h"

namespace vestral_desktop::app {

struct WriteState {
  data::write_mode::WriteMode mode = data::write_mode::WriteMode::Proofread;
};

}  // namespace vestral_desktop::app
