// The engine records the Desktop state holds. They name members `slots`, which Qt defines as a
// keyword macro, so they are included here with the macro set aside; Qt code includes them
// through this header only.
#pragma once

#pragma push_macro("slots")
#undef slots
#include "data/catalog_model.h"
#include "data/domain.h"
#include "data/engine_defaults.h"
#include "data/settings.h"
#include "data/write_mode.h"
#pragma pop_macro("slots")
