/*
 * Turns the engine's JSON replies, its error output and the migration log into typed values.
 * Single settings mostly go through reply_object, which insists on a JSON object, while replies
 * with nested content are parsed whole. Required members decide whether a result exists, and
 * optional ones stay empty or take a default. The migration progress has one line parser,
 * parse_migrate_progress; MigrateFollow::read keeps the state between reads and hands that parser
 * a single line, so both ways of reading a log follow the same rules.
 */
#include <fstream>
#include <sstream>

#include "common/config.h"
#include "data/json_read.h"
#include "serve/config_calls.h"
#include "serve/download_events.h"
#include "serve/stderr_clean.h"
#include "support/read_file.h"
#include "support/text.h"
#include "texts/engine_errors.h"

namespace serve {

namespace jf = data::json_read;
using nlohmann::json;

namespace {

// The range 33 to 126 leaves out the space and control characters. An empty string passes, so the
// caller has to test for emptiness itself.
bool printable_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 33 && u <= 126;
  });
}

// All or nothing: an empty array, or one element that is not a string, as in ["low", 3], gives no
// list at all instead of a shortened one.
std::optional<std::vector<std::string>> levels_of(const json& doc) {
  const json* arr = jf::member(doc, "effort_levels");
  if (!arr || !arr->is_array() || arr->empty()) return std::nullopt;
  std::vector<std::string> levels;
  for (const auto& el : *arr) {
    if (!el.is_string()) return std::nullopt;
    levels.push_back(el.get<std::string>());
  }
  return levels;
}

// The members `keys` of the reply, which must be a JSON object; nothing without a reply or when it
// is no object. The settings reply can be large (every setting of the engine), and only these
// members are built.
std::optional<json> reply_object(std::optional<std::string_view> reply,
                                 std::initializer_list<std::string_view> keys) {
  if (!reply) return std::nullopt;
  auto doc = jf::parse_members(*reply, keys);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

std::optional<std::string> string_member(std::optional<std::string_view> reply,
                                         std::string_view name) {
  const auto doc = reply_object(reply, {name});
  if (!doc) return std::nullopt;
  return jf::str(*doc, name);
}

}  // namespace

std::optional<uint64_t> parse_idle_unload_minutes(std::optional<std::string_view> reply) {
  const auto doc = reply_object(reply, {"idle_unload_minutes"});
  if (!doc) return std::nullopt;
  return jf::count(*doc, "idle_unload_minutes");
}

std::optional<bool> parse_copy_input(std::optional<std::string_view> reply) {
  const auto doc = reply_object(reply, {"artifacts_copy_input"});
  if (!doc) return std::nullopt;
  return jf::flag(*doc, "artifacts_copy_input");
}

bool parse_settings_object(std::optional<std::string_view> reply) {
  // With no keys requested, only the question of whether the reply is an object remains.
  return reply_object(reply, {}).has_value();
}

std::optional<std::string> parse_memory_guard(std::optional<std::string_view> reply) {
  return string_member(reply, "memory_guard");
}

std::optional<std::string> parse_default_device(std::optional<std::string_view> reply) {
  return string_member(reply, "default_device");
}

std::optional<std::string> parse_download_source(std::optional<std::string_view> reply) {
  auto value = string_member(reply, "download_source");
  if (!value) return std::nullopt;
  const auto sources = kelvarn_common::config::parse_download_source(*value);
  // A value the source rules reject is returned as it came, so the user still sees what is
  // configured instead of an absent setting.
  if (!sources) return value;
  if (sources->empty()) return std::string("auto");
  std::string joined;
  // The separator is chosen while `joined` still holds the earlier names, so "a" and "b" become
  // "a,b" with no leading comma.
  for (const auto& source : *sources) joined += (joined.empty() ? "" : ",") + source;
  return joined;
}

