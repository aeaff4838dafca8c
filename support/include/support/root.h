// The product's data root as the self-update sees it: an interface with one required operation.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace dessaro_core::root {

class DataRoot {
 public:
  virtual ~DataRoot() = default;
  // The data-root directory, or an error text; each implementation finds the home its own way.
  virtual std::expected<std::filesystem::path, std::string> root() const = 0;
  // The root joined with "updates"; an error of root() passes through unchanged.
  std::expected<std::filesystem::path, std::string> updates_dir() const {
    // g++ 12's std::expected has no transform(), so this is spelled out.
    auto r = root();
    if (!r) return std::unexpected(r.error());
    return *r / "updates";
  }
};

}  // namespace dessaro_core::root
