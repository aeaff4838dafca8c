// The engine commands behind the status, configuration, host and residents modules: argument
// vectors and runners only; the replies are read by the *_parse.cpp files.
#include <fstream>

#include "common/tied_child.h"
#include "serve/argv.h"
#include "serve/config_calls.h"
#include "serve/endpoint.h"
#include "serve/engine.h"
#include "serve/experimental.h"
#include "serve/residents.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "support/private_temp.h"

namespace serve {

using engine::engine_cmd_capture;

// Nothing is returned and the process is detached, so a failed start does not show here; callers
// have to ask for the status to learn whether the server came up.
void try_start_serve() { engine::start_detached({"serve", "--port", std::to_string(port())}); }

// The reply goes to parse_restart_reason unchecked, so that parser also decides what a failed or
// timed-out command means. A restart is real work, hence WORK_LIMIT rather than the quick one.
std::optional<std::string> restart_engine_if_outdated() {
  return parse_restart_reason(
      engine_cmd_capture({"serve", "restart", "--if-outdated", "--json"}, engine::WORK_LIMIT));
}

namespace status {

// The result of the command is dropped: a stop that fails or runs out of time looks the same to
// the caller as one that worked.
void stop() { engine::run_blocking({"serve", "stop"}, engine::WORK_LIMIT); }
// Waits as long as the engine's current work takes; quitting the client kills it.
void stop_when_idle() {
  engine::run_blocking({"serve", "stop", "--when-idle"}, engine::NO_TIME_LIMIT);
}

// engine_read may give no reply, and that is passed on as it is, so parse_engine_status must turn
// a missing reply into a snapshot too.
EngineStatusSnapshot engine_status() {
  return parse_engine_status(engine::engine_read({"serve", "status", "--json"}));
}

// Two failures stay apart: when the command fails its own error is returned, and when it answers
// something unreadable the caller gets the bad_response text.
std::expected<InstalledList, i18n::Message> installed_models() {
  const auto reply = engine::engine_capture({"list", "--json"});
  if (!reply) return std::unexpected(reply.error());
  auto list = parse_installed_models(*reply);
  if (!list) return std::unexpected(i18n::Message::tr("serve.err.bad_response"));
  return std::move(*list);
}

}  // namespace status

// The port is formatted from a uint16_t, so the argument is digits only and needs no
// refused_values check, unlike the free-text values further down.
std::expected<void, i18n::Message> set_serve_port(uint16_t port_number) {
  auto r = engine::engine_run({"config", "set", "serve-port", std::to_string(port_number)});
  if (!r) return std::unexpected(r.error());
  return {};
}

// Runs the command of migrate_spawn with `--dry-run --json` in place of `-y`; keep the two
// argument lists in step, or the estimate describes another operation than the move. A refused
// folder gives nothing, without starting the engine.
std::optional<MigrateEstimate> migrate_estimate(const std::string& folder) {
  if (engine::refused_values({folder})) return std::nullopt;
  return parse_migrate_estimate(engine_cmd_capture(
      {"config", "set", "models-dir", folder, "--migrate", "--dry-run", "--json"},
      engine::WORK_LIMIT));
}

// Returns as soon as the child runs; the move itself goes on in the background. On success the log
// belongs to the caller through JobWithLog, on failure no log is left for the caller to remove.
std::expected<jobs::JobWithLog, std::error_code> migrate_spawn(const std::string& folder) {
  // Checked before the log is created, so a refusal leaves no file to clean up.
  if (auto refused = engine::refused_value_code({folder})) return std::unexpected(*refused);
  // One log per client: another client's move must not truncate or remove this one's log.
  auto log =
      dessaro_core::private_temp::create_named("orvalis-migrate" + jobs::process_tag() + ".log");
  if (!log) return std::unexpected(log.error());
  // Standard input is null and `-y` is given, so the command has nobody to ask; standard error is
  // the one stream kept, and it goes to the log.
  auto command = engine::engine_cli_command();
  command.args({"config", "set", "models-dir", folder, "--migrate", "-y"})
      .stdin_mode(dessaro_core::process::Stdio::Null)
      .stdout_mode(dessaro_core::process::Stdio::Null)
      .stderr_file(std::move(log->fd));
  // The log exists by now, so a failed spawn must remove it. The error_code overload of remove
  // does not throw, and its result is ignored so that the spawn error is the one reported.
  auto child = vestral_desktop::tied_child::spawn_tied(command);
  if (!child) {
    std::error_code ignored;
    std::filesystem::remove(log->path, ignored);
    return std::unexpected(child.error());
  }
  return jobs::JobWithLog{std::move(*child), std::move(log->path)};
}

namespace engine {

namespace {
// With the default limit this suits reads a user waits for; config_file_path is the getter that
// passes a limit of its own.
std::optional<std::string> config_show(TimeLimit limit = QUICK_LIMIT) {
  return engine_read({"config", "show", "--json"}, limit);
}
}  // namespace

// `parse` of the settings reply; the reply and its parse are freed before this returns, and a
// large one is given back to the system.
template <class Parse>
auto read_config_show(Parse parse, TimeLimit limit) {
  // `parse` gets a view into `reply`, which is freed before the return, so its result must own its
  // data: a string_view kept in it would dangle. The size is taken first because it is needed
  // after the reset.
  std::optional<std::string> reply = config_show(limit);
  const size_t bytes = reply ? reply->size() : 0;
  auto out = parse(reply ? std::optional<std::string_view>(*reply) : std::nullopt);
  reply.reset();
  // Comes after the reset on purpose: memory still held by the reply could not be given back.
  give_back_after_large_reply(bytes);
  return out;
}
// Both overloads deduce their return type, so their definitions must stay above every use,
// including those in the experimental and residents namespaces below.
template <class Parse>
auto read_config_show(Parse parse) {
  return read_config_show(parse, QUICK_LIMIT);
}

// Each of these getters runs `config show` anew. Two calls in a row are two processes and may see
// different settings; values that must agree have to come from one reply, as in the ConfigKey
// readers.
ApiKeyRead api_key() { return read_config_show(parse_api_key); }
std::optional<ModelsDirLocation> config_models_dir() { return read_config_show(parse_models_dir); }
std::optional<uint64_t> config_idle_unload_minutes() {
  return read_config_show(parse_idle_unload_minutes);
}
std::optional<bool> config_copy_input() { return read_config_show(parse_copy_input); }
std::optional<std::string> config_memory_guard() { return read_config_show(parse_memory_guard); }
// Pairs the settings object with the parsed value from the same reply, so a caller can tell a key
// that is missing or unreadable from settings that could not be read at all.
ConfigKey<bool> config_copy_input_key() {
  return read_config_show([](std::optional<std::string_view> reply) {
    return ConfigKey<bool>{parse_settings_object(reply), parse_copy_input(reply)};
  });
}
ConfigKey<std::string> config_memory_guard_key() {
  return read_config_show([](std::optional<std::string_view> reply) {
    return ConfigKey<std::string>{parse_settings_object(reply), parse_memory_guard(reply)};
  });
}
ConfigKey<std::string> config_default_device_key() {
  return read_config_show([](std::optional<std::string_view> reply) {
    return ConfigKey<std::string>{parse_settings_object(reply), parse_default_device(reply)};
  });
}
std::optional<std::string> config_default_device() {
  return read_config_show(parse_default_device);
}
std::optional<std::string> config_download_source() {
  return read_config_show(parse_download_source);
}
std::optional<LocationsInfo> config_locations() { return read_config_show(parse_locations); }
std::optional<std::string> config_file_path(TimeLimit limit) {
  return read_config_show(parse_config_path, limit);
}

// A refused model name ends the call before any process starts. Otherwise the reply, even a
// missing one, goes to parse_params_show, which supplies the error.
std::expected<ParamsShow, i18n::Message> model_params_show(const std::string& model) {
  if (auto refused = refused_values({model})) return std::unexpected(*refused);
  return parse_params_show(engine_read({"config", "model", "show", model, "--json"}));
}

// All three values come from the caller and become separate arguments, so each is checked; one
// refused value stops the whole command and nothing is set.
std::expected<void, i18n::Message> model_param_set(const std::string& model, const std::string& key,
                                                   const std::string& value) {
  if (auto refused = refused_values({model, key, value})) return std::unexpected(*refused);
  auto r = engine_run({"config", "model", "set", model, key, value});
  if (!r) return std::unexpected(r.error());
  return {};
}

// Without a key the command names the model alone; with one, the key follows as the last argument.
// The empty string stands in for a missing key in the check only and is never sent.
std::expected<void, i18n::Message> model_param_reset(const std::string& model,
                                                     const std::optional<std::string>& key) {
  if (auto refused = refused_values({model, key.value_or("")})) return std::unexpected(*refused);
  std::vector<std::string> args = {"config", "model", "reset", model};
  if (key) args.push_back(*key);
  auto r = engine_run(args);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The ability becomes part of the setting's name: "chat" without a model runs `config set
// default-chat-model none --json`, so "none" is the word that clears the default.
std::expected<void, i18n::Message> set_engine_default_model(
    const std::string& ability, const std::optional<std::string>& model) {
  if (auto refused = refused_values({ability, model.value_or("")}))
    return std::unexpected(*refused);
  // engine_output rather than engine_run, because a failing exit is not yet an error here: both
  // streams are needed for default_model_error to word the reason. The first check covers a
  // command that gave no output to judge.
  auto out = engine_output(
      {"config", "set", "default-" + ability + "-model", model.value_or("none"), "--json"});
  if (!out) return std::unexpected(out.error());
  if (out->status.success()) return {};
  return std::unexpected(default_model_error(out->stdout_bytes, out->stderr_bytes));
}

}  // namespace engine

namespace experimental {

// The run's error is passed on as it is, while the parser's error is plain text and is therefore
// wrapped verbatim.
std::expected<HostView, i18n::Message> host_probe() {
  auto r = engine::engine_run({"host", "probe", "--json"}, engine::WORK_LIMIT);
  if (!r) return std::unexpected(r.error());
  auto view = parse_host_view(*r);
  if (!view) return std::unexpected(i18n::Message::verbatim(view.error()));
  return std::move(*view);
}

std::optional<ExperimentalSetting> config_experimental() {
  return engine::read_config_show(parse_config_experimental);
}

}  // namespace experimental

namespace residents {

// Adds exactly one outcome per model, in the order given, and goes on after a refusal or a
// failure, so one bad name does not keep the others loaded. An empty list runs nothing and merges
// no outcomes.
std::expected<Reply, i18n::Message> unload_models(const std::vector<std::string>& models) {
  std::vector<Outcome> outcomes;
  for (const auto& model : models) {
    if (auto refused = engine::refused_values({model})) {
      outcomes.push_back(std::unexpected(*refused));
      continue;
    }
    auto r = engine::engine_run({"serve", "unload", model, "--json"}, engine::WORK_LIMIT);
    if (!r) {
      outcomes.push_back(std::unexpected(r.error()));
      continue;
    }
    // The last argument turns exceptions off: text that is not JSON comes back as a discarded
    // value, which the next check must catch before the document is used.
    auto doc = nlohmann::ordered_json::parse(*r, nullptr, false);
    if (doc.is_discarded()) {
      outcomes.push_back(std::unexpected(i18n::Message::verbatim(*r)));  // the reply is the message
    } else {
      outcomes.push_back(std::move(doc));
    }
  }
  return merge_unload_outcomes(outcomes);
}

std::optional<Residency> config_residency() { return engine::read_config_show(parse_residency); }

}  // namespace residents
}  // namespace serve
