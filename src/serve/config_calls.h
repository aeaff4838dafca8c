// Engine configuration calls: the port setter, API key and models-folder readers, per-model
// parameters, the default-model setter and the models-folder migration. The engine owns
// config.toml; the client changes it only through `orvalis config ...`. Blocking.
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
#include "serve/jobs.h"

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

// Pure readers of the engine's replies (exposed for tests).
ApiKeyRead parse_api_key(std::optional<std::string_view> reply);
std::optional<ModelsDirLocation> parse_models_dir(std::optional<std::string_view> reply);
// An error is the text to show (unreachable when there was no reply, bad response otherwise).
std::expected<ParamsShow, std::string> parse_params_show(std::optional<std::string_view> reply);
std::optional<MigrateEstimate> parse_migrate_estimate(std::optional<std::string_view> reply);
std::optional<MigrateProgress> parse_migrate_progress(std::string_view log_text);
// The error of a failed default-model change: a known envelope code on stdout wins over stderr.
std::string default_model_error(std::string_view stdout_bytes, std::string_view stderr_bytes);

// Engine calls.
std::expected<void, std::string> set_serve_port(uint16_t port);
std::optional<MigrateEstimate> migrate_estimate(const std::string& folder);
// Starts the tied migration job (`config set models-dir <folder> --migrate -y`) with its standard
// error in "orvalis-migrate.log" of the private temporary folder; the caller holds the child and
// polls the log with read_migrate_progress. A failed start leaves no log behind.
std::expected<jobs::JobWithLog, std::error_code> migrate_spawn(const std::string& folder);
std::optional<MigrateProgress> read_migrate_progress(const std::filesystem::path& log);

namespace engine {

ApiKeyRead api_key();
std::optional<ModelsDirLocation> config_models_dir();
std::expected<ParamsShow, std::string> model_params_show(const std::string& model);
std::expected<void, std::string> model_param_reset(const std::string& model,
                                                   const std::optional<std::string>& key);
std::expected<void, std::string> set_engine_default_model(const std::string& ability,
                                                          const std::optional<std::string>& model);

}  // namespace engine
}  // namespace serve
