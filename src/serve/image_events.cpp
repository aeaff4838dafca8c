#include "serve/image_events.h"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "data/json_read.h"
#include "data/simdjson_lazy.h"
#include "support/text.h"

namespace image_events {

namespace {

using nlohmann::json;
namespace text = dessaro_core::text;

// A line longer than this is cut: no event is that long, and a runaway standard-error line must
// not grow the reader without bound.
constexpr size_t MAX_LINE = dessaro_core::LogFollow::LINE_CAP;
// The most of a plain line kept for the failure text: the tool's own messages are far shorter,
// and a runaway line must not become a text the page lays out at length.
constexpr size_t PLAIN_CAP = 4096;

using simdjson::dom::element;
using simdjson::dom::object;

// The first occurrence of each named member (what a lookup by key finds), all in one pass over
// the object instead of one walk per name.
// Member names and event types are a few bytes long: compared in place, not through a call.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

template <size_t N>
std::array<std::optional<element>, N> members(const object& o,
                                              const std::array<std::string_view, N>& names) {
  std::array<std::optional<element>, N> found;
  size_t missing = N;
  for (const auto field : o)
    for (size_t i = 0; i < N; ++i)
      if (!found[i] && same_name(field.key, names[i])) {
        found[i] = field.value;
        if (--missing == 0) return found;
        break;
      }
  return found;
}

std::optional<std::string> string_member(const std::optional<element>& v) {
  std::string_view s;
  if (!v || v->get_string().get(s)) return std::nullopt;
  return std::string(s);
}

// A JSON integer in the unsigned 64-bit range: simdjson gives an unsigned value for no other
// number (a fraction or an exponent is a double, a minus sign a negative).
std::optional<uint64_t> u64_member(const std::optional<element>& v) {
  uint64_t n = 0;
  if (!v || v->get_uint64().get(n)) return std::nullopt;
  return n;
}

std::optional<uint32_t> u32_member(const std::optional<element>& v) {
  const auto n = u64_member(v);
  if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::optional<double> number_member(const std::optional<element>& v) {
  double d = 0;
  if (!v || !v->is_number() || v->get_double().get(d)) return std::nullopt;
  return d;
}

std::optional<StepProgress> step_from(const object& o) {
  const auto [step_v, steps_v, eta_v] = members<3>(o, {"step", "steps", "eta_s"});
  const auto step = u64_member(step_v);
  const auto steps = u64_member(steps_v);
  if (!step || !steps) return std::nullopt;
  return StepProgress{static_cast<uint32_t>(*step), static_cast<uint32_t>(*steps),
                      number_member(eta_v)};
}

Done done_of(const object& o, std::string path) {
  const auto [paths_v, label, seconds, attribution, png_v] =
      members<5>(o, {"paths", "label", "seconds", "attribution", "png"});
  Done d;
  d.path = std::move(path);
  simdjson::dom::array paths;
  if (paths_v && !paths_v->get_array().get(paths))
    for (const element e : paths) {
      std::string_view p;
      if (!e.get_string().get(p)) d.paths.push_back(p);
    }
  if (d.paths.empty()) d.paths.push_back(d.path);
  d.label = string_member(label).value_or("");
  d.seconds = number_member(seconds).value_or(0);
  if (auto a = string_member(attribution)) {
    const auto trimmed = text::trim(*a);
    if (!trimmed.empty()) d.attribution = std::string(trimmed);
  }
  if (auto png = string_member(png_v); png && !png->empty()) d.png = std::move(png);
  return d;
}

void apply_event(ImageView& v, std::string_view type, const object& e) {
  if (same_name(type, "step")) {
    if (auto s = step_from(e)) {
      v.step = s;
      v.tick.reset();
    }
  } else if (same_name(type, "tick")) {
    if (auto s = step_from(e)) v.tick = s;
  } else if (same_name(type, "stage")) {
    if (auto s = string_member(members<1>(e, {"stage"})[0])) {
      v.stage = std::move(s);
      v.part.reset();
    }
  } else if (same_name(type, "part")) {
    const auto [stage_v, done_v, total_v] = members<3>(e, {"stage", "done", "total"});
    auto stage = string_member(stage_v);
    const auto done = u32_member(done_v);
    const auto total = u32_member(total_v);
    if (stage && done && total && *total != 0 && *done <= *total)
      v.part = PartProgress{std::move(*stage), *done, *total};
  } else if (same_name(type, "slow")) {
    v.slow = true;
  } else if (same_name(type, "done")) {
    auto path = string_member(members<1>(e, {"path"})[0]);
    if (!path) return;
    v.clear_terminal();
    v.done = done_of(e, std::move(*path));
  } else if (same_name(type, "error")) {
    v.clear_terminal();
    v.error = string_member(members<1>(e, {"message"})[0]);
  } else if (same_name(type, "blocked")) {
    v.clear_terminal();
    const auto [stage, action, reason] = members<3>(e, {"stage", "action", "reason"});
    v.blocked_stage = string_member(stage);
    v.blocked_action = string_member(action);
    v.blocked_reason = string_member(reason);
  } else if (same_name(type, "cooldown")) {
    v.clear_terminal();
    v.cooldown = u64_member(members<1>(e, {"retry_after_s"})[0]);
  }
}

// One parser per thread, reused line after line: its buffers are what makes it fast.
simdjson::dom::parser& line_parser() {
  static thread_local simdjson::dom::parser parser;
  return parser;
}

// The line as a JSON value. A line nested deeper than the parser goes is read with its deep parts
// as null, and integers past 64 bits as doubles: an event that carries such a member is still an
// event, never a plain line.
simdjson::error_code parse_line(std::string_view line, bool padded, element& value) {
  if (!simdjson_lazy::open()) return simdjson::UNINITIALIZED;  // read as a plain line
  auto& parser = line_parser();
  const auto err = parser.parse(line.data(), line.size(), !padded).get(value);
  if (err == simdjson::NUMBER_ERROR) {
    const auto widened = data::json_read::widened(line);
    if (!widened) return err;
    return parser.parse(widened->data(), widened->size(), true).get(value);
  }
  if (err != simdjson::DEPTH_ERROR) return err;
  // The fast parser counts a value inside its deepest array as one level more.
  const auto pruned = data::json_read::pruned(line, data::json_read::MAX_DEPTH - 1);
  if (!pruned) return err;
  return parser.parse(pruned->data(), pruned->size(), true).get(value);
}

}  // namespace

void ImageView::clear_terminal() {
  done.reset();
  blocked_stage.reset();
  blocked_action.reset();
  blocked_reason.reset();
  cooldown.reset();
  error.reset();
}

std::optional<StepProgress> step_of(const json& event) {
  if (!event.is_object()) return std::nullopt;
  const auto step = event.find("step");
  const auto steps = event.find("steps");
  if (step == event.end() || steps == event.end() || !step->is_number_unsigned() ||
      !steps->is_number_unsigned())
    return std::nullopt;
  StepProgress p;
  p.step = static_cast<uint32_t>(step->get<uint64_t>());
  p.steps = static_cast<uint32_t>(steps->get<uint64_t>());
  if (const auto eta = event.find("eta_s"); eta != event.end() && eta->is_number())
    p.eta_s = eta->get<double>();
  return p;
}

static_assert(Condenser::LINE_PADDING >= simdjson::SIMDJSON_PADDING);

void Condenser::line(std::string_view raw) { fold(raw, false); }

void Condenser::padded_line(std::string_view raw) { fold(raw, true); }

void Condenser::long_line(std::string_view head) {
  const std::string_view line = text::trim(head);
  // An object this long is an event too large to read (no progress or result event is), not the
  // tool's standard error: skipped, so it never stands as the failure text.
  if (line.empty() || line.front() == '{') return;
  keep_plain(line);
}

void Condenser::keep_plain(std::string_view line) {
  line = text::head(line, PLAIN_CAP);
  // Kept as read, into the same buffer line after line; only the last one is ever shown, so it
  // alone is made valid UTF-8, at the end.
  if (last_plain_)
    last_plain_->assign(line);
  else
    last_plain_.emplace(line);
}

void Condenser::fold(std::string_view raw, bool padded) {
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  const std::string_view line = text::trim(raw);
  if (line.empty()) return;
  // Only an object can carry a "type": anything else, valid JSON or not, is a plain line, and
  // skipping the parse keeps long standard-error output cheap.
  if (line.front() == '{') {
    element value;
    object event;
    if (!parse_line(line, padded, value) && !value.get_object().get(event)) {
      if (const auto type = members<1>(event, {"type"})[0]) {
        std::string_view name;
        if (!type->get_string().get(name)) apply_event(view_, name, event);
        return;
      }
    }
  }
  keep_plain(line);
}

ImageView Condenser::finish() && {
  if (!view_.done && !view_.blocked_stage && !view_.cooldown && !view_.error && last_plain_)
    view_.error =
        text::valid_utf8(*last_plain_) ? std::move(*last_plain_) : text::utf8_lossy(*last_plain_);
  return std::move(view_);
}

ImageView Condenser::view() const { return Condenser(*this).finish(); }

ImageView parse_text(std::string_view all) {
  Condenser c;
  size_t start = 0;
  while (start < all.size()) {
    const size_t nl = all.find('\n', start);
    const size_t end = nl == std::string_view::npos ? all.size() : nl;
    if (end - start > MAX_LINE)
      c.long_line(all.substr(start, MAX_LINE));
    else
      c.line(all.substr(start, end - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::move(c).finish();
}

ImageView parse_file(const std::filesystem::path& path) { return Follow(path).read(true); }

Follow::Follow(std::filesystem::path path)
    : log_(std::move(path), "\n", dessaro_core::LogFollow::BUDGET, true) {}

ImageView Follow::read(bool finished) {
  // Each piece is whole lines followed by room, so every line parses where it lies.
  std::string piece;
  do {
    piece.clear();
    log_.read_into(piece, finished);
    const size_t size = piece.size();
    piece.append(Condenser::LINE_PADDING, '\0');
    std::string_view lines(piece.data(), size);
    while (!lines.empty()) {
      const size_t nl = lines.find('\n');
      condenser_.padded_line(lines.substr(0, nl));
      if (nl == std::string_view::npos) break;
      lines.remove_prefix(nl + 1);
    }
    if (const auto head = log_.take_long_head()) condenser_.long_line(*head);
  } while (!log_.at_end());
  return condenser_.view();
}

}  // namespace image_events
