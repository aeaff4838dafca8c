/*
 * Does the text work on both sides of an engine run, keeping no state between calls. Before the
 * run, parse_params turns the page's fields into checked parameters and run_args turns those into
 * the command line. After it, outcome_of finds the deciding JSON line in the output and yields
 * either a complete result or a message, worded in English from the error's arguments where they
 * suffice. The remaining functions format numbers, wrap sequences and escape characters, sharing
 * one strict UTF-8 decoder.
 */
#include "app/dna/rules.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "data/json_read.h"
#include "data/text.h"
#include "support/text.h"
#include "texts/engine_errors.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::dna {

namespace {

using json = nlohmann::json;

// Decimal digits after one optional "+"; leading zeros never overflow.
std::optional<uint64_t> read_u64(std::string_view s) {
  if (s.empty() || s == "+" || s == "-") return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (const char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value past 64 bits, such as 18446744073709551616, comes back as a range error and is
  // refused, not wrapped.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The standard decimal float syntax: an optional sign, digits with an optional point, an
// optional exponent, or the words for infinity and not-a-number.
std::optional<float> read_f32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  // from_chars accepts no leading plus, so the sign is taken off here and applied at the end.
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars would accept a minus of its own, so without this test "+-1" would pass as a number.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  float v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters refuse the text, as in "1.5x". This can come before the range test because
  // a range error also leaves ptr at the end of the number.
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large rounds to infinity, too small to zero, as a float reader does.
    bool zero = true;
    for (const char c : s) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') zero = false;
    }
    // from_chars leaves v untouched on a range error, so the value is chosen here: "1e-60" becomes
    // zero and "1e60" becomes infinity.
    const auto e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    v = (tiny || zero) ? 0.0f : INFINITY;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// The JSON type must be a non-negative integer: 7 is taken, while -1 and 7.0 are treated as
// absent.
std::optional<uint64_t> unsigned_of(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<double> number_of(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> string_of(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// All or nothing: one missing or wrongly typed field rejects the whole line, and outcome_of then
// reports a failure even if the process succeeded.
std::optional<DnaResult> parse_result(const json& line) {
  const auto mode = string_of(line, "mode");
  if (!mode) return std::nullopt;
  DnaResult r;
  if (*mode == "generate") {
    auto generated = string_of(line, "generated");
    if (!generated) return std::nullopt;
    r.kind = DnaResult::Kind::Generated;
    r.generated = std::move(*generated);
    return r;
  }
  if (*mode != "likelihood") return std::nullopt;
  r.kind = DnaResult::Kind::Likelihood;
  const auto lowest = line.find("lowest");
  if (lowest == line.end() || !lowest->is_array()) return std::nullopt;
  for (const json& e : *lowest) {
    if (!e.is_object()) return std::nullopt;
    const auto i = unsigned_of(e, "i");
    auto base = string_of(e, "base");
    const auto p = number_of(e, "p");
    if (!i || !base || !p) return std::nullopt;
    // The engine's index counts from 0 and the stored position from 1, so i = 0 becomes 1.
    r.lowest.push_back({std::move(*base), *i + 1, *p});
  }
  const auto bases = unsigned_of(line, "bases");
  const auto mean = number_of(line, "mean_logp");
  const auto perplexity = number_of(line, "perplexity");
  if (!bases || !mean || !perplexity) return std::nullopt;
  r.bases = *bases;
  r.mean_logp = *mean;
  r.perplexity = *perplexity;
  return r;
}

// Rule 1 of the failure texts: the structured English message, when the error carries what its
// row needs.
std::optional<i18n::Message> structured_text(const std::string& code, const json& error) {
  // Returning none at any point below is not an error; the caller then keeps the message it would
  // have shown anyway.
  const auto args_it = error.find("args");
  if (args_it == error.end() || !args_it->is_object()) return std::nullopt;
  const json& args = *args_it;
  const auto kind = string_of(args, "kind");
  if (!kind) return std::nullopt;
  const auto dec = [](uint64_t v) { return std::to_string(v); };
  if (code == "input_too_large" && (*kind == "generate" || *kind == "score")) {
    const auto max = unsigned_of(args, "max_bases");
    if (!max) return std::nullopt;
    return i18n::Message::trf(
        *kind == "generate" ? "cap.dna.err.too_long_generate" : "cap.dna.err.too_long_score",
        {{"max", dec(*max)}});
  }
  if (code != "invalid_sequence") return std::nullopt;
  if (*kind == "empty") return i18n::Message::tr("cap.dna.err.empty");
  if (*kind == "invalid_base") {
    const auto ch = string_of(args, "ch");
    const auto pos = unsigned_of(args, "pos");
    if (!ch || !pos) return std::nullopt;
    // The character is escaped so that an invisible one can be read in the message: a newline
    // appears as a backslash and n.
    return i18n::Message::trf("cap.dna.err.invalid_base",
                              {{"pos", dec(*pos)}, {"ch", debug_escape(*ch)}});
  }
  if (*kind == "multiple_records") {
    const auto n = unsigned_of(args, "records");
    if (!n) return std::nullopt;
    return i18n::Message::trf("cap.dna.err.multiple_records", {{"n", dec(*n)}});
  }
  if (*kind == "prompt_not_multiple") {
    const auto len = unsigned_of(args, "len");
    const auto k = unsigned_of(args, "k");
    if (!len || !k) return std::nullopt;
    // Zero is replaced by 1 to keep the remainder defined. With len 21 and k 8, cut is 5 and add
    // is 3: drop five bases to reach 16, or add three to reach 24.
    const uint64_t kk = *k == 0 ? 1 : *k;
    const uint64_t cut = *len % kk;
    return i18n::Message::trf(
        "cap.dna.err.prompt_not_multiple",
        {{"len", dec(*len)}, {"k", dec(kk)}, {"cut", dec(cut)}, {"add", dec(kk - cut)}});
  }
  return std::nullopt;
}

// One code point and its length at the start of `s`; none for a byte that starts no valid
// sequence.
std::optional<std::pair<char32_t, size_t>> decode(std::string_view s) {
  // Reads s[0] unconditionally, so callers must pass non-empty text; their loops make sure of it.
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return std::pair{char32_t(b), size_t(1)};
  size_t len = 0;
  // Lead bytes C0 and C1 could only start overlong forms, and F5 and above would exceed the
  // Unicode range, so they get no length.
  if (b >= 0xC2 && b <= 0xDF)
    len = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    len = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    len = 4;
  if (len == 0 || s.size() < len) return std::nullopt;
  // The mask strips the length bits from the lead byte, and each continuation byte adds six bits.
  // C3 A9 gives 3, shifted to C0, plus 29, which is U+00E9.
  char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF. E0 80 AF, for example, yields 2F,
  // which is below 0x800 and belongs in one byte.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return std::nullopt;
  return std::pair{cp, len};
}

// Marks that attach to the character before them; debug_escape escapes one only at the very start,
// where it has no base character.
bool combining(char32_t cp) {
  return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE20 && cp <= 0xFE2F);
}

// False for controls, the soft hyphen, line and paragraph separators, zero-width and direction
// marks, the byte order mark and the private use area: characters that would be invisible, disturb
// the layout or have no agreed shape.
bool printable(char32_t cp) {
  return !(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD ||
           (cp >= 0x2028 && cp <= 0x2029) || (cp >= 0x200B && cp <= 0x200F) || cp == 0xFEFF ||
           (cp >= 0xE000 && cp <= 0xF8FF));
}

// Lossy UTF-8: each byte that starts no valid sequence, or a cut-off sequence, becomes U+FFFD.
std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    if (const auto d = decode(s.substr(i))) {
      out.append(s.substr(i, d->second));
      i += d->second;
    } else {
      // One replacement per maximal invalid piece: a good lead byte takes the continuation bytes
      // that follow it (a sequence cut short); any other byte stands alone.
      out += "\xEF\xBF\xBD";
      const auto b = static_cast<unsigned char>(s[i]);
      const size_t want = b >= 0xC2 && b <= 0xDF   ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 1;
      ++i;
      // E2 82 followed by "A" wants three bytes: 82 is skipped, "A" stops the loop, and the output
      // is one U+FFFD and then "A".
      for (size_t k = 1;
           k < want && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k)
        ++i;
    }
  }
  return out;
}

}  // namespace

std::string_view param_error_key(DnaParamError e) {
  switch (e) {
    case DnaParamError::Temperature:
      return "cap.dna.bad_temperature";
    case DnaParamError::Seed:
      return "cap.dna.bad_seed";
    // Leaves the switch for the shared return below, which also gives any unlisted value a key.
    case DnaParamError::Bases:
      break;
  }
  return "cap.dna.bad_bases";
}

// Checks bases, then temperature, then seed, and reports only the first that fails. Surrounding
// space is trimmed from each.
std::expected<DnaParams, DnaParamError> parse_params(bool score, std::string_view bases_text,
                                                     std::string_view temperature_text,
                                                     std::string_view seed_text) {
  // Scoring uses none of the three numbers, so bad text in those fields does not block it.
  if (score) return DnaParams{};
  const auto bases = read_u64(data::text::trim(bases_text));
  // Both ends are allowed: 1 and 1,000,000 pass, 0 and 1,000,001 do not.
  if (!bases || *bases < 1 || *bases > 1'000'000) return std::unexpected(DnaParamError::Bases);
  const auto t_text = data::text::trim(temperature_text);
  // No temperature means greedy, the same as zero. The seed is not read in either case, so a bad
  // one goes unreported.
  if (t_text.empty()) return DnaParams{DnaParams::Kind::Greedy, *bases, 0, 0};
  const auto t = read_f32(t_text);
  // NaN needs its own test because both comparisons are false for it. Infinity is caught by the
  // upper bound.
  if (!t || std::isnan(*t) || *t < 0.0f || *t > 2.0f)
    return std::unexpected(DnaParamError::Temperature);
  // Negative zero also gets here, since it is not below zero and compares equal to it.
  if (*t == 0.0f) return DnaParams{DnaParams::Kind::Greedy, *bases, 0, 0};
  const auto s_text = data::text::trim(seed_text);
  uint64_t seed = 0;
  if (!s_text.empty()) {
    const auto s = read_u64(s_text);
    if (!s) return std::unexpected(DnaParamError::Seed);
    seed = *s;
  }
  return DnaParams{DnaParams::Kind::Sampled, *bases, *t, seed};
}

std::string float_text(float value) {
  char buf[64];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, ptr);
}