std::optional<LocationsInfo> parse_locations(std::optional<std::string_view> reply) {
  const auto doc =
      reply_object(reply, {"data_dir", "export_dir_effective", "export_dir_is_default"});
  if (!doc) return std::nullopt;
  auto data_dir = jf::str(*doc, "data_dir");
  auto export_dir = jf::str(*doc, "export_dir_effective");
  const auto is_default = jf::flag(*doc, "export_dir_is_default");
  // The three members stand or fall together; a partly filled LocationsInfo is not returned.
  if (!data_dir || !export_dir || !is_default) return std::nullopt;
  return LocationsInfo{std::move(*data_dir), std::move(*export_dir), *is_default};
}

std::optional<std::string> parse_config_path(std::optional<std::string_view> reply) {
  return string_member(reply, "path");
}

ApiKeyRead parse_api_key(std::optional<std::string_view> reply) {
  if (!reply) return {};
  const auto doc = jf::parse_members(*reply, {"api_key"});
  if (!doc) return {};
  // From here on the reply counts as readable, even if the key turns out absent, blank or
  // unusable. That lets a caller tell "no key set" from "no answer". A key such as "ab cd" is
  // readable without a value, because the inner space fails printable_ascii.
  ApiKeyRead read{.readable = true};
  if (const auto key = jf::str(*doc, "api_key")) {
    const std::string_view trimmed = dessaro_core::text::trim(*key);
    if (!trimmed.empty() && printable_ascii(trimmed)) read.key = std::string(trimmed);
  }
  return read;
}

std::optional<ModelsDirLocation> parse_models_dir(std::optional<std::string_view> reply) {
  if (!reply) return std::nullopt;
  const auto doc = jf::parse_members(*reply, {"models_dir_effective", "models_dir_source"});
  if (!doc) return std::nullopt;
  auto effective = jf::str(*doc, "models_dir_effective");
  if (!effective) return std::nullopt;
  // Only the effective folder is required; a missing source reads as "default".
  return ModelsDirLocation{std::move(*effective),
                           jf::str(*doc, "models_dir_source").value_or("default")};
}

std::expected<ParamsShow, i18n::Message> parse_params_show(std::optional<std::string_view> reply) {
  if (!reply) return std::unexpected(i18n::Message::tr("serve.err.unreachable_plain"));
  const auto doc = jf::parse(*reply);
  // `params` can be non-null only when `doc` holds a value, so passing the check below also makes
  // the later uses of *doc valid.
  const json* params = doc ? jf::member(*doc, "params") : nullptr;
  if (!params || !params->is_array())
    return std::unexpected(i18n::Message::tr("serve.err.bad_response"));

  ParamsShow show;
  for (const auto& el : *params) {
    auto key = jf::str(el, "key");
    auto value = jf::str(el, "value");
    // A row without a string key and value is skipped on its own; the remaining rows are kept.
    if (!key || !value) continue;
    show.rows.push_back({std::move(*key), std::move(*value), jf::str(el, "src").value_or("")});
  }
  show.effort.supported = jf::flag(*doc, "effort_supported");
  show.effort.levels = levels_of(*doc);
  if (const json* fb = jf::member(*doc, "effort_fallback")) {
    auto stored = jf::str(*fb, "stored");
    auto effective = jf::str(*fb, "effective");
    // The pair is set only when both halves are present, so a caller never sees a stored level
    // without its effective one.
    if (stored && effective)
      show.effort.fallback.emplace(std::move(*stored), std::move(*effective));
  }
  show.effort.thinking_always_on = jf::flag(*doc, "thinking_always_on").value_or(false);
  show.no_params = jf::flag(*doc, "no_params").value_or(false);
  return show;
}

std::optional<MigrateEstimate> parse_migrate_estimate(std::optional<std::string_view> reply) {
  if (!reply) return std::nullopt;
  const auto doc = jf::parse(*reply);
  if (!doc) return std::nullopt;
  const auto models = jf::count(*doc, "models");
  const auto bytes = jf::count(*doc, "bytes");
  if (!models || !bytes) return std::nullopt;
  // Without "needed" the plain byte count stands in: 2 models and 500 bytes give needed = 500. A
  // missing "avail" stays empty, which keeps unknown free space distinct from zero.
  return MigrateEstimate{*models, *bytes, jf::count(*doc, "needed").value_or(*bytes),
                         jf::count(*doc, "avail")};
}

