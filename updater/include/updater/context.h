// The product's fixed update settings and the host services every library step receives.
// The client builds both; fetch and download read them.
#pragma once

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
struct Product {
  std::optional<std::string> base_url;  // https, ends with "/"; package URLs stay under it
  std::string binary_name;              // e.g. "orvalis"
  std::string package_prefix;           // e.g. "orvalis-desktop-"
  std::string manifest_url;             // base_url followed by "version.json"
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
