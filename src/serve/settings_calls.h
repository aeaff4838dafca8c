// Engine calls of the settings pages beyond the value readers of config_calls.h: the
// `config set` write, the engine restart after a key change, and the `log` subcommands (export,
// open, reveal). Blocking, within the time limits of engine.h: call off the UI thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "texts/message.h"

namespace serve::engine {

// `config set <key> <value>`: nothing on success, else the engine's cleaned error.
std::expected<void, i18n::Message> config_set(const std::string& key, const std::string& value);
// `serve restart`, used after the API key changed.
std::expected<void, i18n::Message> serve_restart();

// `log export <path>`, `log open`, `log reveal <path>`. Paths go to the engine as their bytes.
std::expected<void, i18n::Message> log_export(const std::filesystem::path& dest);
std::expected<void, i18n::Message> log_open();
std::expected<void, i18n::Message> log_reveal(const std::filesystem::path& path);

}  // namespace serve::engine
