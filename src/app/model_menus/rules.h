// Pure decisions of the model row menus: the five-row table and how each row looks, whether a
// model may be made its capability's default from a menu, the folder a menu opens, where the
// popup drops, the labels of the default slots and the capability editor's choices. The menus
// paint what these decide; tests drive them with tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/records.h"

namespace vestral_desktop::app::model_menus {

using data::CatalogModel;
using data::domain::Domain;

enum class Item : uint8_t { SetDefault, Bench, Params, OpenFolder, Delete };
enum class Look : uint8_t { Normal, Current, Muted };

struct Row {
  Item item;
  Look look;
  std::optional<std::string_view> tip;  // text key of a muted row's tooltip
  bool operator==(const Row&) const = default;
};
using Rows = std::array<Row, 5>;

// The name used in the ids of muted rows ("SetDefault", "Bench", …) and the row's label key.
std::string_view item_name(Item item);
std::string_view item_label_key(Item item);

// The five rows in order; a companion model can be neither made a default nor speed-tested.
Rows menu_rows(Look default_look, bool companion);

// What decides the set-default row of an installed catalog model.
struct CatalogDefaultFacts {
  bool multi_slot = false;        // two or more card slots
  bool every_slot_picks = false;  // each card slot's pick is this model (multi-slot models)
  bool is_current = false;        // the capability's current model (other models)
  bool unknown_category = false;  // a category that names no capability
  bool slot_defaults_saving = false;
  bool switching = false;
  bool migrating = false;
  bool unrunnable = false;
};
Look catalog_default_look(const CatalogDefaultFacts& f);

// The set-default row of a fine-tuned or imported model: only translation, chat and research
// take a model file; the current one keeps its mark while a switch runs.
Look private_default_state(Domain d, std::string_view current_model, std::string_view model_path,
                           bool busy);

// The folder of a catalog model: its own when the engine gave one, else under the models folder.
std::string model_folder(const std::optional<std::string>& storage_dir, std::string_view models_dir,
                         std::string_view id);
// The folder holding a model file; the path itself when it has none.
std::string parent_folder(std::string_view path);

// Fine-tuned and imported menus open upwards when the capability has a catalog model with a
// memory tier (such rows stand low in the list).
bool opens_up(std::span<const CatalogModel> catalog, Domain d);

// The label of one default slot in the set-default submenu: the capability's name, and for a
// writing slot " · " and its writing mode when the slot serves one.
std::string slot_label(const data::engine_defaults::EngineDefaults& defaults,
                       std::string_view slot);

// The capability editor of an imported model: the engine key and the label key, in order.
struct CapChoice {
  std::string_view key;
  std::string_view label_key;
};
std::span<const CapChoice> cap_choices();
// The key the editor marks: the category, "chat" when it is empty; none when it is not offered.
std::optional<std::string_view> cap_marked(std::string_view category);

// The capability whose wire key this is.
std::optional<Domain> domain_of_key(std::string_view key);

}  // namespace vestral_desktop::app::model_menus
