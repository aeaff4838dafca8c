// The text tables as data: the eleven area files, parsed once into read-only rows and one
// open-addressing index; the texts point straight into the linked-in file bytes.
// Used by the lookup in i18n.cpp; tests and tools read the rows to check the catalogue.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace i18n::catalogue {

// In lookup order.
enum class Area : std::uint8_t {
  shell,
  engine,
  models,
  finetune_account,
  cap,
  asr_batch,
  dna,
  video,
  music,
  core,
  host,
};
inline constexpr std::array<Area, 11> LOOKUP_ORDER = {
    Area::shell, Area::engine,    Area::models, Area::finetune_account,
    Area::cap,   Area::asr_batch, Area::dna,    Area::video,
    Area::music, Area::core,      Area::host,
};

struct Row {
  std::string_view key;
  std::string_view zh;
  std::string_view en;
};

std::string_view area_name(Area area);

// Every row of an area, in file order.
std::span<const Row> rows(Area area);

// The row of `key` in `area`, found by one hash of the key and a short probe.
const Row* find(Area area, std::string_view key);

// The row of `key` in the first area of the lookup order that holds it; one probe for all areas.
const Row* find_first(std::string_view key);

std::uint64_t key_hash(std::string_view key);

// Lines of the data files that could not be read ("area:line: reason"); empty when all is well.
std::span<const std::string> problems();

}  // namespace i18n::catalogue
