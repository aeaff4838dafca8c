/*
 * Turns what the live voice job prints into state changes while it runs and into a verdict once it
 * has ended. During a conversation, new log lines become a batch, and applying that batch to the
 * state tells the caller whether to redraw and whether a requested end is overdue. After the exit,
 * both logs are read whole, deleted and searched from the last line upward, since the deciding
 * line comes late. Lines that are not JSON objects are skipped throughout, so stray output does no
 * harm.
 */
#include "app/duplex/output.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <tuple>

#include "common/log.h"
#include "data/json_read.h"
#include "support/read_file.h"
#include "support/text.h"
#include "texts/engine_errors.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::duplex {

namespace {

using nlohmann::json;

using dessaro_core::text::trim;

// Each trimmed line of `text`, last first, until `visit` returns true.
template <typename Visit>
void lines_back(std::string_view text, Visit visit) {
  size_t end = text.size();
  while (true) {
    // `end` is 0 when the text is empty or begins with a newline; without the test, `end - 1`
    // would wrap around and search the whole text again.
    const size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    if (visit(trim(text.substr(start, end - start)))) return;
    if (nl == std::string_view::npos) return;
    end = nl;
  }
}

double number_or_zero(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  const double v = it->get<double>();
  // NaN is tested first because `clamp` would pass it through.
  return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

}  // namespace

std::vector<std::string> Tail::read_new() {
  std::vector<std::string> lines;
  log_.read_all_new([&](std::string_view text) {
    for (size_t start = 0; start < text.size();) {
      // With no newline left, `min` makes the rest of the text the last line, and `start` then
      // passes the end and stops the loop.
      const size_t nl = std::min(text.find('\n', start), text.size());
      const std::string decoded = dessaro_core::text::utf8_lossy(text.substr(start, nl - start));
      const std::string_view line = trim(decoded);
      if (!line.empty() && line.size() <= MAX_LINE) lines.emplace_back(line);
      start = nl + 1;
    }
  });
  return lines;
}

std::optional<json> error_envelope(std::string_view text) {
  std::optional<json> found;
  lines_back(text, [&](std::string_view line) {
    const json doc = data::json_read::parse_value(line);
    if (!doc.is_object()) return false;
    const auto it = doc.find("error");
    if (it == doc.end() || !it->is_object()) return false;
    found = *it;
    return true;
  });
  return found;
}

void remove_logs(const std::filesystem::path& out, const std::filesystem::path& err) {
  ::unlink(out.c_str());
  ::unlink(err.c_str());
}

// Call it once per job: an unreadable log counts as empty, so a second call finds no "done" line
// and reports a failure even for a clean exit.
Outcome outcome_note(const std::filesystem::path& out_path, const std::filesystem::path& err_path,
                     bool clean) {
  // Both are the job's files in the private folder: a link there is never followed.
  using dessaro_core::Links;
  const std::string out = dessaro_core::read_utf8(out_path, SIZE_MAX, Links::refuse).value_or("");
  const std::string err = dessaro_core::read_utf8(err_path, SIZE_MAX, Links::refuse).value_or("");
  remove_logs(out_path, err_path);
  const auto envelope = error_envelope(out);
  std::optional<std::string> code;
  if (envelope)
    if (const auto c = envelope->find("code"); c != envelope->end() && c->is_string())
      code = c->get<std::string>();
  // The general text stands when there is no code or the code has no mapping.
  std::string key = "cap.duplex.failed";
  if (code)
    if (const auto mapped = cli_errors::error_key(*code)) key = std::string(*mapped);
  Outcome outcome;
  outcome.mic_denied = key == "cli_err.mic_denied";
  bool done = false;
  if (clean)
    lines_back(out, [&](std::string_view line) {
      const json doc = data::json_read::parse_value(line);
      // "done" need not be the last line; the search passes over whatever follows it.
      done = doc.is_object() && doc.contains("type") && doc["type"] == "done";
      return done;
    });
  if (done) return outcome;
  std::string said;
  const auto message = envelope ? envelope->find("message") : json::const_iterator();
  if (envelope && message != envelope->end() && message->is_string()) {
    said = message->get<std::string>();
  } else {
    // Without a message in the envelope, the last non-blank error line goes to the log; the page
    // gets only the mapped text.
    lines_back(err, [&](std::string_view line) {
      said = std::string(line);
      return !line.empty();
    });
  }
  // An envelope without a code leaves the field out rather than invent one.
  if (code)
    kelvarn_common::log::warn("duplex", "全双工这一场没有正常结束",
                              {{"code", *code}, {"said", said}});
  else
    kelvarn_common::log::warn("duplex", "全双工这一场没有正常结束", {{"said", said}});
  outcome.error = i18n::Message::tr(std::move(key));
  return outcome;
}

// The root spreads out quiet levels: 0.04 gives step 2, where a linear scale would round to 0.
int level_bucket(double level) {
  const double clamped = std::isnan(level) ? 0 : std::clamp(level, 0.0, 1.0);
  return static_cast<int>(std::round(std::sqrt(clamped) * 10));
}

Batch read_lines(const std::vector<std::string>& lines) {
  Batch out;
  for (const auto& raw : lines) {
    const json doc = data::json_read::parse_value(trim(raw));
    if (!doc.is_object()) continue;
    const auto type = doc.find("type");
    if (type == doc.end() || !type->is_string()) continue;
    const auto& t = type->get_ref<const std::string&>();
    if (t == "level") {
      // A level line lacking one of the keys sets that level to 0 instead of keeping the earlier
      // one.
      out.levels = std::pair{number_or_zero(doc, "mic"), number_or_zero(doc, "model")};
    } else if (t == "session.started") {
      out.started = true;
    } else if (t == "text") {
      if (const auto it = doc.find("text"); it != doc.end() && it->is_string())
        out.text += it->get_ref<const std::string&>();
    }
  }
  return out;
}

Applied apply_lines(DuplexState& s, const std::vector<std::string>& lines,
                    DuplexState::Instant now) {
  return apply_batch(s, read_lines(lines), now);
}

Applied apply_batch(DuplexState& s, const Batch& batch, DuplexState::Instant now) {
  const DuplexPhase phase = s.phase;
  const int mic_step = level_bucket(s.mic_level);
  const int model_step = level_bucket(s.model_level);
  const bool speaking = s.model_level > 0.01;
  const size_t said = s.transcript.size();
  if (batch.levels) std::tie(s.mic_level, s.model_level) = *batch.levels;
  s.started = s.started || batch.started;
  s.transcript += batch.text;
  // Only Loading moves on, so a start reported during Ending does not revive the conversation.
  if (s.phase == DuplexPhase::Loading && s.started) s.phase = DuplexPhase::Live;
  Applied out;
  out.overdue = s.end_requested_at && now - *s.end_requested_at > std::chrono::seconds(8);
  // Compared by step, 0.25 to 0.26 stays at 5 and needs no redraw. The 0.01 threshold is checked
  // separately: 0.008 and 0.012 are both step 1 yet differ in speaking.
  out.changed = s.phase != phase || level_bucket(s.mic_level) != mic_step ||
                level_bucket(s.model_level) != model_step || (s.model_level > 0.01) != speaking ||
                s.transcript.size() != said;
  return out;
}

}  // namespace vestral_desktop::app::duplex
