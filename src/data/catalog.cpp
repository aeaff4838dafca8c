#include "data/catalog.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "data/json_read.h"
#include "data/text.h"

namespace serve::catalog {
namespace {

using data::FitLevel;
using data::TierLevel;
using nlohmann::json;
namespace jr = data::json_read;

bool is_true(const json& entry, std::string_view key) { return jr::flag(entry, key) == true; }

uint16_t min_memory_gb(const json& entry) {
  if (const auto gb = jr::count(entry, "minMemoryGb"); gb && *gb < 65536)
    return static_cast<uint16_t>(*gb);
  if (const auto mac = jr::count(entry, "min_mac_gb"))
    return static_cast<uint16_t>(std::min<uint64_t>(*mac, 65535));
  return 0;
}

FitLevel fit_level(const json& fit) {
  const auto level = jr::str(fit, "level");
  if (level == "perfect") return FitLevel::perfect;
  if (level == "good") return FitLevel::good;
  if (level == "strained") return FitLevel::strained;
  if (level == "cant_run") return FitLevel::cant_run;
  return FitLevel::unknown;
}

std::optional<double> est_tps(const json& fit) {
  const json* m = jr::member(fit, "estTps");
  if (!m || !m->is_number()) return std::nullopt;
  const double v = m->get<double>();
  if (!(v > 0.0) || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<TierLevel> tier_level(const json& entry, std::string_view key, bool flagship_ok) {
  const auto s = jr::str(entry, key);
  if (s == "entry") return TierLevel::entry;
  if (s == "main") return TierLevel::main;
  if (s == "high") return TierLevel::high;
  if (flagship_ok && s == "flagship") return TierLevel::flagship;
  return std::nullopt;
}

void read_host_fit(const json& entry, CatalogModel& m) {
  const json* fit = jr::member(entry, "hostFit");
  if (!fit) return;
  if (jr::flag(*fit, "ok") == false)
    m.host_block = data::HostBlock{jr::str_or(*fit, "code"), jr::str_or(*fit, "message")};
  m.host_slow = jr::str(*fit, "speed") == "slow";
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

std::optional<CatalogModel> parse_one_model(const json& entry) {
  auto id = jr::str(entry, "id");
  if (!id) return std::nullopt;
  CatalogModel m;
  m.id = std::move(*id);
  if (const json* v = jr::member(entry, "license")) m.license = data::license::License::from_wire(*v);
  if (const json* v = jr::member(entry, "card")) m.card = data::ModelCard::from_wire(*v);
  m.family = jr::str_or(entry, "family");
  m.note = jr::str_or(entry, "note");
  m.tier = jr::str_or(entry, "tier");
  m.variant = jr::str_or(entry, "variant");
  m.category = jr::str_or(entry, "category");
  m.params = jr::str_or(entry, "params");
  m.quant = jr::str_or(entry, "quant");
  m.min_memory_gb = min_memory_gb(entry);
  read_host_fit(entry, m);
  m.size_bytes = jr::count(entry, "size_bytes").value_or(0);
  m.ready = jr::flag_or(entry, "ready", false);
  m.frontier = jr::flag_or(entry, "frontier", false);
  if (const json* fit = jr::member(entry, "fit"); fit && fit->is_object()) {
    m.fit_level = fit_level(*fit);
    m.est_tps = est_tps(*fit);
  }
  m.storage_root = jr::str(entry, "storageRoot");
  m.storage_dir = jr::str(entry, "storageDir");
  m.installed_at = jr::count(entry, "installedAt");
  m.tasks = jr::str_list_or_empty(entry, "tasks");
  if (const json* v = jr::member(entry, "translation")) m.translation = parse_translation(*v);
  m.memory_tier = tier_level(entry, "memoryTier", false);
  m.more_tier = tier_level(entry, "moreTier", false);
  m.ladder_tier = tier_level(entry, "ladderTier", true);
  m.derived = jr::flag_or(entry, "derived", false);
  m.experimental = jr::flag_or(entry, "experimental", false);
  m.engine_supported = jr::flag_or(entry, "engineSupported", true);
  m.accepts_reference = jr::flag(entry, "acceptsReference");
  m.image_mode = jr::str(entry, "imageMode");
  m.companion = jr::flag_or(entry, "companion", false);
  m.fast_variant = jr::flag_or(entry, "fastVariant", false);
  m.enhances = jr::str_list_or_empty(entry, "enhances");
  m.self_aligner = jr::flag_or(entry, "selfAligner", false);
  m.native_word_timestamps = jr::flag_or(entry, "nativeWordTimestamps", false);
  m.diarization = jr::flag_or(entry, "diarization", false);
  if (const json* v = jr::member(entry, "diarizeAccel"))
    m.diarize_accel = data::diarize_accel::DiarizeAccel::from_wire(*v);
  m.punctuation = jr::flag_or(entry, "punctuation", false);
  m.biasing = jr::flag(entry, "biasing");
  m.display_title = jr::str(entry, "displayTitle");
  m.features = jr::str_list(entry, "features");
  m.subtasks = jr::str_list_or_empty(entry, "subtasks");
  m.slots = jr::str_list_or_empty(entry, "slots");
  if (auto system = jr::str(entry, "system"); system && data::text::has_visible(*system))
    m.system = std::move(*system);
  return m;
}

void fill_accel_sizes(const json& raw_models, std::vector<CatalogModel>& models) {
  std::vector<AccelPackage> packages;
  if (raw_models.is_array())
    for (const json& e : raw_models)
      if (is_true(e, "diarizeCoreml"))
        packages.push_back({jr::str_list_or_empty(e, "enhances"), jr::count(e, "size_bytes").value_or(0)});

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
