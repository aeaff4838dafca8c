/*
 * Turns catalog replies into full models or into light installed marks, and holds two small
 * helpers for discover queries and size labels. For models, read_catalog repairs the text, tries
 * the fast reader and falls back to the general one, which parses a document, sorts each record's
 * members into slots and has detail::assemble fill the model. Accelerator packages are not models,
 * but their sizes are copied to the models whose family they enhance. The marks take a separate
 * SAX pass, whose rules on packages, duplicate members and wrong types have to stay in step with
 * the document readers.
 */
#include "data/catalog.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "data/catalog_fast.h"
#include "data/catalog_fields.h"
#include "data/json_read.h"
#include "data/text.h"

namespace data::catalog {
namespace {

using nlohmann::json;
namespace jr = json_read;

// An optional equals true only when it holds true, so a flag that gave no value counts as false.
bool is_true(const json& entry, std::string_view key) { return jr::flag(entry, key) == true; }

struct AccelPackage {
  std::vector<std::string> enhances;
  uint64_t size_bytes = 0;
};

}  // namespace

// The code and both names are required; a language lacking only `py` or `initial` is kept.
std::optional<kb::TranslationLang> parse_translation_lang(const json& value) {
  auto code = jr::str(value, "code");
  auto zh = jr::str(value, "zh");
  auto en = jr::str(value, "en");
  if (!code || !zh || !en) return std::nullopt;
  return kb::TranslationLang{std::move(*code), std::move(*zh), std::move(*en),
                             jr::str_or(value, "py"), jr::str_or(value, "initial")};
}

std::optional<kb::TranslationMeta> parse_translation(const json& value) {
  const json* langs = jr::member(value, "langs");
  if (!langs || !langs->is_array()) return std::nullopt;
  kb::TranslationMeta meta;
  for (const json& e : *langs)
    if (auto lang = parse_translation_lang(e)) meta.langs.push_back(std::move(*lang));
  if (meta.langs.empty()) return std::nullopt;
  for (std::string& code : jr::str_list_or_empty(value, "common")) {
    // A common code must name a language that was read: with langs "en" and "ja", a common list of
    // "en", "fr" keeps just "en".
    const bool known = std::any_of(meta.langs.begin(), meta.langs.end(),
                                   [&](const auto& l) { return l.code == code; });
    if (known) meta.common.push_back(std::move(code));
  }
  return meta;
}

namespace {

// An entry is walked once and each member it has lands in its slot, so reading ~45 fields costs
// one hash lookup per member present.
using detail::Field;
using detail::FIELD_NAMES;

// Built once, on first use. The keys are views into FIELD_NAMES, and a name's position there is
// cast to its Field, so the enum and the names must keep the same order.
const std::unordered_map<std::string_view, Field>& field_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, Field> m;
    for (size_t i = 0; i < FIELD_NAMES.size(); ++i)
      m.emplace(FIELD_NAMES[i], static_cast<Field>(i));
    return m;
  }();
  return index;
}

using Slots = std::array<const json*, detail::F_COUNT>;

// The slots point into `entry`, which must outlive them; a member the entry lacks stays null, and
// names outside the index are ignored.
Slots slots_of(const json& entry) {
  Slots slots{};
  const auto& index = field_index();
  for (const auto& [key, value] : entry.items()) {
    const auto it = index.find(key);
    if (it != index.end()) slots[it->second] = &value;
  }
  return slots;
}

// The JSON library's values for `detail::assemble`.
struct GeneralReader {
  static std::optional<std::string> str(const json* v) { return jr::str(v); }
  static std::optional<std::string_view> view(const json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    // The view refers to the string inside the JSON value and is valid only as long as that value.
    return std::string_view(v->get_ref<const std::string&>());
  }
  static std::optional<bool> flag(const json* v) { return jr::flag(v); }
  static std::optional<uint64_t> count(const json* v) { return v ? jr::count(*v) : std::nullopt; }
  static std::optional<double> number(const json* v) {
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
  }
  static std::optional<std::vector<std::string>> list(const json* v) { return jr::str_list(v); }
  static const json* in(const json& value, std::string_view key) { return jr::member(value, key); }
  static bool is_object(const json& value) { return value.is_object(); }
  static std::optional<data::license::License> license(const json& v) {
    return data::license::License::from_wire(v);
  }
  static std::optional<data::ModelCard> card(const json& v) {
    return data::ModelCard::from_wire(v);
  }
  static std::optional<data::kb::TranslationMeta> translation(const json& v) {
    return parse_translation(v);
  }
  static std::optional<data::diarize_accel::DiarizeAccel> accel(const json& v) {
    return data::diarize_accel::DiarizeAccel::from_wire(v);
  }
};

}  // namespace

std::optional<CatalogModel> parse_one_model(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  CatalogModel m;
  if (!detail::assemble<GeneralReader>(slots_of(entry), m)) return std::nullopt;
  return m;
}

