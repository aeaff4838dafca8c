/*
 * Turns the engine's replies for the two research runs into typed results, and those into the
 * words on the page. A proof reply is read leniently, falling back to its raw text, while a
 * self-test report is read strictly and any malformed part fails the whole test. A report goes
 * through parse_strict, then read_run for each entry, and verdict condenses the runs into one
 * answer for smoke_line and offers_logs.
 */
#include "app/research/rules.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "data/json_read.h"
#include "data/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::research {

namespace {

using json = nlohmann::json;

// nlohmann keeps the last of two equal keys without a word; the self test must refuse such a
// report, so a first pass tracks every object's keys (and the nesting, bounded as for every
// engine reply) before the report is read. (The library's parser with a callback could track
// them while it builds, but it looks through the whole parent at every object's end: quadratic
// for a list of runs.)
struct KeyCheck : data::json_read::ShapePass {
  // One set per open object, the innermost last, so the same key may appear in a parent and its
  // child but not twice in one object.
  std::vector<std::set<std::string>> keys;
  // Objects and arrays count together, so every start that opens a level needs its matching
  // decrement at the end.
  size_t depth = 0;
  bool open() { return ++depth <= data::json_read::MAX_DEPTH; }
  bool start_object(size_t) {
    keys.emplace_back();
    return open();
  }
  // insert answers false for a key already present, and a false answer stops the parse:
  // {"a":1,"a":2} is refused at the second "a".
  bool key(json::string_t& k) { return keys.back().insert(k).second; }
  bool end_object() {
    keys.pop_back();
    --depth;
    return true;
  }
  bool start_array(size_t) { return open(); }
  bool end_array() {
    --depth;
    return true;
  }
};

std::optional<json> parse_strict(std::string_view text) {
  KeyCheck check;
  if (!json::sax_parse(text, &check)) return std::nullopt;
  // The check keeps no values, so the text is parsed again to build them.
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<SmokeReason> reason_of(std::string_view text) {
  if (text == "answered_directly") return SmokeReason::answered_directly;
  if (text == "format_unrecognized") return SmokeReason::format_unrecognized;
  if (text == "timeout") return SmokeReason::timeout;
  if (text == "serve_unavailable") return SmokeReason::serve_unavailable;
  return std::nullopt;
}

struct Run {
  std::string endpoint;
  bool called = false;
  uint64_t ms = 0;
  std::optional<std::string> reason;
};

// `endpoint` and `toolCalled` are required; `ms` and `reason` may be absent. A null `reason`
// counts as absent, but a null `ms` refuses the run.
std::optional<Run> read_run(const json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto ep = j.find("endpoint");
  const auto called = j.find("toolCalled");
  if (ep == j.end() || !ep->is_string() || called == j.end() || !called->is_boolean())
    return std::nullopt;
  Run run{ep->get<std::string>(), called->get<bool>(), 0, std::nullopt};
  if (const auto ms = j.find("ms"); ms != j.end()) {
    // Refuses negative and fractional numbers, such as -5 or 1.5, so the sum in verdict works on
    // whole milliseconds.
    if (!ms->is_number_unsigned()) return std::nullopt;
    run.ms = ms->get<uint64_t>();
  }
  if (const auto r = j.find("reason"); r != j.end() && !r->is_null()) {
    if (!r->is_string()) return std::nullopt;
    run.reason = r->get<std::string>();
  }
  return run;
}

}  // namespace

// Text that is not JSON is shown trimmed, as it came. In an object, `code` wins over `content`
// unless it is blank; valid JSON with neither gives empty content.
ProveOut parse_prove(std::string_view text) {
  const json value = data::json_read::parse_value(text);
  if (value.is_discarded()) return {ProveOut::Kind::Raw, std::string(data::text::trim(text))};
  if (value.is_object()) {
    if (const auto code = value.find("code"); code != value.end() && code->is_string()) {
      const auto& s = code->get_ref<const std::string&>();
      if (data::text::has_visible(s)) return {ProveOut::Kind::Code, s};
    }
    if (const auto content = value.find("content"); content != value.end() && content->is_string())
      return {ProveOut::Kind::Content, content->get<std::string>()};
  }
  return {ProveOut::Kind::Content, {}};
}

SmokeVerdict verdict(std::string_view text) {
  const auto report = parse_strict(text);
  if (!report || !report->is_object()) return SmokeVerdict::failed();
  const auto runs_it = report->find("toolRuns");
  if (runs_it == report->end() || !runs_it->is_array()) return SmokeVerdict::failed();
  std::vector<Run> runs;
  for (const json& j : *runs_it) {
    auto run = read_run(j);
    if (!run) return SmokeVerdict::failed();
    runs.push_back(std::move(*run));
  }
  // Fewer than two runs is a failure even if each of them called the tool.
  if (runs.size() < 2) return SmokeVerdict::failed();
  for (const Run& run : runs) {
    if (run.called) continue;
    std::string label = run.endpoint == "chat"        ? std::string("Chat")
                        : run.endpoint == "responses" ? std::string("Responses")
                                                      : run.endpoint;
    // The first run without a tool call decides the verdict, in the report's order. A missing
    // reason and an unknown word both become `other`.
    const SmokeReason reason =
        run.reason ? reason_of(*run.reason).value_or(SmokeReason::other) : SmokeReason::other;
    return SmokeVerdict::failed(std::move(label), reason);
  }
  // Runs of 1200 and 2300 ms add up to 3500, stored as 3.5 seconds.
  uint64_t total = 0;
  for (const Run& run : runs) total += run.ms;
  // A passed verdict still needs a value for the reason; smoke_line and offers_logs do not use it
  // then.
  return {true, double(total) / 1000.0, std::nullopt, SmokeReason::other};
}

std::string_view reason_key(SmokeReason reason) {
  switch (reason) {
    case SmokeReason::answered_directly:
      return "cap.research.smoke.answered_directly";
    case SmokeReason::format_unrecognized:
      return "cap.research.smoke.format_unrecognized";
    case SmokeReason::timeout:
      return "cap.research.smoke.timeout";
    case SmokeReason::serve_unavailable:
      return "cap.research.smoke.serve_unavailable";
    case SmokeReason::other:
      break;
  }
  return "cap.research.smoke.other";
}

std::string smoke_line(const SmokeVerdict& v) {
  if (v.passed)
    return i18n::trf("cap.research.smoke.ok", {{"s", fmt::format("{:.1f}", v.seconds)}});
  const std::string reason(i18n::tr(reason_key(v.reason)));
  if (!v.endpoint) return i18n::trf("cap.research.smoke.fail", {{"reason", reason}});
  return i18n::trf("cap.research.smoke.fail_at", {{"endpoint", *v.endpoint}, {"reason", reason}});
}

// Logs are offered only when the server was unavailable or the cause is unknown; the other reasons
// already say what happened.
bool offers_logs(const SmokeVerdict& v) {
  return !v.passed &&
         (v.reason == SmokeReason::serve_unavailable || v.reason == SmokeReason::other);
}

std::string openai_endpoint(uint16_t port) { return fmt::format("http://localhost:{}/v1", port); }

}  // namespace vestral_desktop::app::research
