// Where files the user takes out of the client go: `export_dir` of config.toml when it names an
// existing folder, else the desktop (else home). The dialog resolvers never fail; the write
// resolvers refuse a configured folder that is gone, so nothing lands silently elsewhere when a
// removable disk is missing. Never creates a folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/error.h"

namespace kelvarn_common::export_dir {

// XDG_DESKTOP_DIR (absolute, existing), else $HOME/Desktop when it exists, else home.
std::filesystem::path default_dir();

// Unset (nothing) for blank/"off"/"none"/"default"; the trimmed absolute path; or the message.
std::expected<std::optional<std::filesystem::path>, std::string> parse_value(
    std::string_view value);

std::filesystem::path for_dialog(const config::Config& config);
std::filesystem::path current_for_dialog();

std::expected<std::filesystem::path, Error> resolve_for_write(const config::Config& config);
std::expected<std::filesystem::path, Error> current_for_write();

}  // namespace kelvarn_common::export_dir
