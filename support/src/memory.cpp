/*
 * Caps glibc malloc at two arenas, shared by all threads.
 */
#include "support/memory.h"

#include <malloc.h>

namespace dessaro_core::memory {

void limit_arenas() { mallopt(M_ARENA_MAX, 2); }

}  // namespace dessaro_core::memory
