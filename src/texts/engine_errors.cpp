/*
 * Looks an engine error code up in a fixed table by a linear scan and returns the matching text
 * key, not the text itself.
 */
#include "texts/engine_errors.h"

#include <array>
#include <utility>

namespace vestral_desktop::cli_errors {
namespace {

// The count must grow with each new row. If it were larger than the number of rows, the rest would
// be empty pairs, and an empty code would match one and return an empty key. Two codes may share a
// key, as model_damaged and model_incomplete do.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> CODES = {{
    {"mic_lost", "cli_err.mic_lost"},
    {"mic_denied", "cli_err.mic_denied"},
    {"mic_unavailable", "cli_err.mic_unavailable"},
    {"duplex_busy", "cli_err.duplex_busy"},
    {"memory_busy", "cli_err.memory_busy"},
    {"memory_too_small", "cli_err.memory_too_small"},
    {"generation_busy", "cli_err.generation_busy"},
    {"control_token", "cli_err.control_token"},
    {"model_damaged", "cli_err.model_incomplete"},
    {"model_incomplete", "cli_err.model_incomplete"},
    {"model_migrating", "cli_err.migrating"},
    {"model_not_downloaded", "cli_err.not_downloaded"},
    {"invalid_sequence", "cli_err.invalid_sequence"},
    {"tts_text_too_long", "cli_err.tts_text_too_long"},
    {"tts_nothing_to_read", "cli_err.tts_nothing_to_read"},
    {"output_unwritable", "cli_err.output_unwritable"},
    {"gpu_numerically_broken", "cli_err.gpu_broken"},
    {"engine_upgrade_required", "cli_err.engine_upgrade_required"},
    {"metal_compiler_unavailable", "cli_err.metal_unavailable"},
}};

}  // namespace

std::optional<std::string_view> error_key(std::string_view code) {
  for (const auto& [known, key] : CODES) {
    if (known == code) return key;
  }
  return std::nullopt;
}

}  // namespace vestral_desktop::cli_errors
