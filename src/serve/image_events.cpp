#include "serve/image_events.h"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/text.h"
#include "support/unique_fd.h"

namespace image_events {

namespace {

using nlohmann::json;
namespace text = dessaro_core::text;

// A line longer than this is cut: no event is that long, and a runaway standard-error line must
// not grow the reader without bound.
constexpr size_t MAX_LINE = 1 << 20;
constexpr size_t CHUNK = 1 << 16;

using simdjson::dom::element;
using simdjson::dom::object;

std::optional<element> member(const object& o, std::string_view key) {
  element v;
  if (o.at_key(key).get(v)) return std::nullopt;
  return v;
}

std::optional<std::string> string_member(const object& o, std::string_view key) {
  std::string_view s;
  const auto v = member(o, key);
  if (!v || v->get_string().get(s)) return std::nullopt;
  return std::string(s);
}

// A JSON integer in the unsigned 64-bit range: simdjson gives an unsigned value for no other
// number (a fraction or an exponent is a double, a minus sign a negative).
std::optional<uint64_t> u64_member(const object& o, std::string_view key) {
  uint64_t n = 0;
  const auto v = member(o, key);
  if (!v || v->get_uint64().get(n)) return std::nullopt;
  return n;
}

std::optional<uint32_t> u32_member(const object& o, std::string_view key) {
  const auto n = u64_member(o, key);
  if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::optional<double> number_member(const object& o, std::string_view key) {
  double d = 0;
  const auto v = member(o, key);
  if (!v || !v->is_number() || v->get_double().get(d)) return std::nullopt;
  return d;
}

std::optional<StepProgress> step_from(const object& o) {
  const auto step = u64_member(o, "step");
  const auto steps = u64_member(o, "steps");
  if (!step || !steps) return std::nullopt;
  return StepProgress{static_cast<uint32_t>(*step), static_cast<uint32_t>(*steps),
                      number_member(o, "eta_s")};
}

Done done_of(const object& event, std::string path) {
  Done d;
  d.path = std::move(path);
  simdjson::dom::array paths;
  if (const auto v = member(event, "paths"); v && !v->get_array().get(paths))
    for (const element e : paths) {
      std::string_view p;
      if (!e.get_string().get(p)) d.paths.emplace_back(p);
    }
  if (d.paths.empty()) d.paths.push_back(d.path);
  d.label = string_member(event, "label").value_or("");
  d.seconds = number_member(event, "seconds").value_or(0);
  if (auto a = string_member(event, "attribution")) {
    const auto trimmed = text::trim(*a);
    if (!trimmed.empty()) d.attribution = std::string(trimmed);
  }
  if (auto png = string_member(event, "png"); png && !png->empty()) d.png = std::move(png);
  return d;
}

void apply_event(ImageView& v, std::string_view type, const object& e) {
  if (type == "step") {
    if (auto s = step_from(e)) {
      v.step = s;
      v.tick.reset();
    }
  } else if (type == "tick") {
    if (auto s = step_from(e)) v.tick = s;
  } else if (type == "stage") {
    if (auto s = string_member(e, "stage")) {
      v.stage = std::move(s);
      v.part.reset();
    }
  } else if (type == "part") {
    auto stage = string_member(e, "stage");
    const auto done = u32_member(e, "done");
    const auto total = u32_member(e, "total");
    if (stage && done && total && *total != 0 && *done <= *total)
      v.part = PartProgress{std::move(*stage), *done, *total};
  } else if (type == "slow") {
    v.slow = true;
  } else if (type == "done") {
    auto path = string_member(e, "path");
    if (!path) return;
    v.clear_terminal();
    v.done = done_of(e, std::move(*path));
  } else if (type == "error") {
    v.clear_terminal();
    v.error = string_member(e, "message");
  } else if (type == "blocked") {
    v.clear_terminal();
    v.blocked_stage = string_member(e, "stage");
    v.blocked_action = string_member(e, "action");
    v.blocked_reason = string_member(e, "reason");
  } else if (type == "cooldown") {
    v.clear_terminal();
    v.cooldown = u64_member(e, "retry_after_s");
  }
}

// One parser per thread, reused line after line: its buffers are what makes it fast.
simdjson::dom::parser& line_parser() {
  static thread_local simdjson::dom::parser parser;
  return parser;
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

void Condenser::line(std::string_view raw) {
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  const std::string_view line = text::trim(raw);
  if (line.empty()) return;
  // Only an object can carry a "type": anything else, valid JSON or not, is a plain line, and
  // skipping the parse keeps long standard-error output cheap.
  if (line.front() == '{') {
    element value;
    object event;
    if (!line_parser().parse(line.data(), line.size()).get(value) &&
        !value.get_object().get(event)) {
      if (const auto type = member(event, "type")) {
        std::string_view name;
        if (!type->get_string().get(name)) apply_event(view_, name, event);
        return;
      }
    }
  }
  last_plain_ = text::valid_utf8(line) ? std::string(line) : text::utf8_lossy(line);
}

ImageView Condenser::finish() && {
  if (!view_.done && !view_.blocked_stage && !view_.cooldown && !view_.error)
    view_.error = std::move(last_plain_);
  return std::move(view_);
}

ImageView parse_text(std::string_view all) {
  Condenser c;
  size_t start = 0;
  while (start < all.size()) {
    const size_t nl = all.find('\n', start);
    const size_t end = nl == std::string_view::npos ? all.size() : nl;
    c.line(all.substr(start, std::min(end - start, MAX_LINE)));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::move(c).finish();
}

ImageView parse_file(const std::filesystem::path& path) {
  dessaro_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  Condenser c;
  std::string carry;  // the unfinished line of the previous chunk
  bool cut = false;   // the current line passed MAX_LINE: the rest of it is dropped
  std::string buf(CHUNK, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    for (;;) {
      const size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      if (!cut) {
        const size_t room = MAX_LINE - carry.size();
        if (piece.size() > room) cut = true;
        if (nl != std::string_view::npos && carry.empty() && !cut) {
          c.line(piece);  // the common case: a whole line inside the chunk, no copy
        } else {
          carry.append(piece.substr(0, room));
          if (nl != std::string_view::npos) c.line(carry);
        }
      } else if (nl != std::string_view::npos) {
        c.line(carry);
      }
      if (nl == std::string_view::npos) break;
      carry.clear();
      cut = false;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!carry.empty()) c.line(carry);
  return std::move(c).finish();
}

}  // namespace image_events
