/*
 * Decides for one box whether an engine value may replace its text: `sync_dna_box` looks up the
 * stored value, lets `dna_box_update` choose the text, and works out what counts as applied.
 */
#include "data/gen_defaults.h"

#include "data/text.h"

namespace data::gen_defaults {

std::optional<std::string> stored_value(ParamPairs params, std::string_view param) {
  for (const auto& [name, value] : params)
    if (name == param) return value;
  return std::nullopt;
}

std::optional<std::string> dna_box_update(std::string_view current, std::string_view builtin,
                                          const std::optional<std::string>& applied,
                                          const std::optional<std::string>& stored) {
  const std::string_view shown = text::trim(current);
  const bool untouched = shown == builtin || (applied && shown == *applied);
  if (!untouched) return std::nullopt;
  // With nothing stored, an untouched box returns to its built-in: showing an applied "800", it
  // gets "600".
  const std::string_view target = stored ? std::string_view(*stored) : builtin;
  if (shown == target) return std::nullopt;
  return std::string(target);
}

DnaBoxSync sync_dna_box(const DnaBox& box, std::string_view current,
                        const std::optional<std::string>& applied, ParamPairs params) {
  const auto stored = stored_value(params, box.param);
  if (auto text = dna_box_update(current, box.builtin, applied, stored))
    return {std::move(text), stored};
  const std::string_view target = stored ? std::string_view(*stored) : box.builtin;
  // The box already shows the target, perhaps typed by the user, so the stored value counts as
  // applied and later engine changes will reach the box.
  if (text::trim(current) == target) return {std::nullopt, stored};
  return {std::nullopt, applied};
}

}  // namespace data::gen_defaults
