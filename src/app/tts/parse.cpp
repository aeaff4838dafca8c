/*
 * Turns the text a speech job wrote into values the page can show. The job's output log is read as
 * one JSON object per line, newest first, since the latest matching line is the one that counts.
 * outcome_of() looks for a result after a successful exit and otherwise falls back to
 * failure_text(), while latest_progress() can read the log of a job that is still running.
 * unfinished_line() chooses the note for a result that was cut short. No state is kept between
 * calls.
 */
#include "app/tts/parse.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "data/json_read.h"
#include "support/text.h"
#include "texts/engine_errors.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::tts {

namespace {

using dessaro_core::text::trim;
using nlohmann::json;

// Calls `visit` with each line's JSON object, last line first, until it returns true.
template <typename Visit>
void scan_back(std::string_view text, Visit visit) {
  // `end` is the exclusive end of the current line. For "a\nb\n" the steps give an empty piece,
  // which is skipped, then "b", then "a". The test for end == 0 keeps end - 1 from wrapping when
  // the text is empty or begins with a newline.
  size_t end = text.size();
  while (true) {
    const size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = trim(text.substr(start, end - start));
    if (!line.empty()) {
      // Lines that do not parse or are not objects are skipped, so other text in the log, or a
      // last line only half written, does not hide the older objects.
      const auto doc = data::json_read::parse(line);
      if (doc && doc->is_object() && visit(*doc)) return;
    }
    if (nl == std::string_view::npos) return;
    end = nl;
  }
}

// Written as a plain non-negative integer: no fraction, exponent or minus sign.
std::optional<uint64_t> plain_uint(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

bool type_is(const json& obj, std::string_view type) {
  const auto it = obj.find("type");
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

// The caller must have checked that "output" is there and is a string. The other fields are
// optional: one that is missing or of the wrong type leaves the default.
TtsDone done_from(const json& line) {
  TtsDone d;
  d.output = line["output"].get<std::string>();
  if (const auto it = line.find("seconds"); it != line.end() && it->is_number())
    d.seconds = it->get<double>();
  if (const auto it = line.find("truncated"); it != line.end() && it->is_boolean())
    d.truncated = it->get<bool>();
  if (const auto it = line.find("unfinished"); it != line.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      const auto seg = plain_uint(e, "segment");
      const auto secs = e.find("seconds");
      // One malformed entry is left out without losing the others.
      if (!seg || secs == e.end() || !secs->is_number()) continue;
      d.unfinished.emplace_back(static_cast<uint32_t>(*seg), secs->get<double>());
    }
  }
  if (const auto n = plain_uint(line, "segments")) d.segments = static_cast<uint32_t>(*n);
  if (const auto it = line.find("stopped");
      it != line.end() && it->is_boolean() && it->get<bool>()) {
    // The pair is set only when "stopped" is true, and a missing count becomes 0: segmentsDone 2
    // and segments 5 give {2, 5}.
    const auto done = plain_uint(line, "segmentsDone");
    const auto all = plain_uint(line, "segments");
    d.stopped =
        std::pair{static_cast<uint32_t>(done.value_or(0)), static_cast<uint32_t>(all.value_or(0))};
  }
  return d;
}

// The last line of free text that is not blank.
std::string_view last_nonblank_line(std::string_view text) {
  size_t end = text.size();
  while (true) {
    const size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const auto line = trim(text.substr(start, end - start));
    if (!line.empty()) return line;
    if (nl == std::string_view::npos) return {};
    end = nl;
  }
}

}  // namespace

Outcome outcome_of(bool success, std::string_view out, std::string_view err) {
  // A successful exit alone is not enough: a "done" line naming its output must be found as well.
  // After a failed exit such a line is not even looked for.
  if (success) {
    std::optional<TtsDone> done;
    scan_back(out, [&](const json& line) {
      if (!type_is(line, "done")) return false;
      const auto it = line.find("output");
      if (it == line.end() || !it->is_string()) return false;
      done = done_from(line);
      return true;
    });
    if (done) return *std::move(done);
  }
  return failure_text(out, err);
}

i18n::Message failure_text(std::string_view out, std::string_view err) {
  std::optional<json> envelope;
  scan_back(out, [&](const json& line) {
    const auto it = line.find("error");
    if (it == line.end() || !it->is_object()) return false;
    envelope = *it;
    return true;
  });
  // The code chooses the text shown to the user; the message goes only to the log.
  std::optional<std::string> code;
  std::optional<std::string> said;
  if (envelope) {
    if (const auto c = envelope->find("code"); c != envelope->end() && c->is_string())
      code = c->get<std::string>();
    if (const auto m = envelope->find("message"); m != envelope->end() && m->is_string())
      said = m->get<std::string>();
  }
  if (!said) {
    // Without a message in the envelope the last stderr line is logged, its 7-character prefix
    // removed: "Error: disk full" becomes "disk full".
    std::string_view line = last_nonblank_line(err);
    if (line.starts_with("Error: ")) line.remove_prefix(7);
    said = std::string(line);
  }
  kelvarn_common::log::logger("tts")->warn("语音合成没有出结果 code={} said={}",
                                           code ? *code : std::string("none"), *said);
  std::string_view key = "cap.tts.failed";
  // Without a code, or with one that has no mapping, the general failure text stays.
  if (code)
    if (const auto mapped = cli_errors::error_key(*code)) key = *mapped;
  return i18n::Message::tr(std::string(key));
}

std::optional<std::pair<uint32_t, uint32_t>> latest_progress(std::string_view out) {
  std::optional<std::pair<uint32_t, uint32_t>> found;
  constexpr uint64_t LIMIT = uint64_t(1) << 32;
  scan_back(out, [&](const json& line) {
    if (!type_is(line, "progress")) return false;
    const auto seg = plain_uint(line, "segment");
    const auto of = plain_uint(line, "of");
    // Numbers from 2^32 up would wrap in the casts below, so such a line is passed over and the
    // search goes on to older ones.
    if (!seg || !of || *seg >= LIMIT || *of >= LIMIT) return false;
    found = std::pair{static_cast<uint32_t>(*seg), static_cast<uint32_t>(*of)};
    return true;
  });
  return found;
}

uint64_t whole_seconds(double x) {
  if (std::isnan(x) || x < 0) return 0;
  // Rounds to tenths first and then to whole seconds, which can differ from rounding once: 2.46
  // becomes 2.5 and then 3, while 2.44 becomes 2.4 and then 2.
  const double tenth = std::round(x * 10) / 10;
  const double whole = std::round(tenth);
  // The literal is 2^64. Casting a value that large or infinite to uint64_t would be undefined, so
  // it is capped at the maximum.
  if (!(whole < 18446744073709551616.0)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(whole);
}

// With no unfinished part, only a truncated result gets a note, with its full length. One part out
// of several is named: part 3 of 5 with 4.2 s kept gives k = 3 and s = 4. If the text had just one
// part, its number is left out, and for two or more unfinished parts only their count is given.
std::optional<KeyLine> unfinished_line(const TtsDone& done) {
  const size_t n = done.unfinished.size();
  const auto secs = [](double x) { return std::to_string(whole_seconds(x)); };
  if (n == 0) {
    if (!done.truncated) return std::nullopt;
    return KeyLine{"cap.tts.truncated", {{"s", secs(done.seconds)}}};
  }
  if (n == 1) {
    const auto& [part, kept] = done.unfinished.front();
    if (done.segments <= 1) return KeyLine{"cap.tts.truncated", {{"s", secs(kept)}}};
    return KeyLine{"cap.tts.unfinished_kth", {{"k", std::to_string(part)}, {"s", secs(kept)}}};
  }
  return KeyLine{"cap.tts.unfinished_many", {{"m", std::to_string(n)}}};
}

}  // namespace vestral_desktop::app::tts
