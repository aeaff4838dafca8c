/*
 * Turns the speed figures of a JSON reply into a record, combines the records of several pieces,
 * and writes the readout line. Parsing drops or zeroes figures of the wrong type or range, so one
 * bad field doesn't cost the rest. Merging weights rates by time instead of averaging them, and
 * the decode rate survives only when enough of the decode time has one. Rounding to whole numbers
 * happens only when the line is written.
 */
#include "texts/timings.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "texts/i18n.h"

namespace vestral_desktop::timings {
namespace {

using nlohmann::json;

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0; }

std::optional<double> number(const json& obj, std::string_view name) {
  const auto it = obj.find(name);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A non-negative value may be stored as signed when the JSON was built in code instead of parsed,
// so both integer kinds are accepted. A negative value or a float gives nothing.
std::optional<std::uint64_t> non_negative_integer(const json& obj, std::string_view name) {
  const auto it = obj.find(name);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const std::int64_t v = it->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// One decimal, halves away from zero.
double round1(double v) { return std::round(v * 10) / 10; }

// The comparison subtracts from the maximum, which cannot wrap, whereas testing a + b afterwards
// would come too late.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Milliseconds as seconds with exactly one decimal, rounded to the nearest tenth ("0.8").
std::string seconds_text(std::uint64_t ms) {
  // For 1250 ms this is 12 tenths plus 1 for the remaining 50, giving "1.3". Integer arithmetic
  // avoids both float error and overflow near the top of the range.
  const std::uint64_t tenths = ms / 100 + (ms % 100 >= 50 ? 1 : 0);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Rounded to a whole number, halves away from zero, kept in the signed 64-bit range; NaN is 0.
std::int64_t whole_rate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // As a double this literal is 2^63, one above the largest signed value, so the test must include
  // equality; casting such a value would be undefined.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Averages decode rates weighted by decode time. With one piece at 50 tok/s over 2 s and another
// without a rate lasting 1 s, coverage is 2/3 and the result is 50; if the second lasts 3 s,
// coverage is 2/5 and there is no result.
std::optional<double> merged_decode_rate(std::span<const Timings> pieces) {
  double covered_s = 0;  // decode time of pieces that report a decode rate
  double weighted = 0;
  double all_s = 0;  // decode time of every piece
  for (const Timings& t : pieces) {
    if (t.ttft_ms) {
      all_s +=
          t.elapsed_ms > *t.ttft_ms ? static_cast<double>(t.elapsed_ms - *t.ttft_ms) / 1000 : 0;
    } else {
      // Without a first-token time the whole duration counts as decode time, which lowers the
      // coverage.
      all_s += static_cast<double>(t.elapsed_ms) / 1000;
    }
    const bool qualifies = t.decode_tok_per_s && std::isfinite(*t.decode_tok_per_s) &&
                           *t.decode_tok_per_s > 0 && t.ttft_ms && t.elapsed_ms > *t.ttft_ms;
    if (!qualifies) continue;
    const double d = static_cast<double>(t.elapsed_ms - *t.ttft_ms) / 1000;
    covered_s += d;
    weighted += *t.decode_tok_per_s * d;
  }
  // Less than half of the decode time covered by a rate would misstate the whole reply.
  if (covered_s > 0 && all_s > 0 && covered_s / all_s >= 0.5) return round1(weighted / covered_s);
  return std::nullopt;
}

}  // namespace

std::optional<Timings> Timings::parse(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find("timings");
  if (it == reply.end() || !it->is_object()) return std::nullopt;
  const json& obj = *it;

  Timings t;
  t.tok_per_s = finite_or_zero(number(obj, "tok_per_s").value_or(0));
  if (const auto d = number(obj, "decode_tok_per_s"); d && std::isfinite(*d) && *d > 0) {
    t.decode_tok_per_s = *d;
  }
  t.ttft_ms = non_negative_integer(obj, "ttft_ms");
  t.elapsed_ms = non_negative_integer(obj, "elapsed_ms").value_or(0);
  t.load_ms = non_negative_integer(obj, "load_ms").value_or(0);
  return t;
}

// Rate times seconds recovers each piece's token count: 10 tok/s for 1 s and 40 tok/s for 3 s make
// 130 tokens in 4 s, so 32.5 and not the plain mean of 25.
std::optional<Timings> Timings::merge(std::span<const Timings> pieces) {
  if (pieces.empty()) return std::nullopt;
  double tokens = 0;
  double seconds = 0;
  Timings out;
  for (const Timings& t : pieces) {
    const double s = static_cast<double>(t.elapsed_ms) / 1000;
    tokens += t.tok_per_s * s;
    seconds += s;
    out.elapsed_ms = saturating_add(out.elapsed_ms, t.elapsed_ms);
    out.load_ms = saturating_add(out.load_ms, t.load_ms);
  }
  out.tok_per_s = seconds > 0 ? round1(tokens / seconds) : 0;
  out.decode_tok_per_s = merged_decode_rate(pieces);
  // The reader waits only for the first piece's first token, so later pieces don't contribute
  // here.
  out.ttft_ms = pieces.front().ttft_ms;
  return out;
}

// The rounded rate decides what is shown: below 0.5 it becomes 0 and is left out, while the
// first-token time still appears outside the throughput form.
std::optional<std::string> Timings::readout_line(const Timings& t, bool throughput) {
  const std::int64_t r = whole_rate(t.decode_tok_per_s ? *t.decode_tok_per_s : t.tok_per_s);
  const std::string rate = std::to_string(r);
  std::vector<std::string> parts;
  const auto add_ttft = [&] {
    if (t.ttft_ms)
      parts.push_back(i18n::trf("cap.readout.ttft", {{"v", seconds_text(*t.ttft_ms)}}));
  };
  if (r > 0) {
    if (throughput) {
      parts.push_back(i18n::trf("cap.readout.throughput", {{"v", rate}}));
    } else {
      parts.push_back(t.decode_tok_per_s ? i18n::trf("cap.readout.tps", {{"v", rate}})
                                         : i18n::trf("cap.readout.tps_e2e", {{"v", rate}}));
      add_ttft();
    }
  } else if (!throughput) {
    add_ttft();
  }
  if (t.load_ms != 0)
    parts.push_back(i18n::trf("cap.readout.load", {{"v", seconds_text(t.load_ms)}}));
  if (parts.empty()) return std::nullopt;

  std::string line = "\u00b7 ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += " \u00b7 ";
    line += parts[i];
  }
  return line;
}

}  // namespace vestral_desktop::timings