// Looks only at the last non-blank line, and that line must hold both a percent sign and the word
// "模型". Other output after the progress line therefore gives nothing instead of an older
// percentage.
std::optional<MigrateProgress> parse_migrate_progress(std::string_view log_text) {
  const auto lines = dessaro_core::text::split_cr_lf(log_text);
  std::string_view line;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!dessaro_core::text::trim(*it).empty()) {
      line = *it;
      break;
    }
  }
  const size_t pct = line.find('%');
  if (pct == std::string_view::npos || line.find("模型") == std::string_view::npos)
    return std::nullopt;

  // The whole number right before "%": "12.5%" reads as 12, the integer part, not the decimals.
  size_t end = pct;
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1]))) --begin;
  // For "12.5%" the first scan stops at begin = 3, on the "5". The point before it and the digit
  // before that move end to 2, the position of the point, and the second scan takes begin to 0,
  // leaving "12". Requiring begin > 1 keeps the look two places back inside the line.
  if (begin > 1 && line[begin - 1] == '.' &&
      std::isdigit(static_cast<unsigned char>(line[begin - 2]))) {
    end = begin - 1;
    begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1]))) --begin;
  }
  // No digits directly before the first percent sign, so there is no number to report.
  if (begin == end) return std::nullopt;

  MigrateProgress progress{.percent = std::string(line.substr(begin, end - begin))};
  // The label is what follows the first "·". The mark takes more than one byte in UTF-8, so its
  // full size is skipped; without the mark the label stays empty.
  if (const size_t dot = line.find("·"); dot != std::string_view::npos)
    progress.label =
        std::string(dessaro_core::text::trim(line.substr(dot + std::string_view("·").size())));
  return progress;
}

i18n::Message default_model_error(std::string_view stdout_bytes, std::string_view stderr_bytes) {
  // The line views below point into this string, so it has to outlive them.
  const std::string text = dessaro_core::text::utf8_lossy(stdout_bytes);
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(std::string_view(text).substr(start, nl - start));
  // Keeps a last line without a line feed: for "a\nb" start ends at 2 of 3 and "b" is added, while
  // "a\n" ends at 2 of 2 and adds nothing.
  if (start < text.size()) lines.push_back(std::string_view(text).substr(start));

  // The last line that carries an envelope code decides.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = *it;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto code = download_events::envelope_code(line);
    if (!code) continue;
    if (const auto key = vestral_desktop::cli_errors::error_key(*code))
      return i18n::Message::tr(std::string(*key));
    // A code without a text of its own ends the search too. Earlier lines are not consulted, and
    // the message comes from standard error.
    break;
  }
  return i18n::Message::verbatim(engine::cli_stderr_error(stderr_bytes));
}

// Combines two sources: whole lines arrive through the callback and update last_, while the
// unfinished tail comes from pending(). The tail wins when it has any words, because it is the
// newer text.
std::optional<MigrateProgress> MigrateFollow::read() {
  log_.read_all_new([&](std::string_view text) {
    if (unreadable_) return;
    // Pieces end at a line's end, which is never inside a UTF-8 sequence: each is checked alone.
    if (!dessaro_core::text::valid_utf8(text)) {
      // Stays set for the life of the object, so one undecodable piece silences every later read
      // as well.
      unreadable_ = true;
      return;
    }
    const auto lines = dessaro_core::text::split_cr_lf(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (!dessaro_core::text::trim(*it).empty()) {
        // Copied because the next read may bring no new whole line and still need this one. A
        // piece made only of blank lines leaves the earlier value in place.
        last_.assign(*it);
        break;
      }
  });
  if (unreadable_) return std::nullopt;
  const std::string_view now = log_.pending();
  // The flag is not set here: the tail may end in the middle of a character still being written,
  // and a later read can find it complete.
  if (!dessaro_core::text::valid_utf8(now)) return std::nullopt;
  // After "模型 40%\r" the tail is empty and last_ gives 40; once "模型 41%" has been written behind
  // it, the tail gives 41 before its line ends.
  return parse_migrate_progress(dessaro_core::text::trim(now).empty() ? std::string_view(last_)
                                                                      : now);
}

}  // namespace serve
