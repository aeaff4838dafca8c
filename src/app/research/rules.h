// Pure decisions of the research page: reading the engine's answers to the code proof and the
// tool-calling self test, and the texts the page shows for them. ResearchOps and the research
// view call these; tests drive them with tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestral_desktop::app::research {

// What a code-proof run produced.
struct ProveOut {
  enum class Kind : uint8_t {
    Code,     // the proof code, as the engine returned it
    Content,  // the model's answer without a code block (possibly empty)
    Raw,      // the failure text: the engine's error, or the output when it was not JSON
  };
  Kind kind = Kind::Content;
  std::string text;
  bool operator==(const ProveOut&) const = default;
};

// The index of each reason is the index of its text key.
enum class SmokeReason : uint8_t {
  answered_directly,
  format_unrecognized,
  timeout,
  serve_unavailable,
  other
};

struct SmokeVerdict {
  bool passed = false;
  double seconds = 0;                   // passed: the summed duration of all runs
  std::optional<std::string> endpoint;  // failed: the label of the endpoint that failed
  SmokeReason reason = SmokeReason::other;
  bool operator==(const SmokeVerdict&) const = default;

  static SmokeVerdict failed(std::optional<std::string> endpoint = std::nullopt,
                             SmokeReason reason = SmokeReason::other) {
    return {false, 0, std::move(endpoint), reason};
  }
};

// The code when it is not blank, else the content, else empty content; output that is not one
// JSON value stays as raw text (trimmed).
ProveOut parse_prove(std::string_view text);

// Strict reading of the self-test report: exactly one JSON object (white space may follow),
// "toolRuns" of at least two runs, no key given twice. Anything else is the generic failure.
SmokeVerdict verdict(std::string_view text);

// The text key of a reason.
std::string_view reason_key(SmokeReason reason);
// The one line the self-test row shows for a verdict, in the current language.
std::string smoke_line(const SmokeVerdict& v);
// Whether the row offers the logs folder for this verdict.
bool offers_logs(const SmokeVerdict& v);
// The OpenAI-protocol address of the engine on `port`.
std::string openai_endpoint(uint16_t port);

}  // namespace vestral_desktop::app::research
