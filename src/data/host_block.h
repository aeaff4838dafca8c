// Why this computer cannot run a catalog model (the engine's `hostFit` verdict), and the sentence
// shown for it. Filled by the catalog parser; read by the availability reasons, model cards and
// the download subsystem.
#pragma once

#include <cstdint>
#include <string>

namespace data {

struct HostBlock {
  std::string code;
  std::string message;  // the engine's own explanation; shown only in the Chinese interface

  // The tip in the current interface language; `min_memory_gb` 0 means the size is unknown.
  std::string tip(uint16_t min_memory_gb) const;

  bool operator==(const HostBlock&) const = default;
};

}  // namespace data