std::vector<std::string> run_args(const std::string& model, const std::string& input,
                                  const DnaParams& params) {
  // The input path is passed with a leading "@"; the options for the chosen kind follow it.
  std::vector<std::string> args{"--json", "run", model, "@" + input};
  switch (params.kind) {
    case DnaParams::Kind::Score:
      args.insert(args.end(), {"--likelihood", "--summary"});
      break;
    case DnaParams::Kind::Greedy:
      // Greedy states temperature 0 explicitly and sends no seed.
      args.insert(args.end(), {"--max-bases", std::to_string(params.bases), "--temperature", "0"});
      break;
    case DnaParams::Kind::Sampled:
      args.insert(args.end(),
                  {"--max-bases", std::to_string(params.bases), "--temperature",
                   float_text(params.temperature), "--seed", std::to_string(params.seed)});
      break;
  }
  return args;
}

// Fills each {name} mark in the chosen language's text, one pair after another. With n = 3, "{n}
// records" becomes "3 records".
std::string args_text(bool english, std::string_view key,
                      const std::vector<std::pair<std::string, std::string>>& pairs) {
  const i18n::Pair both = i18n::entry(key);
  std::string text(english ? both.en : both.zh);
  for (const auto& [name, value] : pairs) {
    const std::string mark = "{" + name + "}";
    std::string next;
    size_t from = 0;
    // The search resumes after the mark in the old text, so a value that contains its own mark is
    // not expanded again and the loop ends.
    for (size_t at; (at = text.find(mark, from)) != std::string::npos; from = at + mark.size()) {
      next.append(text, from, at - from);
      next += value;
    }
    next.append(text, from);
    text = std::move(next);
  }
  return text;
}

