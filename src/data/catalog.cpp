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

namespace serve::catalog {
namespace {

using data::FitLevel;
using data::TierLevel;
using nlohmann::json;
namespace jr = data::json_read;

bool is_true(const json& entry, std::string_view key) { return jr::flag(entry, key) == true; }

FitLevel fit_level(const json& fit) {
  const auto level = jr::str(fit, "level");
  return detail::fit_level_from(level ? std::optional<std::string_view>(*level) : std::nullopt);
}

std::optional<double> est_tps(const json& fit) {
  const json* m = jr::member(fit, "estTps");
  if (!m || !m->is_number()) return std::nullopt;
  return detail::est_tps_from(m->get<double>());
}

struct AccelPackage {
  std::vector<std::string> enhances;
  uint64_t size_bytes = 0;
};

}  // namespace

std::optional<data::kb::TranslationLang> parse_translation_lang(const json& value) {
  auto code = jr::str(value, "code");
  auto zh = jr::str(value, "zh");
  auto en = jr::str(value, "en");
  if (!code || !zh || !en) return std::nullopt;
  return data::kb::TranslationLang{std::move(*code), std::move(*zh), std::move(*en),
                                   jr::str_or(value, "py"), jr::str_or(value, "initial")};
}

std::optional<data::kb::TranslationMeta> parse_translation(const json& value) {
  const json* langs = jr::member(value, "langs");
  if (!langs || !langs->is_array()) return std::nullopt;
  data::kb::TranslationMeta meta;
  for (const json& e : *langs)
    if (auto lang = parse_translation_lang(e)) meta.langs.push_back(std::move(*lang));
  if (meta.langs.empty()) return std::nullopt;
  for (std::string& code : jr::str_list_or_empty(value, "common")) {
    const bool known = std::any_of(meta.langs.begin(), meta.langs.end(),
                                   [&](const auto& l) { return l.code == code; });
    if (known) meta.common.push_back(std::move(code));
  }
  return meta;
}

namespace {

// The members of an entry that the record reads. An entry is walked once and each member lands
// in its slot, so reading ~45 fields costs one hash lookup per member present.
using namespace detail;  // Field, FIELD_NAMES and the F_ names


const std::unordered_map<std::string_view, Field>& field_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, Field> m;
    for (size_t i = 0; i < FIELD_NAMES.size(); ++i)
      m.emplace(FIELD_NAMES[i], static_cast<Field>(i));
    return m;
  }();
  return index;
}

using Slots = std::array<const json*, F_COUNT>;

Slots slots_of(const json& entry) {
  Slots slots{};
  const auto& index = field_index();
  for (const auto& [key, value] : entry.items()) {
    const auto it = index.find(key);
    if (it != index.end()) slots[it->second] = &value;
  }
  return slots;
}

std::string text_or_empty(const json* v) { return jr::str(v).value_or(std::string()); }
bool flag_or(const json* v, bool fallback) { return jr::flag(v).value_or(fallback); }
std::vector<std::string> list_or_empty(const json* v) {
  return jr::str_list(v).value_or(std::vector<std::string>());
}
std::optional<uint64_t> count_of(const json* v) { return v ? jr::count(*v) : std::nullopt; }

std::optional<TierLevel> tier_of(const json* v, bool flagship_ok) {
  const auto s = jr::str(v);
  return tier_from(s ? std::optional<std::string_view>(*s) : std::nullopt, flagship_ok);
}

uint16_t min_memory_of(const Slots& f) {
  return min_memory_from(count_of(f[F_minMemoryGb]), count_of(f[F_min_mac_gb]));
}

void read_host_fit(const json* fit, CatalogModel& m) {
  if (!fit) return;
  if (jr::flag(*fit, "ok") == false)
    m.host_block = data::HostBlock{jr::str_or(*fit, "code"), jr::str_or(*fit, "message")};
  m.host_slow = jr::str(*fit, "speed") == "slow";
}

}  // namespace

