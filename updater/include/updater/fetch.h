// Fetching the update manifest with curl through the host's tool runner, and how a failed curl
// run becomes an UpdateError. Called by the client's update check.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "support/cancel.h"
#include "support/tool_runner.h"
#include "updater/context.h"
#include "updater/error.h"
#include "updater/manifest.h"

namespace dessaro_update::fetch {

// The system's curl, which a Debian desktop does not always have (the Debian package depends on
// it; the AppImage brings its own).
inline constexpr std::string_view CURL = "/usr/bin/curl";
inline constexpr std::chrono::seconds MANIFEST_TIMEOUT{20};
inline constexpr size_t MANIFEST_CAP = 1024 * 1024;

// The curl every update run starts: the executable named "curl" beside `exe` when there is one
// (the AppImage carries it beside the client), else CURL.
std::string curl_beside(const std::filesystem::path& exe);
// curl_beside of the running executable.
std::string curl_program();

// The tick of runs that report no progress.
std::optional<dessaro_core::tool::ToolError> no_tick();

error::UpdateError from_curl(const dessaro_core::tool::ToolError& e);

// A manifest larger than MANIFEST_CAP: the server answered, with something that is not update
// information. BadManifest with this message.
inline constexpr std::string_view TOO_LARGE = "超过 1 MiB";
bool too_large(const error::UpdateError& e);

std::expected<std::string, error::UpdateError> fetch_manifest(
    const UpdateContext& ctx, const manifest::Source& source,
    const dessaro_core::cancel::Cancel& cancel);

}  // namespace dessaro_update::fetch
