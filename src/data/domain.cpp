/*
 * Answers which model serves a capability and whether it is installed, from one of two sources.
 * Once the engine defaults are loaded they decide alone, and a missing pick means no model rather
 * than a fall back to the catalog. Until then the first fitting catalog entry stands in, so the
 * catalog's order affects the answers. One table, indexed by the enum value, supplies the keys for
 * both routes.
 */
#include "data/domain.h"

#include "data/catalog_model.h"
#include "data/engine_defaults.h"
#include "texts/i18n.h"

namespace data::domain {
namespace {

struct DomainInfo {
  // Both the category a model must carry and the ability name looked up in the engine defaults.
  std::string_view key;
  std::string_view name;
  std::string_view page;
};

// Row order must follow the values of `Domain`: `info` indexes by the value and `for_category`
// casts the row index back, so a misplaced row would swap keys and titles between domains.
constexpr std::array<DomainInfo, 16> INFO{{
    {"translate", "cap.name.translate", "cap.name.translate"},
    {"asr", "cap.name.asr", "caps.voice_name"},
    {"ocr", "cap.name.ocr", "caps.vision_name"},
    {"chat", "cap.name.chat", "caps.general_name"},
    {"write", "cap.name.write", "cap.name.write"},
    {"embed", "cap.name.search", "cap.name.search"},
    {"code_agent", "cap.name.code", "caps.general_name"},
    {"research", "cap.name.research", "cap.name.research"},
    {"image", "cap.name.image", "caps.media_name"},
    {"vision", "cap.name.vision", "caps.vision_name"},
    {"tts", "cap.name.tts", "caps.voice_name"},
    {"duplex", "cap.name.duplex", "caps.voice_name"},
    {"decision", "cap.name.decision", "cap.name.decision"},
    {"life_science", "cap.name.life_science", "cap.name.research"},
    {"video", "cap.name.video", "caps.media_name"},
    {"music", "cap.name.music", "caps.media_name"},
}};

const DomainInfo& info(Domain d) { return INFO[static_cast<size_t>(d)]; }

bool eligible(Domain d, const CatalogModel& m) {
  return accepts_category(d, m.category) && !m.derived && !m.companion;
}

// First eligible model in catalog order, except that a fast variant gives way to the first
// regular eligible model after it.
const CatalogModel* first_fit(Domain d, std::span<const CatalogModel> catalog) {
  // With eligible entries A (fast), B (fast), C (regular) the result is C; with A and B alone it
  // is A.
  size_t first = 0;
  while (first < catalog.size() && !eligible(d, catalog[first])) ++first;
  if (first == catalog.size()) return nullptr;
  if (catalog[first].fast_variant)
    for (size_t i = first + 1; i < catalog.size(); ++i)
      if (eligible(d, catalog[i]) && !catalog[i].fast_variant) return &catalog[i];
  return &catalog[first];
}

}  // namespace

std::string_view key(Domain d) { return info(d).key; }
std::string_view name_key(Domain d) { return info(d).name; }
std::string_view page_title_key(Domain d) { return info(d).page; }
std::string_view name(Domain d) { return i18n::tr(name_key(d)); }
std::string_view page_title(Domain d) { return i18n::tr(page_title_key(d)); }

// Inverse of `key`: "ocr" matches row 2 and gives the domain of value 2. The match is exact, and
// an unknown category gives none.
std::optional<Domain> for_category(std::string_view category) {
  for (size_t i = 0; i < INFO.size(); ++i)
    if (INFO[i].key == category) return static_cast<Domain>(i);
  return std::nullopt;
}

bool accepts_category(Domain d, std::string_view category) { return key(d) == category; }

std::string domain_model(Domain d, const EngineDefaults& defaults,
                         std::span<const CatalogModel> catalog) {
  if (defaults.loaded) {
    const auto* pick = defaults.ability(key(d));
    // Empty both when there is no pick and when the pick has no run id.
    return pick && pick->run_id ? *pick->run_id : std::string();
  }
  const CatalogModel* m = first_fit(d, catalog);
  return m ? m->id : std::string();
}

bool domain_installed(Domain d, const EngineDefaults& defaults, const InstalledSet& installed,
                      std::span<const CatalogModel> catalog) {
  if (defaults.loaded) {
    const auto* pick = defaults.ability(key(d));
    return pick && pick->model_installed;
  }
  // The defaults are not loaded here, so this takes the catalog route; an empty id means nothing
  // fits.
  const std::string id = domain_model(d, defaults, catalog);
  return !id.empty() && installed.contains(id);
}

bool write_mode_installed(write_mode::WriteMode mode, const EngineDefaults& defaults,
                          const InstalledSet& installed, std::span<const CatalogModel> catalog) {
  if (defaults.loaded) {
    const auto* pick = defaults.feature("write", write_mode::feature_key(mode));
    return pick && pick->model_installed;
  }
  // The first fitting entry decides, even when it is not installed and a later fitting one is.
  for (const CatalogModel& m : catalog)
    if (write_mode::fits_write_mode(m, mode)) return installed.contains(m.id);
  return false;
}

bool serves_model(Domain d, std::string_view model_id, const EngineDefaults& defaults,
                  std::span<const CatalogModel> catalog) {
  if (defaults.loaded) return defaults.ability_uses(key(d), model_id);
  const CatalogModel* m = first_fit(d, catalog);
  return m && m->id == model_id;
}

// The result indexes `order` itself, not the part after `start`, so passing the last result plus
// one continues the search.
std::optional<size_t> for_model(std::span<const Domain> order, size_t start,
                                std::string_view model_id, const EngineDefaults& defaults,
                                std::span<const CatalogModel> catalog) {
  for (size_t i = start; i < order.size(); ++i)
    if (serves_model(order[i], model_id, defaults, catalog)) return i;
  return std::nullopt;
}

std::vector<Domain> shown_capabilities(const EngineDefaults& defaults) {
  std::vector<Domain> out;
  for (Domain d : PAGE_ROOTS) {
    // These two pages need an ability in the defaults to appear; the other roots are listed
    // regardless, in the order of `PAGE_ROOTS`.
    if ((d == Domain::image || d == Domain::decision) && !defaults.ability(key(d))) continue;
    out.push_back(d);
  }
  return out;
}

}  // namespace data::domain
