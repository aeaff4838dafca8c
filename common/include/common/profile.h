// The data root (~/.orvalis) and the active profile below it: reading `active_profile`, the name
// rule, the one-time move of the legacy config.toml, the refusal of symbolic-link profile folders.
// Nothing is cached: every call reads the environment and the file system again. Called by the
// config reader, the history database, the log set-up and the program entry.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kelvarn_common {

// Milliseconds since the Unix epoch; 0 when the clock stands before it.
uint64_t now_millis();

namespace profile {

inline constexpr std::string_view DEFAULT_NAME = "default";

// $HOME/.orvalis, or ./.orvalis when HOME is unset or empty. Not created here.
std::filesystem::path root();

// The profile named by `active_profile` in the data root ("default" when the file is absent).
std::expected<std::string, Error> active_at(const std::filesystem::path& data_root);

// 1 to 64 bytes of ASCII letters, digits, '-' and '_'.
std::expected<void, Error> validate_name(std::string_view name);

// Fails when `path` itself is a symbolic link; a missing path passes.
std::expected<void, Error> ensure_not_symlink(const std::filesystem::path& path);

// The active profile's folder, created when missing, after the legacy move and the link checks.
std::expected<std::filesystem::path, Error> dir();

}  // namespace profile
}  // namespace kelvarn_common
