// Two values the client reads from the data root and config.toml: the `active_profile` file's
// profile name (read from disk) and the export folder setting.
#include <filesystem>
#include <fstream>
#include <string>

#include "common/export_dir.h"
#include "common/profile.h"
#include "fuzz.h"

FUZZ_TARGET(profile_value) {
  namespace common = kelvarn_common;
  char dir[] = "/tmp/fuzz-profile-XXXXXX";
  if (::mkdtemp(dir)) {
    const std::filesystem::path root(dir);
    // Amplified, so the file also reaches sizes past what the reader takes in.
    const std::string file = fuzz::amplified(bytes);
    std::ofstream(root / "active_profile", std::ios::binary)
        .write(file.data(), static_cast<std::streamsize>(file.size()));
    if (const auto name = common::profile::active_at(root))
      fuzz::expect(common::profile::validate_name(*name).has_value(),
                   "an active profile has a valid name");
    std::filesystem::remove_all(root);
  }
  if (const auto value = common::export_dir::parse_value(bytes); value && *value)
    fuzz::expect((*value)->is_absolute(), "an export folder is an absolute path");
}
