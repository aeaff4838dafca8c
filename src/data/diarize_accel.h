// The speaker-diarization accelerator package of a speech model (the catalog's `diarizeAccel`).
// Filled by the catalog parser; read by the speech-recognition pages.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace data::diarize_accel {

enum class DiarizeAccelState : uint8_t { Installed, NotInstalled, Disabled };

struct DiarizeAccel {
  std::string model;  // trimmed, never blank
  DiarizeAccelState state = DiarizeAccelState::NotInstalled;
  std::optional<uint64_t> size_bytes;  // filled afterwards from the catalog's accelerator entries

  // None unless `model` has visible text and `state` is exactly one of the three known words.
  static std::optional<DiarizeAccel> from_wire(const nlohmann::json& value);
  // The same rule over members already read (absent: missing or not a string).
  static std::optional<DiarizeAccel> from_parts(std::optional<std::string_view> model,
                                                std::optional<std::string_view> state);

  bool operator==(const DiarizeAccel&) const = default;
};

}  // namespace data::diarize_accel
