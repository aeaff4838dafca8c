// The sixteen capabilities of the client: wire keys (catalog category and engine ability), text
// keys, the listing and page-root orders, and the pure rules that pick and test a capability's
// model, from the engine defaults once loaded, else first-fit over the catalog. Stateless; called
// from any thread by the workspace, model library, tray and model selection.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "data/write_mode.h"

namespace data {
struct CatalogModel;
}
namespace data::engine_defaults {
struct EngineDefaults;
}

namespace data::domain {

using engine_defaults::EngineDefaults;
using InstalledSet = std::unordered_set<std::string>;

// The numeric value is the wire order.
enum class Domain : uint8_t {
  translate = 0,
  asr = 1,
  ocr = 2,
  chat = 3,
  write = 4,
  embed = 5,
  code_agent = 6,
  research = 7,
  image = 8,
  vision = 9,
  tts = 10,
  duplex = 11,
  decision = 12,
  life_science = 13,
  video = 14,
  music = 15,
};

// The order in which all capabilities are walked: `decision` stands before `duplex`.
inline constexpr std::array<Domain, 16> ALL{
    Domain::translate, Domain::asr,          Domain::ocr,        Domain::chat,
    Domain::write,     Domain::embed,        Domain::code_agent, Domain::research,
    Domain::image,     Domain::vision,       Domain::tts,        Domain::decision,
    Domain::duplex,    Domain::life_science, Domain::video,      Domain::music};

// The capabilities that open a workspace page of their own, in page order.
inline constexpr std::array<Domain, 9> PAGE_ROOTS{
    Domain::translate, Domain::asr,      Domain::ocr,   Domain::chat,    Domain::write,
    Domain::embed,     Domain::research, Domain::image, Domain::decision};

std::string_view key(Domain d);
std::string_view name_key(Domain d);
std::string_view page_title_key(Domain d);
// Texts in the current interface language.
std::string_view name(Domain d);
std::string_view page_title(Domain d);

// Exact, case-sensitive; no aliases.
std::optional<Domain> for_category(std::string_view category);
bool accepts_category(Domain d, std::string_view category);

// The id of the model that runs the capability by default; empty when there is none.
std::string domain_model(Domain d, const EngineDefaults& defaults,
                         std::span<const CatalogModel> catalog);
bool domain_installed(Domain d, const EngineDefaults& defaults, const InstalledSet& installed,
                      std::span<const CatalogModel> catalog);
bool write_mode_installed(write_mode::WriteMode mode, const EngineDefaults& defaults,
                          const InstalledSet& installed, std::span<const CatalogModel> catalog);

// Whether `d`'s current model is `model_id`.
bool serves_model(Domain d, std::string_view model_id, const EngineDefaults& defaults,
                  std::span<const CatalogModel> catalog);

// The position in `order`, from `start` on, of the next capability whose current model is
// `model_id`; continue after a hit with `start` = position + 1 to see whether it is unique.
std::optional<size_t> for_model(std::span<const Domain> order, size_t start,
                                std::string_view model_id, const EngineDefaults& defaults,
                                std::span<const CatalogModel> catalog);

// The page roots to show: `image` and `decision` only when the engine has a pick for them.
std::vector<Domain> shown_capabilities(const EngineDefaults& defaults);

}  // namespace data::domain
