// Speed figures of one engine reply ("timings" in its JSON), merged over a reply made of pieces
// and written as the one-line readout under an answer. Read by the chat, translation,
// transcription, OCR and knowledge-search replies; the readout is shown by the capability pages.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

namespace vestral_desktop::timings {

struct Timings {
  double tok_per_s = 0;                    // end to end, prompt reading included
  std::optional<double> decode_tok_per_s;  // writing alone; only when finite and above 0
  std::optional<std::uint64_t> ttft_ms;    // time to the first token
  std::uint64_t elapsed_ms = 0;
  std::uint64_t load_ms = 0;

  // The member "timings" of a reply; nothing when it is absent or not an object. Integer fields
  // take only non-negative JSON integers (12.0 counts as absent).
  static std::optional<Timings> parse(const nlohmann::json& reply);

  // One record for a reply made of several pieces; nothing for no pieces.
  static std::optional<Timings> merge(std::span<const Timings> pieces);

  // "· 42 tok/s (writing) · first token 0.8s · load 1.2s" in the current language, or nothing
  // when there is no figure to show. The throughput form is the knowledge search's.
  static std::optional<std::string> readout_line(const Timings& t, bool throughput);

  bool operator==(const Timings&) const = default;
};

}  // namespace vestral_desktop::timings
