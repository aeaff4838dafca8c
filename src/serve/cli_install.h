// The terminal command: `orvalis-desktop __cli ARGS…` replaces itself with the engine tool packaged
// beside it, and the settings row installs ~/.local/bin/orvalis, a wrapper script that does that.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "texts/message.h"

namespace cli_install {

enum class CliStatus { UpToDate = 0, Installable = 1, NotSupported = 2 };

inline constexpr const char* FORWARD_MARKER = "__cli";

// Called first thing by main(); returns unless argv[1] is exactly "__cli" (then never returns).
void forward_cli_if_requested(int argc, char** argv);

// The engine tool beside the running executable, never the executable itself.
std::optional<std::filesystem::path> bundled_cli();
// The same rule for a given executable path (exposed for tests).
std::optional<std::filesystem::path> bundled_cli_for(const std::filesystem::path& exe);

[[noreturn]] void exec_cli(const std::filesystem::path& tool, const std::vector<std::string>& args);

// The exact text of the wrapper script for an AppImage path.
std::string wrapper_text(const std::string& appimage);

CliStatus status();
bool local_bin_on_path_now();
// A failure is worded through the text tables, in the interface language when it is shown.
std::expected<void, i18n::Message> install();

// The same with the packaged tool given (exposed for tests, which cannot move their executable).
CliStatus status_with(const std::optional<std::filesystem::path>& bundled);
std::expected<void, i18n::Message> install_with(
    const std::optional<std::filesystem::path>& bundled);

}  // namespace cli_install
