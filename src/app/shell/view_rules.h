// Small pure decisions the shell's views paint: the engine pill's text, the capability cards and
// whether they open, the account page's derived texts and the storage tab's note. Tested without
// widgets; the views only show what these return.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/records.h"
#include "nav/page.h"

namespace vestral_desktop::app::rules {

// "Running · 11435" while the engine runs, else the stopped text (current language).
std::string engine_pill_text(bool running, uint16_t port);

// One card of the capabilities grid.
struct CapCard {
  std::optional<data::domain::Domain> target;  // none: the general entry
  std::string_view name_key;                   // empty: Domain::page_title of the target
  std::string_view desc_key;
  std::string_view icon;
  nav::Page page;
};
const std::array<CapCard, 9>& cap_cards();
// The card's name in the current language.
std::string cap_card_name(const CapCard& card);
// Enabled when general, or when its capability is among the shown ones.
bool cap_card_enabled(const CapCard& card, const data::domain::EngineDefaults& defaults);

// The account page's display name (before the first "@").
std::string account_display_name(std::string_view email);

// The storage tab's download-source pills and its note line.
struct SourcePill {
  std::string_view label_key;
  std::string_view value;
};
inline constexpr std::array<SourcePill, 3> SOURCE_PILLS{{
    {"settings.dl_source.auto", "auto"},
    {"settings.dl_source.cn", "modelscope,huggingface"},
    {"settings.dl_source.intl", "huggingface,modelscope"},
}};
std::string download_source_note(std::string_view source);

// The reader's place in a transcript whose layout changes. Offsets are the content scroll's
// (0 at the top, growing downwards); `max` is its largest offset.
struct Anchor {
  bool present = false;
  float ratio = 0;
  float offset = 0;  // the offset when recorded
};
Anchor record_anchor(double offset, double max);
// The offset that puts the reader back at the recorded fraction on the next frame, or none when
// the reader moved more than half a pixel since the recording.
std::optional<double> restore_offset(const Anchor& anchor, double max, double offset);

}  // namespace vestral_desktop::app::rules
