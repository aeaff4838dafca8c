// The product's fixed update settings and the host services every library step receives.
// The client builds both; fetch and download read them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/diag.h"
#include "support/root.h"
#include "support/tool_runner.h"
#include "updater/wording.h"

namespace dessaro_update {

namespace manifest {
class ManifestSchema;
}

// One static record per product. There is deliberately no field for a local test address: the
// plain-http loopback source can only be built by code (manifest::Source::from_walk).
// The library reads base_url, binary_name, package_prefix and manifest_url; the other fields
// belong to the host (start-up report, update check baseline, automatic loop).
struct Product {
  std::optional<std::string> base_url;  // https, ends with "/"; package URLs stay under it
  std::string binary_name;              // e.g. "orvalis"
  std::string display_name;
  std::string version;         // the running version, baseline of every check
  std::string package_prefix;  // e.g. "orvalis-desktop-"
  std::string manifest_url;    // base_url followed by "version.json"
  std::chrono::seconds check_interval{0};
  std::chrono::seconds pending_retry{0};
  int pending_retries = 0;
};

struct UpdateContext {
  const Product& product;
  const dessaro_core::root::DataRoot& root;
  dessaro_core::diag::Diag& log;
  const dessaro_core::tool::ToolRunner& tools;
  const wording::Wording& words;
  const manifest::ManifestSchema& schema;
};

}  // namespace dessaro_update
