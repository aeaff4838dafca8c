// The replies of `config show`, the parameters and the experimental settings, and the abilities
// reply; and the migration log followed from disk as a running job's is, in two reads: it reads as
// the whole log.
#include <string>

#include "data/engine_defaults.h"
#include "fuzz.h"
#include "serve/config_calls.h"
#include "serve/experimental.h"
#include "support/text.h"

FUZZ_TARGET(config_reply) {
  (void)serve::parse_api_key(bytes);
  (void)serve::parse_idle_unload_minutes(bytes);
  (void)serve::parse_copy_input(bytes);
  (void)serve::parse_memory_guard(bytes);
  (void)serve::parse_default_device(bytes);
  (void)serve::parse_download_source(bytes);
  (void)serve::parse_locations(bytes);
  (void)serve::parse_config_path(bytes);
  (void)serve::parse_models_dir(bytes);
  (void)serve::parse_params_show(bytes);
  (void)serve::parse_migrate_estimate(bytes);
  (void)serve::parse_migrate_progress(bytes);
  (void)serve::experimental::parse_host_view(bytes);
  (void)serve::experimental::parse_config_experimental(bytes);
  (void)data::engine_defaults::EngineDefaults::parse(bytes);
  fuzz::with_file(bytes, ".log", [&](const std::string& path) {
    serve::MigrateFollow follow(path);
    (void)follow.read();
    const auto want =
        dessaro_core::text::valid_utf8(bytes) ? serve::parse_migrate_progress(bytes) : std::nullopt;
    fuzz::expect(follow.read() == want, "a followed migration log reads as the whole log");
  });
}