std::expected<DnaResult, i18n::Message> outcome_of(bool success, std::string_view out,
                                                   std::string_view err) {
  std::optional<json> line;
  const auto lines = dessaro_core::text::split_lf(out);
  // Searches from the end, so the last JSON object with "mode" or "error" decides; blank lines,
  // plain text and other objects are passed over.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto t = data::text::trim(*it);
    if (t.empty()) continue;
    json v = data::json_read::parse_value(t);
    if (v.is_discarded() || !v.is_object()) continue;
    if (v.contains("mode") || v.contains("error")) {
      line = std::move(v);
      break;
    }
  }

  std::optional<std::string> code;
  std::string message;
  const json* error = nullptr;
  if (line && line->contains("error")) {
    // Points into line, which must stay alive and unchanged while error is used.
    error = &(*line)["error"];
    if (error->is_object()) {
      code = string_of(*error, "code");
      message = std::string(data::text::trim(string_of(*error, "message").value_or("")));
    }
  } else if (line && success) {
    // A result counts only if the process also succeeded. An incomplete one falls through to the
    // failure texts, and a line with "error" never gets here, whatever the exit status.
    if (auto r = parse_result(*line)) return std::move(*r);
  }

  spdlog::warn("[dna] DNA 这一轮没有出结果 success={} code={} said={} stderr={}", success,
               code.value_or("none"), message, data::text::trim(err));

  // In English, a failure the engine describes by its arguments is worded from the tables; in
  // Chinese, the engine's own sentence is shown.
  const auto english =
      code && error && error->is_object() ? structured_text(*code, *error) : std::nullopt;
  // Attaches the English wording when there is one; otherwise the message goes out as it is.
  const auto shown = [&english](i18n::Message m) {
    return std::unexpected(english ? m.in_english(*english) : std::move(m));
  };
  // For these codes the engine's own sentence is shown. With an empty message, even they fall
  // through to the table texts below.
  if (code &&
      (*code == "invalid_sequence" || code->starts_with("host_") || *code == "input_too_large") &&
      !message.empty())
    return shown(i18n::Message::verbatim(message));
  std::string_view key = "cap.dna.failed";
  if (code) {
    const auto cpu = error && error->is_object() ? error->find("cpu_next") : json::const_iterator{};
    // The object test must come first: when it fails, cpu is a default iterator that must not be
    // compared with error->end().
    const bool cpu_next =
        error && error->is_object() && cpu != error->end() && cpu->is_boolean() && cpu->get<bool>();
    if (*code == "gpu_numerically_broken" && cpu_next)
      key = "cap.dna.gpu_cpu";
    else if (const auto k = cli_errors::error_key(*code))
      key = *k;
  }
  return shown(i18n::Message::tr(std::string(key)));
}

