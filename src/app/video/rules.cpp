/*
 * Chooses the clip length, reads the duration plan from a helper run's output and builds the
 * request body. parse_plan() turns the two output streams into either a plan or a message to show.
 * chosen_seconds() later picks a length from that plan, and video_body() writes it as text.
 */
#include "app/video/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "data/json_read.h"
#include "support/text.h"

namespace vestral_desktop::app {

namespace {

// Exact comparison: a length close to a choice does not count as offered.
bool offers(const std::vector<double>& choices, double s) {
  return std::find(choices.begin(), choices.end(), s) != choices.end();
}

}  // namespace

std::optional<double> VideoState::chosen_seconds() const {
  if (!plan) return std::nullopt;
  const auto* p = std::get_if<VideoPlan>(&*plan);
  if (!p) return std::nullopt;
  // The user's pick, then the plan's default, then the longest choice. With choices 4 and 6, a
  // pick of 8 and a default of 10, the result is 6. `chosen` itself is not changed, so the pick
  // applies again if a later plan offers it.
  if (chosen && offers(p->choices, *chosen)) return chosen;
  if (offers(p->choices, p->default_seconds)) return p->default_seconds;
  if (p->choices.empty()) return std::nullopt;
  return *std::max_element(p->choices.begin(), p->choices.end());
}

namespace video {

namespace jf = data::json_read;
using nlohmann::json;

namespace {

// Lines ending at "\n" (a "\r" before it dropped), last first.
std::vector<std::string_view> lines_last_first(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // `<=` lets text that ends in a newline yield a last empty line: "a\r\nb\n" gives "", "b", "a".
  // The views point into `text`, which must outlive them.
  while (start <= text.size()) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<double> number(const json& obj, std::string_view key) {
  const json* m = jf::member(obj, key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

std::optional<uint32_t> count32(const json& obj, std::string_view key) {
  const auto n = jf::count(obj, key);
  if (!n) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::optional<VideoPlan> plan_of(const json& doc) {
  if (jf::str(doc, "type") != "plan") return std::nullopt;
  VideoPlan plan;
  if (const json* c = jf::member(doc, "choices"); c && c->is_array())
    for (const auto& e : *c)
      if (e.is_number()) plan.choices.push_back(e.get<double>());
  const auto max = number(doc, "max_seconds");
  // Written as !(x > 0) so that NaN is turned down along with zero and negatives. A plan without a
  // numeric choice is no plan.
  if (!max || !(*max > 0) || plan.choices.empty()) return std::nullopt;
  plan.max_seconds = *max;
  if (const json* e = jf::member(doc, "estimate"); e && e->is_object()) {
    const auto s = number(*e, "seconds");
    const auto lo = count32(*e, "min_s");
    const auto hi = count32(*e, "max_s");
    // All three numbers or no estimate at all.
    if (s && lo && hi) plan.estimate = PlanEstimate{*s, *lo, *hi};
  }
  // The fallback need not be among the choices; chosen_seconds() checks that before using it.
  plan.default_seconds = number(doc, "default_seconds").value_or(plan.max_seconds);
  plan.tier_64g = jf::flag_or(doc, "tier_64g", false);
  plan.peak_gb = count32(doc, "peak_gb").value_or(0);
  return plan;
}

}  // namespace

std::expected<VideoPlan, i18n::Message> parse_plan(std::string_view out, std::string_view err) {
  const std::string text = dessaro_core::text::utf8_lossy(out);
  // Searches from the end, passing over lines that are not JSON, so log text around the answer
  // does no harm.
  for (const auto line : lines_last_first(text)) {
    const auto doc = jf::parse(dessaro_core::text::trim(line));
    if (!doc) continue;
    if (auto plan = plan_of(*doc)) return *plan;
    if (auto message = jf::nonempty_str(*doc, "message"))
      return std::unexpected(i18n::Message::verbatim(std::move(*message)));
    // Only the last JSON line counts: if it holds neither a plan nor a message, earlier ones are
    // not tried and the error stream is read instead.
    break;
  }
  const std::string err_text = dessaro_core::text::utf8_lossy(err);
  for (const auto line : lines_last_first(err_text)) {
    const auto trimmed = dessaro_core::text::trim(line);
    // The last line with any text is shown word for word.
    if (!trimmed.empty()) return std::unexpected(i18n::Message::verbatim(std::string(trimmed)));
  }
  return std::unexpected(i18n::Message::tr("cap.video.err_unknown"));
}

std::string seconds_text(double s) {
  // 8.0 gives "8", 7.5 gives "7.5" and 7.26 gives "7.3". Whole values at or below zero give "0",
  // which also avoids "-0".
  if (s - std::trunc(s) == 0) return s <= 0 ? "0" : fmt::format("{:.0f}", s);
  return fmt::format("{:.1f}", s);
}

nlohmann::ordered_json video_body(const std::string& prompt, double seconds) {
  nlohmann::ordered_json body;
  body["prompt"] = prompt;
  // Sent as a string, not as a JSON number.
  body["seconds"] = seconds_text(seconds);
  body["x_save_to_export"] = true;
  return body;
}

}  // namespace video

}  // namespace vestral_desktop::app
