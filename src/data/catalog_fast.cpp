// The fast catalog reader. simdjson's DOM parser validates every part of the document (grammar,
// UTF-8, escapes, numbers) the way the general JSON library does, so a document it accepts is one
// the library accepts too, with the same values; the few documents where the two disagree are
// handed back to the general reader. The parts are each record of the `models` array, read one at
// a time, and the document without them, so no document of the whole reply is ever built. The
// record is assembled by the field map both readers share
// ("data/catalog_fields.h"); the nested records below follow the `from_wire` readers of the
// license, model card and diarization accelerator, written over simdjson's values. The catalog
// tests run both readers on the same documents to keep them equal.
//
// An object member is always its last occurrence, as the library keeps only the last of
// duplicate keys.
#include "data/catalog_fast.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/catalog_fields.h"
#include "data/simdjson_lazy.h"
#include "data/text.h"

namespace data::catalog {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// Member names are short: a plain loop beats a call to memcmp for each comparison.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// ---- member readers: a member of the wrong type counts as missing --------------------------

std::optional<std::string_view> view_of(const element* v) {
  std::string_view s;
  if (!v || v->get_string().get(s)) return std::nullopt;
  return s;
}

std::optional<std::string> str_of(const element* v) {
  const auto s = view_of(v);
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::optional<bool> flag_of(const element* v) {
  bool b = false;
  if (!v || v->get_bool().get(b)) return std::nullopt;
  return b;
}

// A JSON integer without sign or fraction: simdjson gives an unsigned value for no other number
// (a fraction or exponent is a double, a minus sign a negative), except for "-0", which it reads
// as the integer 0; documents writing that never reach this reader.
std::optional<uint64_t> count_of(const element* v) {
  uint64_t n = 0;
  if (!v || v->get_uint64().get(n)) return std::nullopt;
  return n;
}

std::optional<std::vector<std::string>> list_of(const element* v) {
  array a;
  if (!v || v->get_array().get(a)) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(a.size());
  for (const element e : a) {
    std::string_view s;
    if (!e.get_string().get(s)) out.emplace_back(s);
  }
  return out;
}

std::vector<std::string> list_or_empty(const element* v) {
  return list_of(v).value_or(std::vector<std::string>());
}

// The last member `key` of `value`; null when `value` is no object or lacks it. For the small
// nested objects; the entries themselves are walked once instead.
struct Member {
  element value;
  bool found = false;
  const element* get() const { return found ? &value : nullptr; }
};

Member member(const element& value, std::string_view key) {
  Member m;
  object o;
  if (value.get_object().get(o)) return m;
  for (const auto field : o)
    if (same(field.key, key)) m = {field.value, true};
  return m;
}

std::optional<std::string> str_in(const element& value, std::string_view key) {
  return str_of(member(value, key).get());
}

std::string str_in_or_empty(const element& value, std::string_view key) {
  return str_in(value, key).value_or(std::string());
}

// ---- nested records -------------------------------------------------------------------------

std::optional<std::string> visible_trimmed(const element& value, std::string_view key) {
  const auto s = view_of(member(value, key).get());
  if (!s || !text::has_visible(*s)) return std::nullopt;
  return std::string(text::trim(*s));
}

std::vector<std::string> trimmed_points(const element& value, std::string_view key) {
  std::vector<std::string> out;
  for (const std::string& p : list_or_empty(member(value, key).get()))
    if (text::has_visible(p)) out.emplace_back(text::trim(p));
  return out;
}

std::optional<data::license::License> license_of(const element& value) {
  using data::license::LicenseMark;
  if (!value.is_object()) return std::nullopt;
  data::license::License l;
  if (auto name = visible_trimmed(value, "name"))
    l.name = std::move(*name);
  else if (const auto id = view_of(member(value, "id").get()))
    l.name = std::string(text::trim(*id));
  const auto mark = view_of(member(value, "mark").get());
  l.mark = mark == "none"            ? LicenseMark::None
           : mark == "nonCommercial" ? LicenseMark::NonCommercial
                                     : LicenseMark::Plain;
  if (l.name.empty() && l.mark != LicenseMark::NonCommercial) return std::nullopt;
  l.caveat = visible_trimmed(value, "caveat");
  auto zh = visible_trimmed(value, "tierLabel");
  auto en = visible_trimmed(value, "tierLabelEn");
  if (zh && en) l.tier_label = std::make_pair(std::move(*zh), std::move(*en));
  l.non_commercial = view_of(member(value, "tier").get()) == "nonCommercial" ||
                     l.mark == LicenseMark::NonCommercial;
  l.points = trimmed_points(value, "points");
  l.points_en = trimmed_points(value, "pointsEn");
  return l;
}

std::optional<data::ModelCard> card_of(const element& value) {
  if (!value.is_object()) return std::nullopt;
  data::ModelCard::Read r;
  const Member strengths = member(value, "strengths");
  if (array a; strengths.found && !strengths.value.get_array().get(a)) {
    r.strengths = list_or_empty(strengths.get());
    r.strength_elements = a.size();
  }
  r.skills = list_or_empty(member(value, "skills").get());
  r.homepage = str_in(value, "homepage");
  r.license_url = str_in(value, "licenseUrl");
  return data::ModelCard::kept(std::move(r));
}

std::optional<data::diarize_accel::DiarizeAccel> accel_of(const element& value) {
  return data::diarize_accel::DiarizeAccel::from_parts(view_of(member(value, "model").get()),
                                                       view_of(member(value, "state").get()));
}

std::optional<data::kb::TranslationLang> translation_lang_of(const element& value) {
  auto code = str_in(value, "code");
  auto zh = str_in(value, "zh");
  auto en = str_in(value, "en");
  if (!code || !zh || !en) return std::nullopt;
  return data::kb::TranslationLang{std::move(*code), std::move(*zh), std::move(*en),
                                   str_in_or_empty(value, "py"), str_in_or_empty(value, "initial")};
}

std::optional<data::kb::TranslationMeta> translation_of(const element& value) {
  array langs;
  const Member m = member(value, "langs");
  if (!m.found || m.value.get_array().get(langs)) return std::nullopt;
  data::kb::TranslationMeta meta;
  for (const element e : langs)
    if (auto lang = translation_lang_of(e)) meta.langs.push_back(std::move(*lang));
  if (meta.langs.empty()) return std::nullopt;
  for (std::string& code : list_or_empty(member(value, "common").get())) {
    const bool known = std::any_of(meta.langs.begin(), meta.langs.end(),
                                   [&](const auto& l) { return l.code == code; });
    if (known) meta.common.push_back(std::move(code));
  }
  return meta;
}

// ---- one entry ------------------------------------------------------------------------------

using detail::F_COUNT;
using detail::Field;
using detail::FIELD_NAMES;

// Keys grouped by length: a member name is compared with the few names of its length only,
// which is cheaper than hashing every key of 2,000 entries.
constexpr size_t MAX_NAME = 24;

struct FieldTable {
  std::array<std::array<uint8_t, 8>, MAX_NAME + 1> by_len{};
  std::array<uint8_t, MAX_NAME + 1> n{};
};

constexpr FieldTable make_table() {
  FieldTable t;
  for (size_t i = 0; i < FIELD_NAMES.size(); ++i) {
    const size_t len = FIELD_NAMES[i].size();
    t.by_len[len][t.n[len]++] = static_cast<uint8_t>(i);
  }
  return t;
}

constexpr FieldTable FIELDS = make_table();

std::optional<Field> field_of(std::string_view key) {
  if (key.size() > MAX_NAME) return std::nullopt;
  for (uint8_t k = 0; k < FIELDS.n[key.size()]; ++k) {
    const uint8_t f = FIELDS.by_len[key.size()][k];
    if (same(FIELD_NAMES[f], key)) return static_cast<Field>(f);
  }
  return std::nullopt;
}

struct Slots {
  std::array<element, F_COUNT> value{};
  uint64_t present = 0;
  const element* operator[](Field f) const { return (present >> f) & 1U ? &value[f] : nullptr; }
};
static_assert(F_COUNT <= 64);

Slots slots_of(const object& entry) {
  Slots s;
  for (const auto field : entry) {
    if (const auto f = field_of(field.key)) {
      s.value[*f] = field.value;
      s.present |= uint64_t{1} << *f;
    }
  }
  return s;
}

// simdjson's values for `detail::assemble`.
struct FastReader {
  static std::optional<std::string> str(const element* v) { return str_of(v); }
  static std::optional<std::string_view> view(const element* v) { return view_of(v); }
  static std::optional<bool> flag(const element* v) { return flag_of(v); }
  static std::optional<uint64_t> count(const element* v) { return count_of(v); }
  static std::optional<double> number(const element* v) {
    double n = 0;
    if (!v || !v->is_number() || v->get_double().get(n)) return std::nullopt;
    return n;
  }
  static std::optional<std::vector<std::string>> list(const element* v) { return list_of(v); }
  // A nested member, found while the expression that reads it lasts.
  static Member in(const element& value, std::string_view key) { return member(value, key); }
  static std::optional<std::string> str(const Member& m) { return str(m.get()); }
  static std::optional<std::string_view> view(const Member& m) { return view(m.get()); }
  static std::optional<bool> flag(const Member& m) { return flag(m.get()); }
  static std::optional<double> number(const Member& m) { return number(m.get()); }
  static bool is_object(const element& value) { return value.is_object(); }
  static std::optional<data::license::License> license(const element& v) { return license_of(v); }
  static std::optional<data::ModelCard> card(const element& v) { return card_of(v); }
  static std::optional<data::kb::TranslationMeta> translation(const element& v) {
    return translation_of(v);
  }
  static std::optional<data::diarize_accel::DiarizeAccel> accel(const element& v) {
    return accel_of(v);
  }
};

// ---- the document ---------------------------------------------------------------------------

struct AccelPackage {
  std::vector<std::string> enhances;
  uint64_t size_bytes = 0;
};

void fill_sizes(const std::vector<AccelPackage>& packages, std::vector<CatalogModel>& models) {
  for (CatalogModel& m : models) {
    if (!m.diarize_accel) continue;
    m.diarize_accel->size_bytes.reset();
    for (const AccelPackage& p : packages) {
      const bool serves = std::any_of(p.enhances.begin(), p.enhances.end(), [&](const auto& f) {
        return text::ascii_iequal(f, m.family);
      });
      if (!serves) continue;
      if (p.size_bytes != 0) m.diarize_accel->size_bytes = p.size_bytes;
      break;
    }
  }
}

// True when the bytes may hold the number "-0" (an integer to simdjson, a signed one to the
// library). Text inside strings can match too; such a document merely takes the general path.
bool may_write_negative_zero(std::string_view b) {
  for (size_t i = b.find("-0"); i != std::string_view::npos; i = b.find("-0", i + 1)) {
    const size_t after = i + 2;
    if (after < b.size() && (b[after] == '.' || b[after] == 'e' || b[after] == 'E')) continue;
    size_t before = i;
    while (before > 0 && (b[before - 1] == ' ' || b[before - 1] == '\t' || b[before - 1] == '\n' ||
                          b[before - 1] == '\r'))
      --before;
    if (before == 0 || b[before - 1] == ':' || b[before - 1] == ',' || b[before - 1] == '[')
      return true;
  }
  return false;
}

// The records of a catalog document lie in its top-level `models` array, at depth 3: a record
// alone may nest two levels less than the whole document.
constexpr size_t RECORD_MAX_DEPTH = simdjson::DEFAULT_MAX_DEPTH - 2;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string whose opening quote is at `i` (just past its closing quote), or npos.
size_t string_end(std::string_view b, size_t i) {
  for (++i; i < b.size(); ++i) {
    if (b[i] == '\\') {
      ++i;
    } else if (b[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the value that starts at `i`, found by its brackets outside strings (which kind of
// bracket closes is left to the parser), or npos.
size_t value_end(std::string_view b, size_t i) {
  if (i >= b.size()) return std::string_view::npos;
  if (b[i] == '"') return string_end(b, i);
  if (b[i] != '{' && b[i] != '[') {
    while (i < b.size() && b[i] != ',' && b[i] != '}' && b[i] != ']' && !is_space(b[i])) ++i;
    return i;
  }
  size_t depth = 0;
  for (; i < b.size(); ++i) {
    const char c = b[i];
    if (c == '"') {
      i = string_end(b, i);
      if (i == std::string_view::npos) return i;
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

size_t skip_space(std::string_view b, size_t i) {
  while (i < b.size() && is_space(b[i])) ++i;
  return i;
}

// A catalog document cut into its records and the rest: the bytes of each element of the last
// top-level `models` member, when that is an array, and where that array's elements begin and
// end. The cut reads bytes only; the parser judges the rest and each record afterwards, so a
// document is accepted only when every part is valid JSON, which makes the whole valid. None
// for what the cut does not read plainly (no object at the top, a member name with an escape,
// brackets that never close): the general reader decides those.
struct CatalogSplit {
  std::vector<std::string_view> records;
  size_t models_begin = 0, models_end = 0;  // the array's inside; equal when there is none
  bool listed = false;
};

std::optional<CatalogSplit> split_catalog(std::string_view b) {
  CatalogSplit split;
  size_t i = skip_space(b, 0);
  if (i >= b.size() || b[i] != '{') return std::nullopt;
  i = skip_space(b, i + 1);
  if (i < b.size() && b[i] == '}') return split;
  std::optional<std::pair<size_t, size_t>> models;
  for (;;) {
    if (i >= b.size() || b[i] != '"') return std::nullopt;
    const size_t key_end = string_end(b, i);
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view key = b.substr(i + 1, key_end - i - 2);
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    i = skip_space(b, key_end);
    if (i >= b.size() || b[i] != ':') return std::nullopt;
    const size_t start = skip_space(b, i + 1);
    const size_t end = value_end(b, start);
    if (end == std::string_view::npos) return std::nullopt;
    if (key == "models")
      models =
          start < b.size() && b[start] == '[' ? std::optional(std::pair{start, end}) : std::nullopt;
    if (key == "models") split.listed = models.has_value();
    i = skip_space(b, end);
    if (i < b.size() && b[i] == ',') {
      i = skip_space(b, i + 1);
      continue;
    }
    break;  // the parser checks that the object closes here
  }
  if (!models) return split;
  const auto [start, end] = *models;
  split.models_begin = start + 1;
  split.models_end = end - 1;
  if (split.models_end < split.models_begin || b[split.models_end] != ']') return std::nullopt;
  const std::string_view inside =
      b.substr(split.models_begin, split.models_end - split.models_begin);
  size_t at = skip_space(inside, 0);
  while (at < inside.size()) {
    const size_t record_end = value_end(inside, at);
    if (record_end == std::string_view::npos || record_end == at) return std::nullopt;
    split.records.push_back(inside.substr(at, record_end - at));
    at = skip_space(inside, record_end);
    if (at >= inside.size()) break;
    if (inside[at] != ',') return std::nullopt;
    at = skip_space(inside, at + 1);
    if (at >= inside.size()) return std::nullopt;  // a comma after the last record
  }
  return split;
}

}  // namespace

std::optional<std::vector<CatalogModel>> models_from_json_fast(std::string_view bytes) {
  if (!simdjson_lazy::open()) return std::nullopt;  // the general reader takes it
  if (may_write_negative_zero(bytes)) return std::nullopt;
  const auto split = split_catalog(bytes);
  if (!split) return std::nullopt;

  // Everything but the records: grammar, the other members, what follows the document.
  std::string outline(bytes.substr(0, split->models_begin));
  outline.append(bytes.substr(split->models_end));
  simdjson::dom::parser parser;
  element root;
  if (parser.parse(outline).get(root)) return std::nullopt;
  std::vector<CatalogModel> models;
  object doc;
  if (root.get_object().get(doc) || !split->listed) return models;
  Member raw;
  for (const auto field : doc)
    if (field.key == "models") raw = {field.value, true};
  array list;
  if (!raw.found || raw.value.get_array().get(list)) return models;

  // Each record alone, read into one reused padded buffer: a document of the whole reply would
  // cost several times its size.
  simdjson::dom::parser one;
  if (one.allocate(size_t(1) << 16, RECORD_MAX_DEPTH)) return std::nullopt;
  std::string buffer;
  models.reserve(split->records.size());
  std::vector<AccelPackage> packages;
  for (const std::string_view record : split->records) {
    buffer.assign(record);
    buffer.reserve(record.size() + simdjson::SIMDJSON_PADDING);
    element e;
    if (one.parse(buffer.data(), record.size(), false).get(e)) return std::nullopt;
    object entry;
    if (e.get_object().get(entry)) continue;  // no object: no string id either
    const Slots f = slots_of(entry);
    const bool accel = flag_of(f[detail::F_diarizeCoreml]) == true;
    if (accel)
      packages.push_back(
          {list_or_empty(f[detail::F_enhances]), count_of(f[detail::F_size_bytes]).value_or(0)});
    // Accelerator and backend packages share the array but are not models.
    if (accel || flag_of(f[detail::F_backendCompanion]) == true) continue;
    // Built in place: a record is large, and moving each one costs as much as reading it.
    if (!detail::assemble<FastReader>(f, models.emplace_back())) models.pop_back();
  }
  fill_sizes(packages, models);
  return models;
}

}  // namespace data::catalog
