#include "app/workspace/rows.h"

#include <array>

#include "app/asr/ops.h"
#include "app/desktop.h"
#include "app/kb/ops.h"
#include "app/translate/ops.h"
#include "app/write/ops.h"

namespace vestral_desktop::app::workspace {

namespace {

using data::domain::Domain;

void empty_inputs(Desktop& d, std::initializer_list<std::string_view> ids) {
  for (const auto id : ids)
    if (TextInput* in = d.input(id)) in->set_text({});
}

// The features whose runs live in the client today keep only their inputs here; their results,
// counters and children join these rows as the features land.
constexpr std::array<ClearRow, 10> CLEAR_ROWS{{
    // The transcript is cleared only between runs and speaker passes.
    {Domain::asr, [](Desktop& d) { d.get<AsrOps>().clear(); },
     [](const Desktop& d) {
       const auto& s = d.get<AsrOps>().state();
       return s.busy || s.diarizing;
     }},
    // A running translation is not cut short by a clear: the button waits for it.
    {Domain::translate, [](Desktop& d) { d.get<TranslateOps>().clear(); },
     [](const Desktop& d) { return d.get<TranslateOps>().state().running; }},
    // A running writing run is stopped by the clear; the button waits for it all the same.
    {Domain::write, [](Desktop& d) { d.get<WriteOps>().clear(); },
     [](const Desktop& d) { return d.get<WriteOps>().state().running; }},
    {Domain::embed,
     [](Desktop& d) {
       empty_inputs(d, {"input-search"});
       d.get<KbOps>().clear_search();
     },
     [](const Desktop& d) { return d.get<KbOps>().state().search_busy; }},
    {Domain::image, [](Desktop& d) { empty_inputs(d, {"input-image-prompt"}); }, nullptr},
    {Domain::video, [](Desktop& d) { empty_inputs(d, {"input-video-prompt"}); }, nullptr},
    {Domain::music,
     [](Desktop& d) {
       empty_inputs(d, {"input-music-prompt", "input-music-lyrics"});
     },
     nullptr},
    {Domain::tts, [](Desktop& d) { empty_inputs(d, {"input-tts-text"}); }, nullptr},
    {Domain::decision,
     [](Desktop& d) {
       empty_inputs(
           d, {"input-decision-context", "input-decision-question", "input-decision-options"});
     },
     nullptr},
    // The numbers for bases, temperature and seed keep their values.
    {Domain::life_science, [](Desktop& d) { empty_inputs(d, {"input-dna-seq"}); }, nullptr},
}};

constexpr std::array<BusyRow, 1> BUSY_ROWS{{
    {"transcribe",
     [](const Desktop& d) {
       const auto& s = d.get<AsrOps>().state();
       return s.busy || s.diarizing;
     }},
}};

}  // namespace

std::span<const BusyRow> busy_rows() { return BUSY_ROWS; }
std::span<const ClearRow> clear_rows() { return CLEAR_ROWS; }

bool sub_busy(const Desktop& d, std::string_view sub_id) {
  for (const auto& r : busy_rows())
    if (r.sub_id == sub_id && r.busy(d)) return true;
  return false;
}

const ClearRow* clear_row(data::domain::Domain feature) {
  for (const auto& r : clear_rows())
    if (r.feature == feature) return &r;
  return nullptr;
}

bool clear_disabled(const Desktop& d, data::domain::Domain feature) {
  const ClearRow* r = clear_row(feature);
  return r && r->disabled && r->disabled(d);
}

}  // namespace vestral_desktop::app::workspace
