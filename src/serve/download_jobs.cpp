/*
 * Puts short questions to the engine as `--json` commands and turns the replies into plain values.
 * Each query builds an argument list, runs the engine and passes the captured text to the parse
 * function for that reply; the parse functions run nothing themselves and work on text alone. A
 * missing or unparsable reply becomes Ok, an empty list or nullopt, so callers cannot tell it from
 * an engine with nothing to report. Registration is the exception and returns an error. Nothing is
 * kept here between calls.
 */
#include "serve/download_jobs.h"

#include "data/json_read.h"
#include "serve/argv.h"
#include "serve/engine.h"
#include "serve/runners.h"
#include "support/text.h"

namespace serve::jobs {

namespace jr = data::json_read;
using nlohmann::json;

namespace {

std::optional<json> parse_reply(std::optional<std::string_view> reply) {
  if (!reply) return std::nullopt;
  return jr::parse(*reply);
}

// The result points into `bytes` and copies nothing. The queries below pass a temporary, which
// lives until the end of the full expression, so parsing must finish within that same expression;
// a view stored in a variable would dangle.
std::optional<std::string_view> view(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return std::string_view(*bytes);
}

// Checks that fail this test are still listed in the result but have no say in `all_ok`.
bool is_blocking(const PreCheck& c) { return c.id != "risk_ack" && !c.advisory; }

preflight::Frontier frontier_of(const json& doc) {
  preflight::Frontier f;
  if (const json* checks = jr::member(doc, "checks"); checks && checks->is_array()) {
    for (const auto& item : *checks) {
      auto id = jr::str(item, "id");
      // An entry without an id is dropped altogether, so it cannot hold back `all_ok` either.
      if (!id) continue;
      f.checks.push_back({std::move(*id), jr::str_or(item, "message"),
                          jr::flag_or(item, "ok", false), jr::flag_or(item, "pending", false),
                          jr::flag_or(item, "advisory", false)});
    }
  }
  // Without `any_blocking`, a reply with no checks would count as passed. A failed "risk_ack"
  // beside a passed blocking check gives true; a passed "risk_ack" alone gives false.
  bool any_blocking = false;
  bool blocking_ok = true;
  for (const auto& c : f.checks) {
    if (!is_blocking(c)) continue;
    any_blocking = true;
    blocking_ok = blocking_ok && c.ok;
  }
  f.all_ok = any_blocking && blocking_ok;

  if (const json* placement = jr::member(doc, "placement"); placement && placement->is_object()) {
    const auto target = jr::str(*placement, "target");
    if (target == "internal") {
      f.target = "internal";
    } else if (target == "volume") {
      // Stays empty when the reply names no volume, which reads the same as a placement with an
      // unknown target.
      f.target = jr::str(*placement, "volume");
    }
    f.builtin_free_bytes = jr::count(*placement, "builtinFreeBytes");
  }
  if (const json* host = jr::member(doc, "host"))
    f.discrete_gpu = jr::str(*host, "kind") == "discrete";
  return f;
}

}  // namespace

// The id is the same word that `frontier_of` sets as target for an internal placement.
VolumeChoice VolumeChoice::internal() { return {"internal", "", "online", "internal", false}; }

// The order of the tests decides: a reply with both "notice_required" and "frontier" true is a
// Notice if the reader accepts it, and otherwise falls through to the frontier checks.
Preflight parse_preflight(std::optional<std::string_view> reply, const ReadsNotice& reads_notice) {
  const auto doc = parse_reply(reply);
  if (!doc) return preflight::Ok{};
  // `reads_notice` may be an empty function, and calling one would throw, so it is tested first.
  if (jr::flag(*doc, "notice_required") == true && reads_notice && reads_notice(*doc))
    return preflight::Notice{*doc};
  if (jr::flag(*doc, "frontier") == true) return frontier_of(*doc);
  if (jr::flag(*doc, "fits") == false) {
    // A reply that does not fit but carries no message ends as Ok, since a Warn has nothing else
    // to show.
    auto message = jr::str(*doc, "message");
    if (message && !message->empty()) return preflight::Warn{std::move(*message)};
  }
  return preflight::Ok{};
}

std::vector<VolumeChoice> parse_volumes(std::optional<std::string_view> reply) {
  std::vector<VolumeChoice> out;
  const auto doc = parse_reply(reply);
  const json* roots = doc ? jr::member(*doc, "roots") : nullptr;
  if (!roots || !roots->is_array()) return out;
  const auto default_id = jr::str(*doc, "defaultFrontier");
  for (const auto& root : *roots) {
    if (jr::str(root, "role") != "frontier") continue;
    auto id = jr::str(root, "id");
    if (!id) continue;
    VolumeChoice v;
    // Has to come before the move on the next line, which empties `id`. With no default in the
    // reply, the comparison is false for every volume.
    v.is_default = default_id == *id;
    v.id = std::move(*id);
    v.label = jr::str_or(root, "label");
    // A root that reports no status must not pass for "online".
    v.status = jr::str_or(root, "status", "unavailable");
    v.mount_point = jr::str_or(root, "mountPoint");
    out.push_back(std::move(v));
  }
  return out;
}

// The nonce becomes the volume's id. The status is not read from the reply: a volume just
// registered is taken as online.
std::expected<VolumeChoice, std::string> parse_registered_volume(std::string_view trimmed_output) {
  const auto doc = jr::parse(trimmed_output);
  if (!doc) return std::unexpected(std::string("注册结果解析失败"));
  auto nonce = jr::str(*doc, "nonce");
  if (!nonce) return std::unexpected(std::string("注册结果缺少盘编号"));
  return VolumeChoice{std::move(*nonce), jr::str_or(*doc, "label"), "online",
                      jr::str_or(*doc, "mountPoint"), false};
}

std::vector<GpuDevice> parse_gpu_devices(std::optional<std::string_view> reply) {
  std::vector<GpuDevice> out;
  const auto doc = parse_reply(reply);
  const json* devices = doc ? jr::member(*doc, "devices") : nullptr;
  if (!devices || !devices->is_array()) return out;
  for (const auto& d : *devices) {
    const auto name = jr::str(d, "name");
    if (!name) continue;
    // `trimmed` points into `name`, so the device gets its own copy below.
    const auto trimmed = dessaro_core::text::trim(*name);
    if (trimmed.empty()) continue;
    out.push_back({std::string(trimmed), jr::str_or(d, "description"), jr::str_or(d, "backend"),
                   jr::flag_or(d, "integrated", false)});
  }
  return out;
}

std::optional<std::string> parse_backend_recommendation(std::optional<std::string_view> reply) {
  const auto doc = parse_reply(reply);
  if (!doc) return std::nullopt;
  return jr::str(*doc, "recommended_download");
}

// The first entry whose label equals `model` settles the result: a mean of 42.5 is returned, while
// 0 or a non-number gives nullopt without looking at later entries.
std::optional<double> parse_avg_speed(std::optional<std::string_view> reply,
                                      std::string_view model) {
  const auto doc = parse_reply(reply);
  if (!doc || !doc->is_array()) return std::nullopt;
  for (const auto& item : *doc) {
    if (jr::str(item, "label") != model) continue;
    const json* mean = jr::member(item, "mean");
    if (!mean || !mean->is_number()) return std::nullopt;
    const double value = mean->get<double>();
    if (value > 0) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

Preflight preflight_download(const std::string& model, const std::optional<std::string>& probe_path,
                             bool speed_probe, const std::vector<std::string>& consent,
                             const ReadsNotice& reads_notice) {
  // Nothing to check: the download itself is refused with the reason (download_spawn).
  if (serve::engine::refused_values({model, probe_path.value_or("")})) return preflight::Ok{};
  // With a probe path and the speed probe on, the order is: the fixed words, the consent arguments
  // as given, "--probe-path" with its value, then "--speed-probe".
  std::vector<std::string> args{"--json", "download", model, "--check"};
  args.insert(args.end(), consent.begin(), consent.end());
  if (probe_path) args.insert(args.end(), {"--probe-path", *probe_path});
  if (speed_probe) args.emplace_back("--speed-probe");
  // The check asks the model's source for its size, and the speed probe measures the network.
  return parse_preflight(view(serve::engine::engine_cmd_capture(args, serve::engine::WORK_LIMIT)),
                         reads_notice);
}

std::vector<VolumeChoice> frontier_volumes() {
  return parse_volumes(view(serve::engine::engine_read({"--json", "volume", "list"})));
}

std::expected<VolumeChoice, i18n::Message> register_frontier_volume(const std::string& path) {
  if (auto refused = serve::engine::refused_values({path})) return std::unexpected(*refused);
  auto out = serve::engine::engine_run({"--json", "volume", "register", path, "--frontier"});
  if (!out) return std::unexpected(out.error());
  // The trimmed view points into `out`, which outlives the parse; the volume owns its strings.
  auto volume = parse_registered_volume(dessaro_core::text::trim(*out));
  if (!volume) return std::unexpected(i18n::Message::verbatim(volume.error()));
  return std::move(*volume);
}

std::vector<GpuDevice> gpu_devices() {
  return parse_gpu_devices(view(serve::engine::engine_cmd_capture({"--json", "backends", "list"},
                                                                  serve::engine::WORK_LIMIT)));
}

// Runs the same command as `gpu_devices` but reads another field of the reply, so asking for both
// starts the engine twice.
std::optional<std::string> cuda_backend_recommendation() {
  return parse_backend_recommendation(view(serve::engine::engine_cmd_capture(
      {"--json", "backends", "list"}, serve::engine::WORK_LIMIT)));
}

std::optional<double> model_avg_speed(const std::string& model) {
  // A refused model name reads as no measured speed, and the engine is not run.
  if (serve::engine::refused_values({model})) return std::nullopt;
  return parse_avg_speed(
      view(serve::engine::engine_read({"--json", "log", "stats", "speed", "--model", model})),
      model);
}

}  // namespace serve::jobs
