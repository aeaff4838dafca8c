// The panic hook: when a thread dies of an uncaught exception (std::terminate) or a fatal signal,
// a one-line summary and a backtrace block are appended to a note file (desktop-panic.log) before
// the previously installed handling runs, so the usual message still reaches standard error.
// The program entry installs it right after the structured log.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace dessaro_log::panic {

struct HookConfig {
  std::filesystem::path data_root;
  std::string file_name;
};

// Frames recorded per panic.
inline constexpr size_t MAX_FRAMES = 40;

// Installs the terminate handler and the handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT,
// keeping the earlier ones to call afterwards. Meant to be called once, early, on the main thread.
void install(HookConfig config);

// "0x1a2b ← 0x3c4c ← …": the first address as captured, every later one minus 1 (a return address
// points past the call), 0 staying 0; at most MAX_FRAMES addresses.
std::string frame_address_line(void* const* frames, size_t count);

}  // namespace dessaro_log::panic
