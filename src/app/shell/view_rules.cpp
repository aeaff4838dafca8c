/*
 * Small rules the views share: texts, the capability cards and scroll arithmetic, worked out from
 * the arguments and the text tables without touching the Desktop. The two scroll functions form a
 * pair: record_anchor() notes a position, and restore_offset() turns it into a new one once the
 * content's scroll range has changed.
 */
#include "app/shell/view_rules.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "app/core/records.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::rules {

using data::domain::Domain;

std::string engine_pill_text(bool running, uint16_t port) {
  if (!running) return std::string(i18n::tr("engine.stopped"));
  return std::string(i18n::tr("engine.running")) + " \u00b7 " + std::to_string(port);
}

const std::array<CapCard, 9>& cap_cards() {
  static const std::array<CapCard, 9> CARDS{{
      {Domain::translate, "cap.name.translate", "caps.translate_desc", "icons/globe.svg",
       nav::Page::Translate},
      {Domain::asr, "", "caps.asr_desc", "icons/file.svg", nav::Page::Asr},
      {Domain::ocr, "", "caps.vision_desc", "icons/book-open.svg", nav::Page::Ocr},
      {std::nullopt, "caps.general_name", "caps.general_desc", "icons/bot.svg", nav::Page::Chat},
      {Domain::decision, "cap.name.decision", "caps.decision_desc", "icons/inbox.svg",
       nav::Page::Decision},
      {Domain::embed, "cap.name.search", "caps.search_desc", "icons/search.svg", nav::Page::Embed},
      {Domain::image, "", "caps.image_desc", "icons/palette.svg", nav::Page::Image},
      {Domain::research, "", "caps.research_desc", "icons/network.svg", nav::Page::Research},
      {Domain::write, "cap.name.write", "caps.write_desc", "icons/case-sensitive.svg",
       nav::Page::Write},
  }};
  return CARDS;
}

// A card without a name key takes its target's page title, so a card must have at least one of the
// two; the chat card has no target and therefore carries a key.
std::string cap_card_name(const CapCard& card) {
  if (!card.name_key.empty()) return std::string(i18n::tr(card.name_key));
  return std::string(data::domain::page_title(*card.target));
}

bool cap_card_enabled(const CapCard& card, const data::domain::EngineDefaults& defaults) {
  // A card tied to no domain does not depend on the engine's defaults.
  if (!card.target) return true;
  for (Domain d : data::domain::shown_capabilities(defaults))
    if (d == *card.target) return true;
  return false;
}

std::string account_display_name(std::string_view email) {
  const size_t at = email.find('@');
  // Text without an @ is shown whole, and text starting with one gives an empty name.
  return std::string(at == std::string_view::npos ? email : email.substr(0, at));
}

std::string download_source_note(std::string_view source) {
  // The pills are checked first, so the locked notes below apply only to a source that has no
  // pill.
  for (const auto& pill : SOURCE_PILLS)
    if (pill.value == source) return std::string(i18n::tr("settings.dl_source.hint"));
  if (source == "huggingface")
    return i18n::trf("settings.dl_source.locked_note",
                     {{"platform", i18n::tr("settings.dl_source.intl_name")}});
  if (source == "modelscope")
    return i18n::trf("settings.dl_source.locked_note",
                     {{"platform", i18n::tr("settings.dl_source.cn_name")}});
  return i18n::trf("settings.dl_source.custom_note", {{"value", source}});
}

Anchor record_anchor(double offset, double max) {
  Anchor a;
  a.offset = static_cast<float>(offset);
  // Offset 300 of 1200 gives ratio 0.25, and overscroll is capped at 1. At the top, or with
  // nothing to scroll, the anchor is not marked present.
  if (offset > 0 && max > 0) {
    a.present = true;
    a.ratio = static_cast<float>(std::min(offset / max, 1.0));
  }
  return a;
}

std::optional<double> restore_offset(const Anchor& anchor, double max, double offset) {
  const double m = std::max(0.0, max);
  // Moves the view only if it still sits where the range change left it. With 300 of 1200 recorded
  // and a new maximum of 200, the expected offset is 200; a view within half a pixel of that goes
  // to 200 × 0.25 = 50. Anywhere else it has been scrolled since and is left alone.
  if (std::abs(std::min(double(anchor.offset), m) - offset) > 0.5) return std::nullopt;
  return m * std::clamp(double(anchor.ratio), 0.0, 1.0);
}

}  // namespace vestral_desktop::app::rules
