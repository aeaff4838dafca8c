// Pure decisions of the life-science page: the number fields read into run parameters, the
// engine's command line for a run, the reading of a finished run's output into a score, a
// continuation or a failure text, and the display lines of a generated sequence. DnaOps and the
// life-science view call these; tests and the benchmark drive them directly.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "texts/message.h"

namespace vestral_desktop::app::dna {

struct DnaParams {
  enum class Kind : uint8_t { Score, Greedy, Sampled };
  Kind kind = Kind::Score;
  uint64_t bases = 0;
  float temperature = 0;
  uint64_t seed = 0;
  bool operator==(const DnaParams&) const = default;
};

enum class DnaParamError : uint8_t { Bases, Temperature, Seed };
std::string_view param_error_key(DnaParamError e);

// The first field that fails, in the order bases, temperature, seed; Score reads nothing.
std::expected<DnaParams, DnaParamError> parse_params(bool score, std::string_view bases,
                                                     std::string_view temperature,
                                                     std::string_view seed);

// The shortest text that reads back as the same float, never in exponent form ("1", "0.7").
std::string float_text(float value);

// The engine's arguments (without the tool itself): "--json run <model> @<input>" and the mode's.
std::vector<std::string> run_args(const std::string& model, const std::string& input,
                                  const DnaParams& params);

// The key's text in the chosen language with "{name}" replaced pair by pair.
std::string args_text(bool english, std::string_view key,
                      const std::vector<std::pair<std::string, std::string>>& pairs);

struct LowBase {
  std::string base;
  uint64_t pos = 0;  // one-based
  double p = 0;
  bool operator==(const LowBase&) const = default;
};

struct DnaResult {
  enum class Kind : uint8_t { Likelihood, Generated };
  Kind kind = Kind::Generated;
  // Likelihood
  std::vector<LowBase> lowest;
  uint64_t bases = 0;
  double mean_logp = 0;
  double perplexity = 0;
  // Generated
  std::string generated;
  bool operator==(const DnaResult&) const = default;
};

// A finished run's outcome from its logs: the result, or the message the page shows (the
// engine's own words kept as they are). Logs a warning on failure.
std::expected<DnaResult, i18n::Message> outcome_of(bool success, std::string_view out,
                                                   std::string_view err);

// The text cut into lines of `width` bytes; a character cut at a boundary reads as U+FFFD.
std::vector<std::string> wrap_bases(std::string_view text, size_t width);

// The debug form of a character the engine refused (quotes, backslash and control characters
// escaped).
std::string debug_escape(std::string_view s);

// The temperature text lets the seed field show: a number t with 0 < t <= 2.
bool seed_shown(std::string_view temperature);

}  // namespace vestral_desktop::app::dna
