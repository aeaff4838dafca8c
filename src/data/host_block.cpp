/*
 * Picks the tip by precedence: outside the English interface the engine's message wins if it has
 * visible text, otherwise `code` selects a translated sentence.
 */
#include "data/host_block.h"

#include "data/text.h"
#include "texts/i18n.h"

namespace data {

std::string HostBlock::tip(uint16_t min_memory_gb) const {
  if (!i18n::EN.load(std::memory_order_relaxed) && text::has_visible(message)) return message;
  if (code.empty()) return std::string(i18n::tr("host.tip_unavailable"));
  if (code == "host_chip") return std::string(i18n::tr("host.tip_chip"));
  if (code == "host_memory") {
    if (min_memory_gb == 0) return std::string(i18n::tr("host.tip_memory_plain"));
    return i18n::trf("host.tip_memory", {{"gb", std::to_string(min_memory_gb)}});
  }
  if (code == "host_platform") return std::string(i18n::tr("host.tip_platform"));
  // A non-empty code that matches none of the above gets the update tip.
  return std::string(i18n::tr("host.tip_update"));
}

}  // namespace data
