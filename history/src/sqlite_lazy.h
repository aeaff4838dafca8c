// SQLite is opened on first use (sqlite_lazy.cpp); its functions keep their own names, save the
// variadic configuration call, which only this setting reaches.
#pragma once

#include <expected>
#include <string>

namespace kelvarn_history::sqlite_lazy {

// Opens SQLite if it is not open yet; the loader's message when it cannot be. Every way into the
// store asks this before its first SQLite call; a failure is not kept, and the next open tries
// again.
std::expected<void, std::string> open();
bool is_open();

// Sets SQLite's log callback (SQLITE_CONFIG_LOG); SQLite's own status code, SQLITE_ERROR when
// the library is not open.
int set_log(void (*log)(void*, int, const char*), void* arg);

}  // namespace kelvarn_history::sqlite_lazy
