#include "serve/settings_calls.h"

#include <chrono>

#include "common/config.h"
#include "data/json_read.h"
#include "serve/runners.h"

namespace serve {

namespace jf = data::json_read;
using nlohmann::json;

namespace {

// A reply that never ends must not hold a reader forever.
constexpr std::chrono::seconds READ_LIMIT{15};

const json* config_member(const std::optional<json>& doc, std::string_view key) {
  if (!doc || !doc->is_object()) return nullptr;
  return jf::member(*doc, key);
}

std::optional<json> parsed(std::optional<std::string_view> reply) {
  if (!reply) return std::nullopt;
  return jf::parse(*reply);
}

std::expected<void, std::string> run(const std::vector<std::string>& args) {
  auto r = engine::engine_run(args);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

std::optional<std::string> config_string(std::optional<std::string_view> reply,
                                         std::string_view key) {
  const auto doc = parsed(reply);
  const json* v = config_member(doc, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> config_bool(std::optional<std::string_view> reply, std::string_view key) {
  const auto doc = parsed(reply);
  const json* v = config_member(doc, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<uint64_t> config_count(std::optional<std::string_view> reply, std::string_view key) {
  const auto doc = parsed(reply);
  const json* v = config_member(doc, key);
  if (!v) return std::nullopt;
  return jf::count(*v);
}

std::string normalise_download_source(const std::string& stored) {
  const auto list = kelvarn_common::config::parse_download_source(stored);
  if (!list) return stored;
  if (list->empty()) return "auto";
  std::string joined;
  for (const std::string& name : *list) {
    if (!joined.empty()) joined += ',';
    joined += name;
  }
  return joined;
}

std::optional<LocationsInfo> parse_locations(std::optional<std::string_view> reply) {
  const auto doc = parsed(reply);
  const json* data = config_member(doc, "data_dir");
  const json* effective = config_member(doc, "export_dir_effective");
  const json* is_default = config_member(doc, "export_dir_is_default");
  if (!data || !data->is_string() || !effective || !effective->is_string() || !is_default ||
      !is_default->is_boolean())
    return std::nullopt;
  return LocationsInfo{data->get<std::string>(), effective->get<std::string>(),
                       is_default->get<bool>()};
}

namespace engine {

std::optional<std::string> config_show() {
  return engine_cmd_capture_within({"config", "show", "--json"}, READ_LIMIT);
}

std::expected<void, std::string> config_set(const std::string& key, const std::string& value) {
  return run({"config", "set", key, value});
}

std::expected<void, std::string> serve_restart() { return run({"serve", "restart"}); }

std::optional<LocationsInfo> read_locations() { return parse_locations(config_show()); }

std::expected<void, std::string> log_export(const std::filesystem::path& dest) {
  return run({"log", "export", dest.native()});
}

std::expected<void, std::string> log_open() { return run({"log", "open"}); }

std::expected<void, std::string> log_reveal(const std::filesystem::path& path) {
  return run({"log", "reveal", path.native()});
}

}  // namespace engine
}  // namespace serve
