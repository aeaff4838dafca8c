/*
 * Holds the decision feature's rules apart from its state: it builds the JSON request and turns
 * the child's output into a result or a message. build_request names its single question "q", and
 * outcome_from looks for the answer under the same name before parse_answer reads it by kind. The
 * options must be the same list in the same order on both sides, since score answers are matched
 * by position and choice answers by text. The small functions at the end turn numbers into what
 * the page shows.
 */
#include "app/decision/rules.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "data/json_read.h"
#include "data/text.h"
#include "support/text.h"
#include "texts/engine_errors.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::decision {

namespace {

using json = nlohmann::json;

// A JSON string as the library writes it (escapes only what JSON requires, UTF-8 kept as it is).
void append_json_string(std::string& out, std::string_view s) {
  // The replace handler swaps invalid UTF-8 for the replacement character, where the default would
  // throw. The quotes are part of the output: a"b becomes "a\"b".
  out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Walks back from the end past blank lines; the result is empty if there is no other line.
std::string last_err_line(std::string_view err) {
  const auto lines = dessaro_core::text::split_lf(err);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto t = data::text::trim(*it);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

}  // namespace

// Choice leaves the switch for the last return, so a value outside the enum also gets a defined
// answer.
std::string_view wire_type(DecisionKind kind) {
  switch (kind) {
    case DecisionKind::Score:
      return "score";
    case DecisionKind::Noul:
      return "noul";
    case DecisionKind::Choice:
      break;
  }
  return "choice";
}

std::string_view error_key(RequestError e) {
  switch (e) {
    case RequestError::ScoreLevels:
      return "cap.decision.score_levels";
    case RequestError::DuplicateOption:
      return "cap.decision.duplicate_option";
    case RequestError::NeedOptions:
      break;
  }
  return "cap.decision.need_options";
}

// Trims each line and drops blank ones while keeping the order, which score levels depend on.
// "Low\n\n High " gives "Low" and "High".
std::vector<std::string> option_lines(std::string_view text) {
  std::vector<std::string> out;
  for (const auto line : dessaro_core::text::split_lf(text)) {
    const auto t = data::text::trim(line);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Options A and B with no question and no context give
// {"state":null,"questions":{"q":{"type":"choice","criteria":{"A":null,"B":null}}}}. The text is
// put together by hand so the options keep their order; an nlohmann::json object would sort its
// keys.
std::expected<std::string, RequestError> build_request(DecisionKind kind, std::string_view context,
                                                       std::string_view question,
                                                       const std::vector<std::string>& options) {
  std::string q = "{\"type\":";
  append_json_string(q, wire_type(kind));
  if (const auto t = data::text::trim(question); !t.empty()) {
    q += ",\"instructions\":";
    append_json_string(q, t);
  }
  // Equal options would collide as keys of the criteria object. This comes before the count, so A
  // and A is reported as a duplicate and not as too few options. The views point into options,
  // which outlives the set.
  std::set<std::string_view> seen;
  for (const auto& o : options)
    if (!seen.insert(o).second) return std::unexpected(RequestError::DuplicateOption);
  switch (kind) {
    case DecisionKind::Choice: {
      if (options.size() < 2) return std::unexpected(RequestError::NeedOptions);
      q += ",\"criteria\":{";
      for (size_t i = 0; i < options.size(); ++i) {
        if (i) q += ',';
        append_json_string(q, options[i]);
        q += ":null";
      }
      q += '}';
      break;
    }
    case DecisionKind::Score: {
      // Two to ten levels are accepted. Their place in the array is the index parse_answer later
      // looks up.
      if (options.size() < 2 || options.size() > 10)
        return std::unexpected(RequestError::ScoreLevels);
      q += ",\"criteria\":[";
      for (size_t i = 0; i < options.size(); ++i) {
        if (i) q += ',';
        append_json_string(q, options[i]);
      }
      q += ']';
      break;
    }
    case DecisionKind::Noul:
      break;
  }
  q += '}';
  // A blank context is sent as JSON null, not as an empty string.
  std::string state = "null";
  if (const auto t = data::text::trim(context); !t.empty()) {
    state.clear();
    append_json_string(state, t);
  }
  return "{\"state\":" + state + ",\"questions\":{\"q\":" + q + "}}";
}

// Reads the answer strictly: a part the kind requires that is missing or has the wrong type gives
// nullopt, which outcome_from reports as a failure. The answers follow the order of options, not
// that of the reply.
std::optional<DecisionResult> parse_answer(DecisionKind kind,
                                           const std::vector<std::string>& options, const json& q) {
  if (!q.is_object()) return std::nullopt;
  DecisionResult r;
  r.kind = kind;
  switch (kind) {
    case DecisionKind::Noul: {
      const auto p = q.find("noul");
      if (p == q.end() || !p->is_number()) return std::nullopt;
      const double yes = p->get<double>();
      const std::string yes_text(i18n::tr("cap.decision.yes"));
      const std::string no_text(i18n::tr("cap.decision.no"));
      // Only the yes side is in the reply, and no is the rest: 0.7 gives 0.7 and 0.3. Exactly 0.5
      // counts as yes.
      r.answers = {{yes_text, yes}, {no_text, 1.0 - yes}};
      r.choice = yes >= 0.5 ? yes_text : no_text;
      return r;
    }
    case DecisionKind::Score: {
      const auto probs = q.find("probabilities");
      if (probs == q.end() || !probs->is_object()) return std::nullopt;
      for (size_t i = 0; i < options.size(); ++i) {
        // Levels are keyed by their index as text, "0" for the first option.
        const auto v = probs->find(std::to_string(i));
        if (v == probs->end() || !v->is_number()) return std::nullopt;
        r.answers.emplace_back(options[i], v->get<double>());
      }
      // Without options the loop adds nothing, and the code below needs a first row to start from.
      if (r.answers.empty()) return std::nullopt;
      // Only a strictly greater value takes over, so on a tie the earlier level wins: 0.4, 0.4,
      // 0.2 picks the first.
      size_t best = 0;
      for (size_t i = 1; i < r.answers.size(); ++i)
        if (r.answers[i].second > r.answers[best].second) best = i;
      r.choice = r.answers[best].first;
      return r;
    }
    case DecisionKind::Choice: {
      const auto probs = q.find("probabilities");
      if (probs == q.end() || !probs->is_object()) return std::nullopt;
      for (const auto& o : options) {
        const auto v = probs->find(o);
        if (v == probs->end() || !v->is_number()) return std::nullopt;
        r.answers.emplace_back(o, v->get<double>());
      }
      // The choice comes from the reply's own field and is not worked out from the probabilities.
      const auto choice = q.find("choice");
      if (choice == q.end() || !choice->is_string()) return std::nullopt;
      r.choice = choice->get<std::string>();
      // Confidence is optional, and an answer without it is still valid. The bounds belong to the
      // upper level: 0.6 is High, 0.59 and 0.3 are Mid, 0.29 is Low.
      if (const auto c = q.find("confidence"); c != q.end() && c->is_number()) {
        const double v = c->get<double>();
        r.confidence = v >= 0.6   ? ConfidenceLevel::High
                       : v >= 0.3 ? ConfidenceLevel::Mid
                                  : ConfidenceLevel::Low;
      }
      return r;
    }
  }
  return std::nullopt;
}

// Finds the reply in the child's output and returns its result, or logs the failure and picks a
// message for the page. A result needs a successful exit, a reply without an error and an answer
// that parse_answer accepts.
std::expected<DecisionResult, i18n::Message> outcome_from(std::string_view out,
                                                          std::string_view err,
                                                          const std::vector<std::string>& options,
                                                          DecisionKind kind, bool success) {
  std::optional<json> reply;
  const auto lines = dessaro_core::text::split_lf(out);
  // Searches from the last line back, so other output around the reply is skipped and the latest
  // object with answers or an error wins.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto t = data::text::trim(*it);
    json v = data::json_read::parse_value(t);
    if (v.is_discarded() || !v.is_object()) continue;
    if (v.contains("answers") || v.contains("error")) {
      reply = std::move(v);
      break;
    }
  }

  std::optional<std::string> code;
  std::string said;
  bool cpu_next = false;
  // An error in the reply decides the outcome even if the child exited successfully or the reply
  // also holds answers.
  if (reply && reply->contains("error")) {
    const json& e = (*reply)["error"];
    if (e.is_object()) {
      if (const auto c = e.find("code"); c != e.end() && c->is_string())
        code = c->get<std::string>();
      if (const auto m = e.find("message"); m != e.end() && m->is_string())
        said = m->get<std::string>();
      else
        said = last_err_line(err);
      if (const auto n = e.find("cpu_next"); n != e.end() && n->is_boolean())
        cpu_next = n->get<bool>();
    } else {
      said = last_err_line(err);
    }
  } else {
    if (reply && success) {
      // The key exists here: the reply was kept for having answers or an error, and the error case
      // was handled above.
      const json& answers = (*reply)["answers"];
      if (answers.is_object()) {
        if (const auto q = answers.find("q"); q != answers.end() && q->is_object())
          if (auto r = parse_answer(kind, options, *q)) return std::move(*r);
      }
    }
    // Reached with no reply, a failed exit or an answer that did not parse; no code is set, so the
    // general failure message stays.
    said = last_err_line(err);
  }

  spdlog::warn("[decision] 决策没有出结果 success={} code={} said={}", success,
               code.value_or("none"), said);
  std::string_view key = "cap.decision.failed";
  if (code) {
    // The decision page's own messages come before the shared table. The GPU code gets its own
    // only when cpu_next is true; otherwise it goes to the table like other codes, and a code the
    // table lacks keeps the general message.
    if (*code == "input_too_large")
      key = "cap.decision.too_long";
    else if (*code == "gpu_numerically_broken" && cpu_next)
      key = "cap.decision.gpu_cpu";
    else if (const auto k = cli_errors::error_key(*code))
      key = *k;
  }
  return std::unexpected(i18n::Message::tr(std::string(key)));
}

std::string_view confidence_key(ConfidenceLevel level, size_t rows) {
  switch (level) {
    case ConfidenceLevel::High:
      // High confidence has two wordings: up to four rows use the first, five or more the plain
      // one.
      return rows < 5 ? "cap.decision.conf.high" : "cap.decision.conf.high_plain";
    case ConfidenceLevel::Mid:
      return "cap.decision.conf.mid";
    case ConfidenceLevel::Low:
      break;
  }
  return "cap.decision.conf.low";
}

// Rounds to two decimals and keeps trailing zeros: 0.876 gives 0.88 and 1 gives 1.00.
std::string probability_text(double p) { return fmt::format("{:.2f}", p); }

double bar_fraction(double p) {
  // Written as a negation so that NaN, which fails every comparison, gives an empty bar just like
  // zero and negative values. Above 1 the bar stays full: 1.2 gives 1.
  if (!(p > 0)) return 0;
  return p > 1 ? 1 : p;
}

}  // namespace vestral_desktop::app::decision
