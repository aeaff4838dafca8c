// Pure decisions of the translation page: which language list the pair is tested against (the
// model's own or the capability model's), what a run's events do to the output, and what the
// page paints from the state.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/core/records.h"
#include "app/translate/state.h"
#include "data/finetune.h"
#include "data/translate_langs.h"

namespace vestral_desktop::app::translate {

using data::kb::TranslationMeta;

struct MetaSrc {
  const TranslationMeta* meta = nullptr;  // borrowed from the catalog
  bool own = false;                       // the model's own list, not the capability model's
};

// The list of the catalog model with that id when it names a language other than "zh".
const TranslationMeta* usable_meta(std::span<const data::CatalogModel> catalog,
                                   std::string_view id);

// `chosen` is the model a request would use (a fine-tuned path, an imported path or the
// capability's model id); a fine-tuned path is looked up by its base model.
std::optional<MetaSrc> meta_src(std::span<const data::CatalogModel> catalog,
                                std::span<const data::finetune::FtModel> ft_models,
                                const std::string& chosen, const std::string& capability_model);

// The foreign language for swap, choose and the flip.
std::string foreign_code(const TranslateState& s, const std::optional<MetaSrc>& src);

// What the output box shows and whether in the faint colour.
struct OutputView {
  std::string_view key;  // a text key, or empty to show the output itself
  bool faint = false;
};
OutputView output_view(const TranslateState& s);

bool show_truncated(const TranslateState& s);
const std::optional<timings::Timings>& shown_timings(const TranslateState& s);

// The name of a code in the interface language: in `meta` first, then in the first catalog model
// whose list has it, else the code itself.
std::string lang_name(const TranslationMeta& meta, std::span<const data::CatalogModel> catalog,
                      std::string_view code, bool english);

}  // namespace vestral_desktop::app::translate
