/*
 * Turns the output of the engine's plan command into a MusicPlan or an error text, and derives the
 * lengths on offer from a plan. parse_plan picks the last JSON line of the output, and plan_of
 * checks it and fills in defaults. Only a missing or contradictory range makes a plan invalid;
 * other unusable fields fall back. parse_steps cleans the engine's steps while parsing, whereas
 * length_choices applies the range again, because the built-in steps are not checked against it.
 */
#include "app/music/plan.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "data/json_read.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::music {

namespace {

using nlohmann::json;
namespace text = dessaro_core::text;

constexpr double U32_MAX = 4294967295.0;

// The lines of `bytes` as lossy UTF-8, each trimmed (a CR before the LF goes with the trim).
std::vector<std::string> trimmed_lines(std::string_view bytes) {
  // Decoded before splitting, so that broken bytes cannot spoil the JSON parser's input. Empty
  // output still gives one empty line, which the callers skip.
  const std::string decoded = text::utf8_lossy(bytes);
  std::vector<std::string> out;
  std::string_view rest = decoded;
  while (true) {
    const size_t nl = rest.find('\n');
    // Without a further newline, nl is npos and substr takes the whole rest, so an unterminated
    // last line is kept.
    out.emplace_back(text::trim(rest.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

// A range bound or default length: a positive, finite number no larger than u32, fraction dropped.
std::optional<uint32_t> seconds_value(const json& reply, const char* key) {
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_number()) return std::nullopt;
  const double x = it->get<double>();
  // Checked before the cast, since converting a double outside the range of uint32_t is undefined
  // behaviour.
  if (!std::isfinite(x) || x <= 0 || x > U32_MAX) return std::nullopt;
  return static_cast<uint32_t>(x);
}

std::optional<MusicPlan> plan_of(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto type = reply.find("type");
  if (type == reply.end() || !type->is_string() || type->get<std::string>() != "plan")
    return std::nullopt;
  const auto lo = seconds_value(reply, "min_seconds");
  const auto hi = seconds_value(reply, "max_seconds");
  // A reversed range is rejected here; length_choices relies on it, because std::clamp needs its
  // lower bound not to exceed the upper.
  if (!lo || !hi || *lo > *hi) return std::nullopt;
  MusicPlan p;
  p.min_seconds = *lo;
  p.max_seconds = *hi;
  p.default_seconds = seconds_value(reply, "default_seconds").value_or(30);
  // Negative, fractional or non-numeric values leave the default in place. Larger numbers keep
  // their low 32 bits: 4294967298 becomes 2.
  if (const auto v = reply.find("default_versions"); v != reply.end() && v->is_number_unsigned())
    p.default_versions = static_cast<uint32_t>(v->get<uint64_t>() & 0xffffffffu);
  // An unknown code means Auto, while an empty or missing one leaves the struct's default.
  if (const auto l = reply.find("default_lang"); l != reply.end() && l->is_string()) {
    const auto code = l->get<std::string>();
    if (!code.empty())
      p.default_lang = code == "zh"   ? MusicLang::Zh
                       : code == "en" ? MusicLang::En
                                      : MusicLang::Auto;
  }
  if (const auto e = reply.find("experimental_languages"); e != reply.end() && e->is_array())
    for (const auto& code : *e)
      if (code.is_string()) p.experimental_languages.push_back(code.get<std::string>());
  static const json NONE;
  const auto c = reply.find("choices");
  // A missing list is passed as JSON null, which parse_steps answers with the built-in steps.
  p.choices = parse_steps(c == reply.end() ? NONE : *c, p.min_seconds, p.max_seconds);
  return p;
}

}  // namespace

std::string_view lang_code(MusicLang lang) {
  switch (lang) {
    case MusicLang::Zh:
      return "zh";
    case MusicLang::En:
      return "en";
    case MusicLang::Auto:
      break;
  }
  return "auto";
}

// Keeps whole numbers within the range, in the order given. For 10 to 100, the list [30, 45.5,
// 200, "60"] leaves only 30.
std::vector<uint32_t> parse_steps(const json& choices, uint32_t min_seconds, uint32_t max_seconds) {
  std::vector<uint32_t> out;
  if (choices.is_array())
    for (const auto& c : choices) {
      if (!c.is_number()) continue;
      const double x = c.get<double>();
      if (!std::isfinite(x) || std::trunc(x) != x) continue;
      if (x < double(min_seconds) || x > double(max_seconds)) continue;
      out.push_back(static_cast<uint32_t>(x));
    }
  if (out.empty()) out = {30, 60, 120, 180, 300};
  return out;
}

// Returns a sorted list without duplicates that is never empty. A plan of 10 to 100 with the
// built-in steps and a default of 30 gives 30 and 60.
std::vector<uint32_t> length_choices(const MusicPlan& plan) {
  std::vector<uint32_t> out;
  auto keep = [&](uint32_t n) {
    if (n >= plan.min_seconds && n <= plan.max_seconds) out.push_back(n);
  };
  for (const uint32_t n : plan.choices) keep(n);
  keep(plan.default_seconds);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // Nothing fitted: for a range of 40 to 50 with the built-in steps and a default of 30, the one
  // choice is 40.
  if (out.empty())
    out.push_back(std::clamp(plan.default_seconds, plan.min_seconds, plan.max_seconds));
  return out;
}

PlanOutcome parse_plan(std::string_view out, std::string_view err) {
  const auto lines = trimmed_lines(out);
  std::optional<json> reply;
  // Searched from the end, so log lines around the reply do no harm. The last line that parses is
  // taken even if it is no plan; earlier ones are not tried.
  for (auto it = lines.rbegin(); it != lines.rend() && !reply; ++it) {
    if (it->empty()) continue;
    json j = data::json_read::parse_value(*it);
    if (!j.is_discarded()) reply = std::move(j);
  }
  if (reply) {
    if (auto plan = plan_of(*reply)) return *std::move(plan);
    if (reply->is_object())
      if (const auto m = reply->find("message");
          m != reply->end() && m->is_string() && !m->get<std::string>().empty())
        return std::unexpected(m->get<std::string>());
  }
  // Without a plan or a message in the reply, the last non-blank error line serves as the reason.
  const auto err_lines = trimmed_lines(err);
  for (auto it = err_lines.rbegin(); it != err_lines.rend(); ++it)
    if (!it->empty()) return std::unexpected(*it);
  return std::unexpected(std::string(i18n::tr("cap.image.err_unknown")));
}

}  // namespace vestral_desktop::app::music
