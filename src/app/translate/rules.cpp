/*
 * Decides, without changing any state, which language list the pair is tested against and what the
 * page shows. meta_src() tries the chosen model, then the capability model, each through
 * usable_meta(). The result points into the catalog passed in, so it must not outlive it.
 */
#include "app/translate/rules.h"

#include <algorithm>

namespace vestral_desktop::app::translate {

namespace tl = data::translate_langs;

// The first entry with the id decides. A list holding only "zh" counts as none, since a pair needs
// a foreign side.
const TranslationMeta* usable_meta(std::span<const data::CatalogModel> catalog,
                                   std::string_view id) {
  for (const auto& m : catalog) {
    if (m.id != id) continue;
    if (!m.translation) return nullptr;
    const auto& langs = m.translation->langs;
    const bool foreign =
        std::any_of(langs.begin(), langs.end(),
                    [](const data::kb::TranslationLang& l) { return l.code != "zh"; });
    return foreign ? &*m.translation : nullptr;
  }
  return nullptr;
}

std::optional<MetaSrc> meta_src(std::span<const data::CatalogModel> catalog,
                                std::span<const data::finetune::FtModel> ft_models,
                                const std::string& chosen, const std::string& capability_model) {
  // A fine-tuned model is chosen by path, which is swapped for its base model's id before the
  // catalog lookup.
  std::string id = chosen;
  for (const auto& ft : ft_models)
    if (!ft.path.empty() && ft.path == chosen) {
      id = ft.base_id;
      break;
    }
  if (const auto* meta = usable_meta(catalog, id)) return MetaSrc{meta, true};
  if (const auto* meta = usable_meta(catalog, capability_model)) return MetaSrc{meta, false};
  return std::nullopt;
}

std::string foreign_code(const TranslateState& s, const std::optional<MetaSrc>& src) {
  return src ? tl::valid_foreign(*src->meta, s.foreign) : s.foreign;
}

OutputView output_view(const TranslateState& s) {
  // An error alone also counts as output, so no placeholder covers it.
  if (!s.output.empty()) return {{}, false};
  return {s.running ? "cap.translate.busy" : "cap.translate.output_placeholder", true};
}

bool show_truncated(const TranslateState& s) { return s.truncated && !s.running; }

const std::optional<timings::Timings>& shown_timings(const TranslateState& s) {
  // Static because a reference to it is returned.
  static const std::optional<timings::Timings> NONE;
  return s.running ? NONE : s.timings;
}

std::string lang_name(const TranslationMeta& meta, std::span<const data::CatalogModel> catalog,
                      std::string_view code, bool english) {
  const auto has = [&](const TranslationMeta& m) {
    return std::any_of(m.langs.begin(), m.langs.end(),
                       [&](const data::kb::TranslationLang& l) { return l.code == code; });
  };
  // Other models' lists are searched too, so a code this model lacks can still be named; failing
  // that, the bare code is shown.
  if (has(meta)) return tl::name_of(meta, code, english);
  for (const auto& m : catalog)
    if (m.translation && has(*m.translation)) return tl::name_of(*m.translation, code, english);
  return std::string(code);
}

}  // namespace vestral_desktop::app::translate
