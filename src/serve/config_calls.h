// Engine configuration calls: the port setter, the readers of single values of `config show`
// (each runs its own command), per-model parameters, the default-model setter and the
// models-folder migration. The engine owns config.toml; the client changes it only through
// `orvalis config ...`. Blocking, within the time limits of engine.h; background tasks only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "serve/download_events.h"
#include "serve/engine.h"
#include "serve/jobs.h"
#include "support/log_follow.h"
#include "texts/message.h"

namespace serve {

struct EffortShow {
  std::optional<bool> supported;
  std::optional<std::vector<std::string>> levels;
  std::optional<std::pair<std::string, std::string>> fallback;  // (stored, effective)
  bool thinking_always_on = false;
  bool operator==(const EffortShow&) const = default;
};

struct ParamRow {
  std::string key;
  std::string value;
  std::string src;
  bool operator==(const ParamRow&) const = default;
};

struct ParamsShow {
  std::vector<ParamRow> rows;
  EffortShow effort;
  bool no_params = false;
  bool operator==(const ParamsShow&) const = default;
};

struct ModelsDirLocation {
  std::string effective;
  std::string source;
  bool operator==(const ModelsDirLocation&) const = default;
};

struct MigrateEstimate {
  uint64_t models = 0;
  uint64_t bytes = 0;
  uint64_t needed = 0;
  std::optional<uint64_t> avail;
  bool operator==(const MigrateEstimate&) const = default;
};

struct MigrateProgress {
  std::string percent;  // ASCII digits only
  std::string label;
  bool operator==(const MigrateProgress&) const = default;
};

// The API key as `config show --json` reports it: unreadable (no reply), or readable with an
// optional key (absent when empty or not printable ASCII).
struct ApiKeyRead {
  bool readable = false;
  std::optional<std::string> key;
  bool operator==(const ApiKeyRead&) const = default;
};

// Where the engine keeps its data and where exports go.
struct LocationsInfo {
  std::string data_dir;
  std::string export_dir;  // the folder exports go to (`export_dir_effective`)
  bool export_is_default = false;
  bool operator==(const LocationsInfo&) const = default;
};

// Pure readers of the engine's replies (exposed for tests). The single-value readers give a value
// only when the reply is a JSON object whose member has the expected type.
ApiKeyRead parse_api_key(std::optional<std::string_view> reply);
// `idle_unload_minutes`: a non-negative integer written without a point or an exponent.
std::optional<uint64_t> parse_idle_unload_minutes(std::optional<std::string_view> reply);
// `artifacts_copy_input`: a boolean.
std::optional<bool> parse_copy_input(std::optional<std::string_view> reply);
// `memory_guard`, `default_device`: strings.
std::optional<std::string> parse_memory_guard(std::optional<std::string_view> reply);
std::optional<std::string> parse_default_device(std::optional<std::string_view> reply);
// Whether the reply is the engine's settings object at all: a key missing from an object that
// came is the engine saying nothing of it, not a reply still awaited.
bool parse_settings_object(std::optional<std::string_view> reply);
// `download_source`: a valid source list as its names joined with ",", an empty one as "auto";
// a value the source rules reject as the engine printed it.
std::optional<std::string> parse_download_source(std::optional<std::string_view> reply);
// `data_dir`, `export_dir_effective` (strings) and `export_dir_is_default` (boolean), all three.
std::optional<LocationsInfo> parse_locations(std::optional<std::string_view> reply);
// `path`: the engine's config.toml.
std::optional<std::string> parse_config_path(std::optional<std::string_view> reply);
std::optional<ModelsDirLocation> parse_models_dir(std::optional<std::string_view> reply);
// The error: unreachable when there was no reply, bad response otherwise.
std::expected<ParamsShow, i18n::Message> parse_params_show(std::optional<std::string_view> reply);
std::optional<MigrateEstimate> parse_migrate_estimate(std::optional<std::string_view> reply);
std::optional<MigrateProgress> parse_migrate_progress(std::string_view log_text);
// The error of a failed default-model change: a known envelope code on stdout wins over stderr.
i18n::Message default_model_error(std::string_view stdout_bytes, std::string_view stderr_bytes);

// Engine calls.
std::expected<void, i18n::Message> set_serve_port(uint16_t port);
std::optional<MigrateEstimate> migrate_estimate(const std::string& folder);
// Starts the tied migration job (`config set models-dir <folder> --migrate -y`) with its standard
// error in "orvalis-migrate-<pid>.log" of the private temporary folder; the caller holds the child
// and follows the log with MigrateFollow. A failed start leaves no log behind.
std::expected<jobs::JobWithLog, std::error_code> migrate_spawn(const std::string& folder);

// The migration log followed a tick at a time through the one log follower: each read takes only
// what was written since the last one and gives the progress of the log's last non-blank line
// (the one a progress bar is rewriting after its CR, when it has words yet), as
// `parse_migrate_progress` reads the whole log. A log that held bytes that are not UTF-8 gives
// nothing. Memory stays bounded however long the job writes.
class MigrateFollow {
 public:
  explicit MigrateFollow(std::filesystem::path log) : log_(std::move(log), "\r\n") {}
  std::optional<MigrateProgress> read();
  const std::filesystem::path& path() const { return log_.path(); }

 private:
  dessaro_core::LogFollow log_;
  std::string last_;  // the last non-blank whole line
  bool unreadable_ = false;
};

// One key of the settings reply: `answered` once the engine printed its settings object, `value`
// when that object held the key with a value of the expected type.
template <class T>
struct ConfigKey {
  bool answered = false;
  std::optional<T> value;
};

namespace engine {

// Each reader below runs its own `config show --json`; nothing when the tool fails, stalls or the
// member is missing or of another type.
ApiKeyRead api_key();
std::optional<ModelsDirLocation> config_models_dir();
std::optional<uint64_t> config_idle_unload_minutes();
std::optional<bool> config_copy_input();
std::optional<std::string> config_memory_guard();
// The same two reads, telling a reply without the key from no reply.
ConfigKey<bool> config_copy_input_key();
ConfigKey<std::string> config_memory_guard_key();
ConfigKey<std::string> config_default_device_key();
std::optional<std::string> config_default_device();
std::optional<std::string> config_download_source();
std::optional<LocationsInfo> config_locations();
// The engine's config.toml within `limit` (the client's preferences live beside it).
std::optional<std::string> config_file_path(TimeLimit limit);

std::expected<ParamsShow, i18n::Message> model_params_show(const std::string& model);
// `config model set <model> <key> <value>`. Here and in every call below, a model, key or value
// that the engine would read as an option is refused before anything runs (argv.h).
std::expected<void, i18n::Message> model_param_set(const std::string& model, const std::string& key,
                                                   const std::string& value);
std::expected<void, i18n::Message> model_param_reset(const std::string& model,
                                                     const std::optional<std::string>& key);
std::expected<void, i18n::Message> set_engine_default_model(
    const std::string& ability, const std::optional<std::string>& model);

}  // namespace engine
}  // namespace serve
