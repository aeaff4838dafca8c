// The fast catalog reader. simdjson's DOM parser validates the whole document (grammar, UTF-8,
// escapes, numbers) the way the general JSON library does, so a document it accepts is one the
// library accepts too, with the same values; the few documents where the two disagree are handed
// back to the general reader. The record rules below are those of `parse_one_model` and of the
// `from_wire` readers of the license, model card and diarization accelerator, written over
// simdjson's values; the catalog tests run both readers on the same documents to keep them equal.
//
// An object member is always its last occurrence, as the library keeps only the last of
// duplicate keys.
#include "data/catalog_fast.h"
#include "data/catalog_fields.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/text.h"

namespace serve::catalog {
namespace {

using data::CatalogModel;
using data::FitLevel;
using data::TierLevel;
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
  if (!s || !data::text::has_visible(*s)) return std::nullopt;
  return std::string(data::text::trim(*s));
}

std::vector<std::string> trimmed_points(const element& value, std::string_view key) {
  std::vector<std::string> out;
  for (const std::string& p : list_or_empty(member(value, key).get()))
    if (data::text::has_visible(p)) out.emplace_back(data::text::trim(p));
  return out;
}

std::optional<data::license::License> license_of(const element& value) {
  using data::license::LicenseMark;
  if (!value.is_object()) return std::nullopt;
  data::license::License l;
  if (auto name = visible_trimmed(value, "name"))
    l.name = std::move(*name);
  else if (const auto id = view_of(member(value, "id").get()))
    l.name = std::string(data::text::trim(*id));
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
  data::ModelCard c;
  c.strengths = list_or_empty(member(value, "strengths").get());
  c.skills = list_or_empty(member(value, "skills").get());
  c.homepage = str_in(value, "homepage");
  c.license_url = str_in(value, "licenseUrl");
  return c;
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

using namespace detail;  // Field, FIELD_NAMES and the F_ names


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

std::string text_or_empty(const element* v) {
  const auto s = view_of(v);
  return s ? std::string(*s) : std::string();
}

bool flag_or(const element* v, bool fallback) { return flag_of(v).value_or(fallback); }

std::optional<TierLevel> tier_of(const element* v, bool flagship_ok) {
  return tier_from(view_of(v), flagship_ok);
}

uint16_t min_memory_of(const Slots& f) {
  return min_memory_from(count_of(f[F_minMemoryGb]), count_of(f[F_min_mac_gb]));
}

void read_host_fit(const element* fit, CatalogModel& m) {
  if (!fit) return;
  if (flag_of(member(*fit, "ok").get()) == false)
    m.host_block = data::HostBlock{str_in_or_empty(*fit, "code"), str_in_or_empty(*fit, "message")};
  m.host_slow = view_of(member(*fit, "speed").get()) == "slow";
}

FitLevel fit_level_of(const element& fit) {
  return fit_level_from(view_of(member(fit, "level").get()));
}

std::optional<double> est_tps_of(const element& fit) {
  const Member m = member(fit, "estTps");
  double v = 0;
  if (!m.found || !m.value.is_number() || m.value.get_double().get(v)) return std::nullopt;
  return est_tps_from(v);
}

// Fills `m` (a fresh record) from the entry; false when the entry has no string id.
bool read_model(const Slots& f, CatalogModel& m) {
  const auto id = view_of(f[F_id]);
  if (!id) return false;
  m.id = std::string(*id);
  if (f[F_license]) m.license = license_of(*f[F_license]);
  if (f[F_card]) m.card = card_of(*f[F_card]);
  m.family = text_or_empty(f[F_family]);
  m.note = text_or_empty(f[F_note]);
  m.tier = text_or_empty(f[F_tier]);
  m.variant = text_or_empty(f[F_variant]);
  m.category = text_or_empty(f[F_category]);
  m.params = text_or_empty(f[F_params]);
  m.quant = text_or_empty(f[F_quant]);
  m.min_memory_gb = min_memory_of(f);
  read_host_fit(f[F_hostFit], m);
  m.size_bytes = count_of(f[F_size_bytes]).value_or(0);
  m.ready = flag_or(f[F_ready], false);
  m.frontier = flag_or(f[F_frontier], false);
  if (const element* fit = f[F_fit]; fit && fit->is_object()) {
    m.fit_level = fit_level_of(*fit);
    m.est_tps = est_tps_of(*fit);
  }
  m.storage_root = str_of(f[F_storageRoot]);
  m.storage_dir = str_of(f[F_storageDir]);
  m.installed_at = count_of(f[F_installedAt]);
  m.tasks = list_or_empty(f[F_tasks]);
  if (f[F_translation]) m.translation = translation_of(*f[F_translation]);
  m.memory_tier = tier_of(f[F_memoryTier], false);
  m.more_tier = tier_of(f[F_moreTier], false);
  m.ladder_tier = tier_of(f[F_ladderTier], true);
  m.derived = flag_or(f[F_derived], false);
  m.experimental = flag_or(f[F_experimental], false);
  m.engine_supported = flag_or(f[F_engineSupported], true);
  m.accepts_reference = flag_of(f[F_acceptsReference]);
  m.image_mode = str_of(f[F_imageMode]);
  m.companion = flag_or(f[F_companion], false);
  m.fast_variant = flag_or(f[F_fastVariant], false);
  m.enhances = list_or_empty(f[F_enhances]);
  m.self_aligner = flag_or(f[F_selfAligner], false);
  m.native_word_timestamps = flag_or(f[F_nativeWordTimestamps], false);
  m.diarization = flag_or(f[F_diarization], false);
  if (f[F_diarizeAccel]) m.diarize_accel = accel_of(*f[F_diarizeAccel]);
  m.punctuation = flag_or(f[F_punctuation], false);
  m.biasing = flag_of(f[F_biasing]);
  m.display_title = str_of(f[F_displayTitle]);
  m.features = list_of(f[F_features]);
  m.subtasks = list_or_empty(f[F_subtasks]);
  m.slots = list_or_empty(f[F_slots]);
  if (auto system = str_of(f[F_system]); system && data::text::has_visible(*system))
    m.system = std::move(*system);
  return true;
}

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
        return data::text::ascii_iequal(f, m.family);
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

}  // namespace

std::optional<std::vector<CatalogModel>> models_from_json_fast(std::string_view bytes) {
  if (may_write_negative_zero(bytes)) return std::nullopt;
  simdjson::dom::parser parser;
  element root;
  if (parser.parse(bytes.data(), bytes.size()).get(root)) return std::nullopt;

  std::vector<CatalogModel> models;
  object doc;
  if (root.get_object().get(doc)) return models;
  Member raw;
  for (const auto field : doc)
    if (field.key == "models") raw = {field.value, true};
  array list;
  if (!raw.found || raw.value.get_array().get(list)) return models;

  models.reserve(list.size());
  std::vector<AccelPackage> packages;
  for (const element e : list) {
    object entry;
    if (e.get_object().get(entry)) continue;  // no object: no string id either
    const Slots f = slots_of(entry);
    const bool accel = flag_of(f[F_diarizeCoreml]) == true;
    if (accel)
      packages.push_back({list_or_empty(f[F_enhances]), count_of(f[F_size_bytes]).value_or(0)});
    // Accelerator and backend packages share the array but are not models.
    if (accel || flag_of(f[F_backendCompanion]) == true) continue;
    // Built in place: a record is large, and moving each one costs as much as reading it.
    if (!read_model(f, models.emplace_back())) models.pop_back();
  }
  fill_sizes(packages, models);
  return models;
}

}  // namespace serve::catalog