// Packages are collected before any model is looked at, because a package may stand anywhere in
// the array, also after the models it serves.
void fill_accel_sizes(const json& raw_models, std::vector<CatalogModel>& models) {
  std::vector<AccelPackage> packages;
  if (raw_models.is_array())
    for (const json& e : raw_models)
      if (is_true(e, "diarizeCoreml"))
        packages.push_back(
            {jr::str_list_or_empty(e, "enhances"), jr::count(e, "size_bytes").value_or(0)});

  for (CatalogModel& m : models) {
    if (!m.diarize_accel) continue;
    // Cleared first, so a model that no package serves ends with no size.
    m.diarize_accel->size_bytes.reset();
    for (const AccelPackage& p : packages) {
      const bool serves = std::any_of(p.enhances.begin(), p.enhances.end(), [&](const auto& f) {
        return text::ascii_iequal(f, m.family);
      });
      if (!serves) continue;
      // The first serving package decides even when its size is 0 or unreadable: with sizes 0 and
      // then 500 for one family, the size stays empty and the second package is not consulted.
      if (p.size_bytes != 0) m.diarize_accel->size_bytes = p.size_bytes;
      break;
    }
  }
}

std::optional<CatalogReading> read_catalog(std::string_view bytes) {
  // Declared outside the branch because `bytes` may view it until the function returns.
  std::string replaced;
  if (!dessaro_core::text::valid_utf8(bytes)) {
    replaced = dessaro_core::text::utf8_lossy(bytes);
    bytes = replaced;
  }
  CatalogReading reading;
  // None means the fast reader declined the document; an empty list is an answer and does not
  // start the general reader.
  if (auto models = models_from_json_fast(bytes))
    reading.models = std::move(*models);
  else
    reading.models = models_from_json_general(bytes);
  // A single model proves the array was there, so only an empty result pays for the parse below.
  if (!reading.models.empty()) {
    reading.listed = true;
    return reading;
  }
  // No model: whether the reply was a catalog at all.
  const auto doc = jr::parse(bytes);
  if (!doc) return std::nullopt;
  const json* raw = jr::member(*doc, "models");
  reading.listed = raw && raw->is_array();
  return reading;
}

namespace {

// The SAX handler of read_catalog_marks. The reply is an object (depth 1) whose last `models`
// member is an array (depth 2) of records (depth 3); a member given twice counts by its last
// value, as the document readers keep it.
class MarkPass {
 public:
  MarksReading take() { return std::move(reading_); }

