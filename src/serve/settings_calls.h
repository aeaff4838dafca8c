// Engine calls of the settings pages: typed reads of single `config show --json` members, the
// `config set` write, the engine restart after a key change, the data and export locations, and
// the `log` subcommands (export, open, reveal). Every read runs its own `config show --json`; the
// parsers are pure and exposed for tests. Blocking: call off the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace serve {

// One member of a `config show --json` reply, accepted only with its own JSON type; nothing when
// the reply is missing, not a JSON object, or the member is missing or of another type.
std::optional<std::string> config_string(std::optional<std::string_view> reply,
                                         std::string_view key);
std::optional<bool> config_bool(std::optional<std::string_view> reply, std::string_view key);
// A non-negative JSON integer, kept whole (minutes of 2^32 are not off).
std::optional<uint64_t> config_count(std::optional<std::string_view> reply, std::string_view key);

// The engine's download source in the pills' form: the sources joined by "," when the list
// parses, "auto" for an empty list, the stored text unchanged when the parser rejects it.
std::string normalise_download_source(const std::string& stored);

// One reading of the engine's data folder and export location; all three members must be there
// with their types.
struct LocationsInfo {
  std::string data_dir;
  std::string export_dir_effective;
  bool export_dir_is_default = false;
  bool operator==(const LocationsInfo&) const = default;
};
std::optional<LocationsInfo> parse_locations(std::optional<std::string_view> reply);

namespace engine {

// `config show --json`, standard output on exit status 0 within the read limit.
std::optional<std::string> config_show();
// `config set <key> <value>`: nothing on success, else the engine's cleaned error text.
std::expected<void, std::string> config_set(const std::string& key, const std::string& value);
// `serve restart`, used after the API key changed.
std::expected<void, std::string> serve_restart();

std::optional<LocationsInfo> read_locations();

// `log export <path>`, `log open`, `log reveal <path>`. Paths go to the engine as their bytes.
std::expected<void, std::string> log_export(const std::filesystem::path& dest);
std::expected<void, std::string> log_open();
std::expected<void, std::string> log_reveal(const std::filesystem::path& path);

}  // namespace engine
}  // namespace serve
