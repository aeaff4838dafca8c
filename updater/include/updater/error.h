// Every failure of the self-update library as one value with a Chinese sentence for the detail
// line. The library's steps produce it; the client turns its kind into a localised headline.
#pragma once

#include <cstdint>
#include <string>

namespace dessaro_update::error {

class UpdateError {
 public:
  // The order is the kind's index and is kept even for kinds this platform never produces.
  enum class Kind : uint8_t {
    NotBundled,
    FromDmg,
    NoPermission,  // payload: the directory
    Unsigned,      // payload: message
    InProgress,
    Aborted,
    NoDataDir,    // payload: message
    Network,      // payload: message
    ServerError,  // payload: message
    BadManifest,  // payload: message
    InsecureUrl,  // payload: the URL
    Checksum,
    BadPackage,  // payload: message
    Mount,       // payload: package path; second: message
    InstallFailed,
    DiskFull,
    WriteDenied,
    ReadOnly,
    NotAppImage,
  };

  explicit UpdateError(Kind kind, std::string payload = {}, std::string second = {})
      : kind_(kind), payload_(std::move(payload)), second_(std::move(second)) {}

  static UpdateError mount(std::string package_path, std::string message) {
    return UpdateError(Kind::Mount, std::move(package_path), std::move(message));
  }

  Kind kind() const { return kind_; }
  int index() const { return static_cast<int>(kind_); }
  // The message, directory or URL the kind carries (the package path for Mount); empty otherwise.
  const std::string& payload() const { return payload_; }
  // The message of Mount; empty for every other kind.
  const std::string& second() const { return second_; }

  // The sentence shown as the detail line.
  std::string display() const;

  bool operator==(const UpdateError&) const = default;

 private:
  Kind kind_;
  std::string payload_;
  std::string second_;
};

}  // namespace dessaro_update::error
