// SQLite is opened on first use (sqlite_lazy.cpp); its functions keep their own names, save the
// variadic configuration call, which only this setting reaches.
#pragma once

namespace kelvarn_history::sqlite_lazy {

// Sets SQLite's log callback (SQLITE_CONFIG_LOG); SQLite's own status code.
int set_log(void (*log)(void*, int, const char*), void* arg);

}  // namespace kelvarn_history::sqlite_lazy
