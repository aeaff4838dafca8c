// Pure decisions of the decision page: the question kinds, the option lines, the request the
// engine reads on its input, and the reading of a finished job's reply into probabilities or an
// error text. DecisionOps and the decision view call these; tests drive them with tables.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "texts/message.h"

namespace vestral_desktop::app::decision {

enum class DecisionKind : uint8_t { Choice = 0, Score = 1, Noul = 2 };
std::string_view wire_type(DecisionKind kind);

enum class RequestError : uint8_t { NeedOptions = 0, ScoreLevels = 1, DuplicateOption = 2 };
std::string_view error_key(RequestError e);

enum class ConfidenceLevel : uint8_t { High, Mid, Low };

struct DecisionResult {
  std::vector<std::pair<std::string, double>> answers;
  std::string choice;
  DecisionKind kind = DecisionKind::Choice;
  std::optional<ConfidenceLevel> confidence;
  bool operator==(const DecisionResult&) const = default;
};

// The lines of the options input, trimmed, blank ones dropped.
std::vector<std::string> option_lines(std::string_view text);

// The request text, byte for byte: no white space between tokens, no trailing line end. The
// duplicate check runs before the count checks.
std::expected<std::string, RequestError> build_request(DecisionKind kind, std::string_view context,
                                                       std::string_view question,
                                                       const std::vector<std::string>& options);

// The answer to question "q" ("answers"."q") read for the run's kind; none when it does not fit.
std::optional<DecisionResult> parse_answer(DecisionKind kind,
                                           const std::vector<std::string>& options,
                                           const nlohmann::json& q);

// A finished job's outcome from its two logs' texts and whether it exited with status 0: the
// result, or the page's error message. Logs a warning on failure.
std::expected<DecisionResult, i18n::Message> outcome_from(std::string_view out,
                                                          std::string_view err,
                                                          const std::vector<std::string>& options,
                                                          DecisionKind kind, bool success);

// The confidence line's key; `rows` is the number of answers.
std::string_view confidence_key(ConfidenceLevel level, size_t rows);
// "0.70": the probability with two decimals.
std::string probability_text(double p);
// The filled share of a bar: the probability clamped to 0..1 (NaN is empty).
double bar_fraction(double p);

}  // namespace vestral_desktop::app::decision
