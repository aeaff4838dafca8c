/*
 * Ties manifest parsing to the platform key fixed in this build, so parse always hands parse_key
 * the key of the program that is running.
 */
#include "updater/kelvarn_schema.h"

namespace dessaro_update::manifest::kelvarn {

// Settled at compile time: a build for anything but aarch64 answers "linux".
std::string KelvarnSchema::platform_key() const {
#if defined(__aarch64__)
  return "linux_aarch64";
#else
  return "linux";
#endif
}

std::vector<std::string> KelvarnSchema::all_platform_keys() const {
  return {"mac_arm64", "mac_x86_64", "windows", "linux", "linux_aarch64"};
}

std::expected<Verdict, error::UpdateError> KelvarnSchema::parse(std::string_view text,
                                                                std::string_view running_version,
                                                                const Source& source) const {
  return parse_key(text, running_version, source, platform_key());
}

}  // namespace dessaro_update::manifest::kelvarn
