// How the process's memory allocator is set up before its first thread starts.
#pragma once

namespace dessaro_core::memory {

// Keeps the allocator to two arenas. Left alone it gives each thread that allocates an arena of
// its own, up to eight per core; a large engine reply read and freed on a worker thread then stays
// in that thread's arena, which handing memory back to the system does not reach while the arena
// lives, so the client kept tens of megabytes after every large reply. Called first thing in
// `main`, before any thread starts.
void limit_arenas();

}  // namespace dessaro_core::memory
