// This product's manifest layout: the five platform keys, an AppImage on Linux.
#pragma once

#include "updater/manifest.h"

namespace dessaro_update::manifest::kelvarn {

class KelvarnSchema final : public ManifestSchema {
 public:
  std::string platform_key() const override;
  std::vector<std::string> all_platform_keys() const override;
  bool ships_appimage() const override { return true; }
  std::expected<Verdict, error::UpdateError> parse(std::string_view text,
                                                   std::string_view running_version,
                                                   const Source& source) const override;
};

}  // namespace dessaro_update::manifest::kelvarn
