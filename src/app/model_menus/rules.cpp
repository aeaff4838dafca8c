/*
 * Decides what the row menus show, from plain arguments and with no state beyond constant tables.
 * The look of the set-default row is worked out first, by one function for catalog models and
 * another for private ones, and is then handed to menu_rows, which may override it for a
 * companion. The folder, label and capability helpers stand apart from that path. They answer
 * unknown input with a fallback or an empty optional instead of an error.
 */
#include "app/model_menus/rules.h"

#include <algorithm>

#include "texts/i18n.h"

namespace vestral_desktop::app::model_menus {

std::string_view item_name(Item item) {
  // Indexed by the enum's value, so the entries must keep the order of Item. A new item needs an
  // entry here, one in the label keys and a wider Rows.
  static constexpr std::array<std::string_view, 5> NAMES{"SetDefault", "Bench", "Params",
                                                         "OpenFolder", "Delete"};
  return NAMES[static_cast<size_t>(item)];
}

std::string_view item_label_key(Item item) {
  static constexpr std::array<std::string_view, 5> KEYS{
      "models.set_default", "bench.menu", "models.params_settings", "models.open_folder",
      "models.action_remove"};
  return KEYS[static_cast<size_t>(item)];
}

Rows menu_rows(Look default_look, bool companion) {
  constexpr std::string_view HINT = "models.menu.companion_hint";
  Rows rows{{{Item::SetDefault, default_look, std::nullopt},
             {Item::Bench, Look::Normal, std::nullopt},
             {Item::Params, Look::Normal, std::nullopt},
             {Item::OpenFolder, Look::Normal, std::nullopt},
             {Item::Delete, Look::Normal, std::nullopt}}};
  // Replaces the first two rows whole, so default_look has no effect for a companion. The
  // positions rely on the order built above.
  if (companion) {
    rows[0] = {Item::SetDefault, Look::Muted, HINT};
    rows[1] = {Item::Bench, Look::Muted, HINT};
  }
  return rows;
}

// Being current is tested before anything that blocks, so the mark stays during a switch or a
// save.
Look catalog_default_look(const CatalogDefaultFacts& f) {
  // A multi-slot model ignores is_current: if one of its two slots picks another model, it is not
  // current and can still be chosen.
  const bool current = f.multi_slot ? f.every_slot_picks : f.is_current;
  if (current) return Look::Current;
  // A migration blocks multi-slot models only; the other reasons apply to both kinds.
  const bool blocked = f.unknown_category || f.slot_defaults_saving || f.switching ||
                       (f.multi_slot && f.migrating) || f.unrunnable;
  return blocked ? Look::Muted : Look::Normal;
}

Look private_default_state(Domain d, std::string_view current_model, std::string_view model_path,
                           bool busy) {
  // This test comes first, so a model of any other capability is muted even when its path equals
  // the current one.
  if (d != Domain::translate && d != Domain::chat && d != Domain::research) return Look::Muted;
  if (current_model == model_path) return Look::Current;
  return busy ? Look::Muted : Look::Normal;
}

std::string model_folder(const std::optional<std::string>& storage_dir, std::string_view models_dir,
                         std::string_view id) {
  // A given folder is returned as it stands. Otherwise trailing slashes are cut before joining:
  // "/m//" with "x" gives "/m/x", and "/" gives "/x".
  if (storage_dir) return *storage_dir;
  while (!models_dir.empty() && models_dir.back() == '/') models_dir.remove_suffix(1);
  return std::string(models_dir) + "/" + std::string(id);
}

// "/a/b/" is cut to "/a/b" and gives "/a"; "/a" gives "/"; a bare "model.bin" has no slash and
// comes back unchanged, as do "/" and an empty path.
std::string parent_folder(std::string_view path) {
  // Trailing separators belong to the name, as a path library reads them.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t cut = p.rfind('/');
  if (cut == std::string_view::npos) return std::string(path);
  if (cut == 0) return p.size() == 1 ? std::string(path) : std::string("/");
  return std::string(p.substr(0, cut));
}

bool opens_up(std::span<const CatalogModel> catalog, Domain d) {
  // One model has to meet both conditions. An empty catalog gives false.
  return std::any_of(catalog.begin(), catalog.end(), [d](const CatalogModel& m) {
    return m.memory_tier.has_value() && data::domain::accepts_category(d, m.category);
  });
}

std::optional<Domain> domain_of_key(std::string_view key) {
  for (Domain d : data::domain::ALL)
    if (data::domain::key(d) == key) return d;
  return std::nullopt;
}

// Falls back step by step: a slot without an ability shows its own id, and an ability that names
// no known capability shows its raw key.
std::string slot_label(const data::engine_defaults::EngineDefaults& defaults,
                       std::string_view slot) {
  const auto ability = defaults.slot_abilities.find(std::string(slot));
  if (ability == defaults.slot_abilities.end()) return std::string(slot);
  const auto d = domain_of_key(ability->second);
  if (!d) return ability->second;
  std::string label(data::domain::name(*d));
  if (*d == Domain::write)
    if (const auto feature = defaults.feature_of_slot(slot))
      if (const auto mode = data::write_mode::from_feature_key(*feature))
        label += " · " + std::string(data::write_mode::label(*mode));
  return label;
}

// The table is static, so the span and its views stay valid after the call.
std::span<const CapChoice> cap_choices() {
  static constexpr std::array<CapChoice, 8> CHOICES{{{"chat", "cap.name.chat"},
                                                     {"write", "cap.name.write"},
                                                     {"code_agent", "cap.name.code"},
                                                     {"translate", "cap.name.translate"},
                                                     {"embed", "cap.name.search"},
                                                     {"asr", "cap.name.asr"},
                                                     {"ocr", "cap.name.ocr"},
                                                     {"research", "cap.name.research"}}};
  return CHOICES;
}

std::optional<std::string_view> cap_marked(std::string_view category) {
  const std::string_view current = category.empty() ? std::string_view("chat") : category;
  // Returns the table's own key and not the argument, so the result can outlive the caller's
  // category string.
  for (const CapChoice& c : cap_choices())
    if (c.key == current) return c.key;
  return std::nullopt;
}

}  // namespace vestral_desktop::app::model_menus
