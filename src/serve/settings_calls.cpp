/*
 * Turns each settings action into one blocking engine_run and drops its output, so callers learn
 * only that it succeeded or which message to show.
 */
#include "serve/settings_calls.h"

#include "serve/runners.h"

namespace serve::engine {

namespace {

std::expected<void, i18n::Message> run(const std::vector<std::string>& args, TimeLimit limit) {
  auto r = engine_run(args, limit);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

std::expected<void, i18n::Message> config_set(const std::string& key, const std::string& value) {
  return run({"config", "set", key, value}, QUICK_LIMIT);
}

std::expected<void, i18n::Message> serve_restart() { return run({"serve", "restart"}, WORK_LIMIT); }

// The argument list holds std::string, which native() gives on POSIX systems; where paths are wide
// strings this would not compile.
std::expected<void, i18n::Message> log_export(const std::filesystem::path& dest) {
  // Packing the logs reads every file in the logs folder first.
  return run({"log", "export", dest.native()}, WORK_LIMIT);
}

std::expected<void, i18n::Message> log_open() { return run({"log", "open"}, QUICK_LIMIT); }

// QUICK_LIMIT is enough here because, unlike log_export, nothing is packed.
std::expected<void, i18n::Message> log_reveal(const std::filesystem::path& path) {
  return run({"log", "reveal", path.native()}, QUICK_LIMIT);
}

}  // namespace serve::engine
