/*
 * Splits reading from judging: the JSON side only pulls out two strings, and one shared rule
 * accepts or rejects them, so callers with another JSON reader get the same result.
 */
#include "data/diarize_accel.h"

#include <nlohmann/json.hpp>

#include "data/json_read.h"
#include "data/text.h"

namespace data::diarize_accel {

std::optional<DiarizeAccel> DiarizeAccel::from_wire(const nlohmann::json& value) {
  const auto model = json_read::str(value, "model");
  const auto state = json_read::str(value, "state");
  // The views point into the local strings above, which outlive the call.
  return from_parts(model ? std::optional<std::string_view>(*model) : std::nullopt,
                    state ? std::optional<std::string_view>(*state) : std::nullopt);
}

std::optional<DiarizeAccel> DiarizeAccel::from_parts(std::optional<std::string_view> model,
                                                     std::optional<std::string_view> state) {
  if (!model || !text::has_visible(*model) || !state) return std::nullopt;
  DiarizeAccel a;
  // Only the model is trimmed; the state is compared as it came, so "installed " with a trailing
  // space gives none.
  a.model = std::string(text::trim(*model));
  if (*state == "installed")
    a.state = DiarizeAccelState::Installed;
  else if (*state == "not_installed")
    a.state = DiarizeAccelState::NotInstalled;
  else if (*state == "disabled")
    a.state = DiarizeAccelState::Disabled;
  else
    return std::nullopt;
  return a;
}

}  // namespace data::diarize_accel