std::vector<std::string> wrap_bases(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  // A zero width would never advance the loop below.
  if (width == 0) return lines;
  lines.reserve(text.size() / width + 1);
  for (size_t at = 0; at < text.size(); at += width) {
    const std::string_view piece = text.substr(at, width);
    bool ascii = true;
    // Pieces are cut by bytes, so a cut can split a multi-byte character; only such non-ASCII
    // pieces need lossy. Ten ASCII letters at width 4 give lines of 4, 4 and 2.
    for (const char c : piece) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    lines.push_back(ascii ? std::string(piece) : lossy(piece));
  }
  return lines;
}

std::string debug_escape(std::string_view s) {
  std::string out;
  bool first = true;
  size_t i = 0;
  while (i < s.size()) {
    const auto d = decode(s.substr(i));
    if (!d) {
      out += "\xEF\xBF\xBD";
      // Advances one byte, so each undecodable byte gets its own U+FFFD, whereas lossy merges a
      // cut-off sequence into one.
      ++i;
      first = false;
      continue;
    }
    const auto [cp, len] = *d;
    switch (cp) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        // Escaped by code point in hex: U+0007 becomes a backslash followed by u{7}. A combining
        // mark later in the text is kept as it is.
        if (!printable(cp) || (first && combining(cp)))
          out += fmt::format("\\u{{{:x}}}", uint32_t(cp));
        else
          out.append(s.substr(i, len));
    }
    first = false;
    i += len;
  }
  return out;
}

// Must agree with parse_params: true exactly for the temperatures that lead to a sampled run
// there. Empty text, 0, NaN and 2.5 all give false.
bool seed_shown(std::string_view temperature) {
  const auto t = read_f32(data::text::trim(temperature));
  return t && *t > 0.0f && *t <= 2.0f;
}

}  // namespace vestral_desktop::app::dna