std::optional<CatalogModel> parse_one_model(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const Slots f = slots_of(entry);
  auto id = jr::str(f[F_id]);
  if (!id) return std::nullopt;
  CatalogModel m;
  m.id = std::move(*id);
  if (f[F_license]) m.license = data::license::License::from_wire(*f[F_license]);
  if (f[F_card]) m.card = data::ModelCard::from_wire(*f[F_card]);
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
  if (const json* fit = f[F_fit]; fit && fit->is_object()) {
    m.fit_level = fit_level(*fit);
    m.est_tps = est_tps(*fit);
  }
  m.storage_root = jr::str(f[F_storageRoot]);
  m.storage_dir = jr::str(f[F_storageDir]);
  m.installed_at = count_of(f[F_installedAt]);
  m.tasks = list_or_empty(f[F_tasks]);
  if (f[F_translation]) m.translation = parse_translation(*f[F_translation]);
  m.memory_tier = tier_of(f[F_memoryTier], false);
  m.more_tier = tier_of(f[F_moreTier], false);
  m.ladder_tier = tier_of(f[F_ladderTier], true);
  m.derived = flag_or(f[F_derived], false);
  m.experimental = flag_or(f[F_experimental], false);
  m.engine_supported = flag_or(f[F_engineSupported], true);
  m.accepts_reference = jr::flag(f[F_acceptsReference]);
  m.image_mode = jr::str(f[F_imageMode]);
  m.companion = flag_or(f[F_companion], false);
  m.fast_variant = flag_or(f[F_fastVariant], false);
  m.enhances = list_or_empty(f[F_enhances]);
  m.self_aligner = flag_or(f[F_selfAligner], false);
  m.native_word_timestamps = flag_or(f[F_nativeWordTimestamps], false);
  m.diarization = flag_or(f[F_diarization], false);
  if (f[F_diarizeAccel])
    m.diarize_accel = data::diarize_accel::DiarizeAccel::from_wire(*f[F_diarizeAccel]);
  m.punctuation = flag_or(f[F_punctuation], false);
  m.biasing = jr::flag(f[F_biasing]);
  m.display_title = jr::str(f[F_displayTitle]);
  m.features = jr::str_list(f[F_features]);
  m.subtasks = list_or_empty(f[F_subtasks]);
  m.slots = list_or_empty(f[F_slots]);
  if (auto system = jr::str(f[F_system]); system && data::text::has_visible(*system))
    m.system = std::move(*system);
  return m;
}

void fill_accel_sizes(const json& raw_models, std::vector<CatalogModel>& models) {
  std::vector<AccelPackage> packages;
  if (raw_models.is_array())
    for (const json& e : raw_models)
      if (is_true(e, "diarizeCoreml"))
        packages.push_back(
            {jr::str_list_or_empty(e, "enhances"), jr::count(e, "size_bytes").value_or(0)});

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

std::vector<CatalogModel> models_from_json(std::string_view bytes) {
  if (auto models = models_from_json_fast(bytes)) return std::move(*models);
  return models_from_json_general(bytes);
}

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
  fill_accel_sizes(*raw, models);
  return models;
}

std::vector<std::string> discover_args(const data::models_view::DiscoverQuery& query) {
  std::vector<std::string> args{"list", "--json", "--view", "discover", "--sort", query.sort};
  if (query.task) args.insert(args.end(), {"--task", *query.task});
  if (query.memory) args.insert(args.end(), {"--memory", *query.memory});
  if (query.installed) args.insert(args.end(), {"--installed", *query.installed});
  if (query.runnable) args.emplace_back("--runnable");
  return args;
}

}  // namespace serve::catalog

namespace data::engine_status {

std::optional<double> parse_params_b(std::string_view label) {
  const auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  size_t begin = 0;
  while (begin < label.size() && !in_run(label[begin])) ++begin;
  size_t end = begin;
  while (end < label.size() && in_run(label[end])) ++end;
  if (begin == end) return std::nullopt;
  const bool millions = end < label.size() && (label[end] == 'M' || label[end] == 'm');

  // from_chars ignores the process locale, which the GUI sets from the environment.
  double v = 0;
  const char* first = label.data() + begin;
  const char* last = label.data() + end;
  const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  if (!(v > 0.0) || !std::isfinite(v)) return std::nullopt;
  return millions ? v / 1000.0 : v;
}

}  // namespace data::engine_status
