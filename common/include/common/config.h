// The engine's config.toml as the client reads it. The engine owns the file and the client never
// writes it: values change only through the tool's `config set`. The client reads it directly for
// the server port, the API key, the export folder and the history's copy switch; every other key
// is read with its type and default and carried. Loaded afresh on every call, never cached here.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kelvarn_common::config {

namespace swap_guard {

struct SwapGuard {
  uint64_t min_interval_secs = 300;
  uint64_t storm_swaps = 20;
  uint64_t storm_window_secs = 600;
  uint64_t storm_cooldown_secs = 600;
  uint64_t blocked_wait_secs = 30;
  uint64_t hold_ttl_max_secs = 600;
  uint64_t linger_ms = 2000;
  uint64_t busy_linger_ms = 20000;
  uint64_t max_defer_secs = 60;
  bool operator==(const SwapGuard&) const = default;
};

}  // namespace swap_guard

std::string default_device();      // "auto"
std::string default_accel_mode();  // "stable"

// The key the engine's server accepts when its configuration holds no usable api_key. An install
// setting that must match the engine's own; never logged or shown.
const std::string& fallback_api_key();

struct Partial;

struct Config {
  uint32_t config_version = 2;
  uint16_t serve_port = 11520;
  std::string download_source = "auto";
  std::string cloud_url;  // set by the constructor from the install setting
  std::string memory_guard = "balanced";
  std::optional<double> memory_guard_max_gb;
  std::optional<std::string> api_key;
  uint32_t image_max_px = 2048;
  uint32_t idle_unload_minutes = 20;
  std::string residency = "auto";
  std::map<std::string, std::string> default_models;
  bool artifacts_copy_input = false;
  bool experimental = false;
  std::optional<std::string> models_dir;
  bool allow_local_access = true;
  bool telemetry = true;
  bool expose_lan = false;
  std::string accel_mode = default_accel_mode();
  std::string default_device = config::default_device();
  std::string load_mmap = config::default_device();
  std::string safe_mode = config::default_device();
  swap_guard::SwapGuard swap_guard;
  std::optional<uint32_t> parallel;
  std::optional<uint32_t> asr_lanes;
  std::optional<std::string> export_dir;

  Config();

  // config.toml of the active profile; the defaults when the file is absent.
  static std::expected<Config, Error> load();
  // Parses the text of a config.toml; `path` only names the file in messages.
  static std::expected<Config, Error> parse(std::string_view text, const std::string& path);
  // The same, reading every key that can be read: a value of the wrong type or out of range
  // leaves its field at the default and is listed, so one bad key elsewhere in the file never
  // moves the port or drops the key. Only a file that is no TOML at all (or cannot be read) fails.
  static std::expected<Partial, Error> load_partial();
  static std::expected<Partial, Error> parse_partial(std::string_view text,
                                                     const std::string& path);

  // The key to send: api_key trimmed when it is non-empty printable ASCII without spaces, else
  // the fallback key.
  std::string effective_api_key() const;
};

struct Partial {
  Config config;
  std::vector<std::string> problems;  // one text per value that could not be read
};

// "auto" (or blank) gives the empty list; otherwise the ordered, de-duplicated sources.
std::expected<std::vector<std::string>, std::string> parse_download_source(std::string_view value);

}  // namespace kelvarn_common::config
