/*
 * Reads the fine-tuning replies into plain records, and checks two kinds of engine text: ids and
 * download logs. The list parsers share `list_of`, which finds the array and runs a per-element
 * reader; validation and job replies are read straight from the top-level object. Unparsable text
 * gives an empty list or a default record, so the result alone does not reveal a failed parse.
 * `is_safe_id` walks an id character by character, with `utf8_at` decoding what is not plain
 * ASCII.
 */
#include "data/finetune.h"

#include <utility>

#include "data/json_read.h"

namespace data::finetune {

namespace jr = data::json_read;
using nlohmann::json;

namespace {

// Negative, fractional and mistyped numbers become 0, just like a missing member.
uint64_t u64(const json& obj, std::string_view key) { return jr::count(obj, key).value_or(0); }

template <typename Record, typename Read>
std::vector<Record> list_of(std::string_view text, std::string_view key, Read read) {
  std::vector<Record> out;
  const auto doc = jr::parse(text);
  if (!doc) return out;
  const json* arr = jr::member(*doc, key);
  if (!arr || !arr->is_array()) return out;
  out.reserve(arr->size());
  for (const json& el : *arr) out.push_back(read(el));
  return out;
}

FtRecipe read_recipe(const json& o) {
  FtRecipe r;
  r.id = jr::str_or(o, "id");
  r.title = jr::str_or(o, "title");
  r.input_hint = jr::str_or(o, "inputHint");
  r.capability = jr::str_or(o, "capability");
  r.outcome = jr::str_or(o, "outcome");
  r.example = jr::str_or(o, "example");
  r.caveat = jr::str_or(o, "caveat");
  if (const json* input = jr::member(o, "input"); input && input->is_object())
    r.input_kind = jr::str_or(*input, "kind");
  r.eta_text = jr::str_or(o, "etaText");
  r.data_hint = jr::str_or(o, "dataHint");
  r.estimated_mc = u64(o, "estimatedMc");
  return r;
}

FtModel read_model(const json& o) {
  FtModel m;
  m.id = jr::str_or(o, "id");
  m.name = jr::str_or(o, "name");
  m.base_id = jr::str_or(o, "baseId");
  m.category = jr::str_or(o, "category");
  m.installed = jr::flag_or(o, "installed", false);
  m.path = jr::str_or(o, "path");
  m.bytes = u64(o, "bytes");
  return m;
}

}  // namespace

std::vector<FtRecipe> parse_recipes(std::string_view text) {
  return list_of<FtRecipe>(text, "recipes", read_recipe);
}

std::vector<FtModel> parse_models(std::string_view text) {
  return list_of<FtModel>(text, "models", read_model);
}

FtValidation parse_validation(std::string_view text) {
  FtValidation v;
  const auto doc = jr::parse(text);
  if (!doc) return v;
  // False by default, so a reply without a readable verdict counts as not ok.
  v.ok = jr::flag_or(*doc, "ok", false);
  v.count = u64(*doc, "count");
  v.errors = jr::str_list_or_empty(*doc, "errors");
  v.warnings = jr::str_list_or_empty(*doc, "warnings");
  v.estimated_mc = u64(*doc, "estimatedMc");
  return v;
}

FtJob parse_job(std::string_view text) {
  FtJob j;
  const auto doc = jr::parse(text);
  if (!doc) return j;
  j.id = jr::str_or(*doc, "id");
  j.status = jr::str_or(*doc, "status");
  // Kept optional, so a missing error or phase stays distinct from an empty one.
  j.error = jr::str(*doc, "error");
  j.phase = jr::str(*doc, "phase");
  return j;
}

namespace {

// The code point of the UTF-8 character at the start of `s` and its length; length 0 when the
// bytes are not a whole, valid character.
std::pair<char32_t, size_t> utf8_at(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked: `s` must not be empty.
  const unsigned char lead = b(0);
  const size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // Leads from 0xF5 up fell into the three-byte case above and are turned away here.
  if (n == 0 || lead >= 0xF5 || s.size() < n) return {0, 0};
  // The mask keeps the lead's payload bits: for C3 A9, n is 2, 0xC3 & 0x1F is 3, and adding the
  // six bits 0x29 gives 0xE9.
  char32_t cp = lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Refuses overlong forms, which would give one character several spellings: E0 80 80 decodes to
  // 0, below 0x800.
  const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, n};
}

// Characters that change how the text around them shows or hide themselves: an id holding one
// could read as another.
bool invisible(char32_t cp) {
  return cp <= 0xA0 || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB);
}

}  // namespace

bool is_safe_id(std::string_view id) {
  if (id.empty() || id.front() == '-') return false;
  for (size_t i = 0; i < id.size();) {
    const char c = id[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_') {
      ++i;
      continue;
    }
    const auto [cp, n] = utf8_at(id.substr(i));
    // Other ASCII characters end here too: `utf8_at` accepts only multi-byte characters, so '/' or
    // a space gives length 0 and fails the id.
    if (n == 0 || invisible(cp)) return false;
    i += n;
  }
  return true;
}

std::optional<uint8_t> download_pct(std::string_view text) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::optional<std::string_view> last;
  size_t start = 0;
  // Runs one step past the end so that a last piece without a line break is still examined.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    const std::string_view piece = text.substr(start, i - start);
    if (piece.find('%') != std::string_view::npos) last = piece;
    start = i + 1;
  }
  if (!last) return std::nullopt;
  // The first '%' of the piece counts: "40% of 100%" gives 40.
  std::string_view before = last->substr(0, last->find('%'));
  // "12.5%": the fraction is dropped, the integer part counts.
  size_t d = before.size();
  while (d > 0 && is_digit(before[d - 1])) --d;
  // For "12.5", d stops at 3, just after the dot; with a digit before the dot, the text is cut to
  // "12".
  if (d > 1 && d < before.size() && before[d - 1] == '.' && is_digit(before[d - 2]))
    before = before.substr(0, d - 1);
  size_t run = before.size();
  while (run > 0 && is_digit(before[run - 1])) --run;
  const std::string_view digits = before.substr(run);
  // No digit right before the sign, as in "50 %", gives none; earlier pieces are not tried.
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked at each digit, so a long run of digits cannot wrap around to a small value.
    if (value > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

}  // namespace data::finetune