  bool null() { return scalar(Scalar{}); }
  bool boolean(bool v) { return scalar(Scalar{.flag = v}); }
  bool number_integer(json::number_integer_t) { return scalar(Scalar{}); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(Scalar{}); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(Scalar{}); }
  bool string(json::string_t& v) { return scalar(Scalar{.text = &v}); }
  bool binary(json::binary_t&) { return scalar(Scalar{}); }
  bool start_object(std::size_t) {
    // Only an object directly inside the array starts a record; an array or scalar element leaves
    // `record_` empty, and what it contains is ignored.
    if (depth_ == 2 && in_models_) record_ = Record{};
    return open(false);
  }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() {
    // Lowered before the test, so the close of a record is seen at depth 2, not 3. The mark is
    // decided here because a package flag may follow the id.
    --depth_;
    if (depth_ == 2 && in_models_ && record_) {
      const Record& r = *record_;
      if (r.id && !r.companion && !r.accel)
        reading_.marks.push_back({*r.id, r.installed, r.outdated, r.update_available});
      record_.reset();
    }
    return true;
  }
  bool end_array() {
    if (--depth_ == 1) in_models_ = false;  // the end of a top-level member's array
    return true;
  }
  bool key(json::string_t& k) {
    if (depth_ == 1) {
      models_key_ = k == "models";
    } else if (depth_ == 3 && record_) {
      // Reset for each member, or the value of an unknown name would land in the field read before
      // it.
      field_ = Field::Other;
      for (const auto& [name, field] : FIELDS)
        if (k == name) field_ = field;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Field { Other, Id, Installed, Outdated, UpdateAvailable, Companion, Accel };
  static constexpr std::pair<std::string_view, Field> FIELDS[] = {
      {"id", Field::Id},
      {"installed", Field::Installed},
      {"outdated", Field::Outdated},
      {"updateAvailable", Field::UpdateAvailable},
      {"backendCompanion", Field::Companion},
      {"diarizeCoreml", Field::Accel},
  };
  struct Record {
    std::optional<std::string> id;
    bool installed = false, outdated = false, update_available = false, companion = false,
         accel = false;
  };
  // With both members empty it stands for a null, a number, an array or an object, which clears
  // the field it is given to.
  struct Scalar {
    std::optional<bool> flag;
    json::string_t* text = nullptr;
  };

  // A value of a record's member: only a string is an id and only `true` sets a flag; any other
  // value (a later one included) clears it.
  void set(const Scalar& v) {
    Record& r = *record_;
    const bool on = v.flag == true;
    switch (field_) {
      case Field::Id:
        // Moves the text out of the parser's own string, which the handler receives by non-const
        // reference.
        r.id = v.text ? std::optional(std::move(*v.text)) : std::nullopt;
        break;
      case Field::Installed:
        r.installed = on;
        break;
      case Field::Outdated:
        r.outdated = on;
        break;
      case Field::UpdateAvailable:
        r.update_available = on;
        break;
      case Field::Companion:
        r.companion = on;
        break;
      case Field::Accel:
        r.accel = on;
        break;
      case Field::Other:
        break;
    }
  }
  // The top-level `models` member took a value: the reply lists models only when it is an array.
  void models_value(bool array) {
    in_models_ = array;
    reading_.listed = array;
    // Drops the marks of an earlier `models` member: an array of two records followed by "models":
    // 3 ends with no marks and `listed` false.
    reading_.marks.clear();
  }
  bool scalar(const Scalar& v) {
    if (depth_ == 1 && models_key_) models_value(false);
    if (depth_ == 3 && record_) set(v);
    return true;
  }
  bool open(bool array) {
    if (depth_ == 1 && models_key_) models_value(array);
    if (depth_ == 1) models_key_ = false;
    // Has to run before the depth grows: a nested value counts as the member's value here, while
    // its own members lie deeper and are ignored.
    if (depth_ == 3 && record_) set(Scalar{});
    ++depth_;
    return true;
  }

  MarksReading reading_;
  std::size_t depth_ = 0;
  bool models_key_ = false;  // the top-level member being read is `models`
  bool in_models_ = false;   // inside the `models` array that counts so far
  std::optional<Record> record_;
  Field field_ = Field::Other;
};

}  // namespace

std::optional<MarksReading> read_catalog_marks(std::string_view bytes) {
  std::string replaced;
  if (!dessaro_core::text::valid_utf8(bytes)) {
    replaced = dessaro_core::text::utf8_lossy(bytes);
    bytes = replaced;
  }
  MarkPass pass;
  // An error late in the reply also discards the marks gathered before it.
  if (!jr::sax_parse(bytes, pass)) return std::nullopt;
  return pass.take();
}

std::vector<CatalogModel> models_from_json(std::string_view bytes) {
  auto reading = read_catalog(bytes);
  // A reply that is no JSON and a catalog without models both give an empty list; callers that
  // must tell them apart need read_catalog.
  return reading ? std::move(reading->models) : std::vector<CatalogModel>();
}

// Does no UTF-8 repair of its own; read_catalog does that before calling it.
std::vector<CatalogModel> models_from_json_general(std::string_view bytes) {
  const auto doc = jr::parse(bytes);
  if (!doc) return {};
  const json* raw = jr::member(*doc, "models");
  if (!raw || !raw->is_array()) return {};
  std::vector<CatalogModel> models;
  models.reserve(raw->size());
  for (const json& e : *raw) {
    // Accelerator and backend packages share the array but are not models.
    if (is_true(e, "backendCompanion") || is_true(e, "diarizeCoreml")) continue;
    if (auto m = parse_one_model(e)) models.push_back(std::move(*m));
  }
  // Takes the raw array because the packages were skipped in the loop above and are not among
  // `models`.
  fill_accel_sizes(*raw, models);
  return models;
}

// Unset filters add nothing. Sort "name" with task "tts" and runnable gives: list --json --view
// discover --sort name --task tts --runnable.
std::vector<std::string> discover_args(const models_view::DiscoverQuery& query) {
  std::vector<std::string> args{"list", "--json", "--view", "discover", "--sort", query.sort};
  if (query.task) args.insert(args.end(), {"--task", *query.task});
  if (query.memory) args.insert(args.end(), {"--memory", *query.memory});
  if (query.installed) args.insert(args.end(), {"--installed", *query.installed});
  if (query.runnable) args.emplace_back("--runnable");
  return args;
}

}  // namespace data::catalog

namespace data::engine_status {

// Reads only the first run of digits and dots: "30B-A3B" gives 30, "500M" gives 0.5.
std::optional<double> parse_params_b(std::string_view label) {
  const auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  size_t begin = 0;
  while (begin < label.size() && !in_run(label[begin])) ++begin;
  size_t end = begin;
  while (end < label.size() && in_run(label[end])) ++end;
  if (begin == end) return std::nullopt;
  // Looks only at the character right after the run; without an M there, the number is taken as
  // billions.
  const bool millions = end < label.size() && (label[end] == 'M' || label[end] == 'm');

  // from_chars ignores the process locale, which the GUI sets from the environment.
  double v = 0;
  const char* first = label.data() + begin;
  const char* last = label.data() + end;
  const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
  // The whole run must be one number: for "1.2.3" parsing stops after "1.2", so the label is
  // unreadable.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  // Zero counts as unreadable too, so a returned value is positive and finite before the scaling.
  if (!(v > 0.0) || !std::isfinite(v)) return std::nullopt;
  return millions ? v / 1000.0 : v;
}

}  // namespace data::engine_status
