#include "app/capability/rows.h"

#include <array>

#include "app/asr/ops.h"
#include "app/asr_batch/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/decision/ops.h"
#include "app/dna/ops.h"
#include "app/duplex/ops.h"
#include "app/gen/runner.h"
#include "app/image/ops.h"
#include "app/kb/ops.h"
#include "app/music/ops.h"
#include "app/ocr/ops.h"
#include "app/research/ops.h"
#include "app/translate/ops.h"
#include "app/tts/ops.h"
#include "app/video/ops.h"
#include "app/write/ops.h"

namespace vestral_desktop::app::capability {

namespace {

using data::domain::Domain;

void empty_inputs(Desktop& d, std::initializer_list<std::string_view> ids) {
  for (const auto id : ids)
    if (TextInput* in = d.input(id)) in->set_text({});
}

bool never(const Desktop&) { return false; }

constexpr ClearRow NO_CLEAR(Domain feature) {
  return {feature, ClearPlace::None, nullptr, nullptr};
}

// One row per capability, in the order of `Domain`'s values, so a lookup is an index.
constexpr std::array<ClearRow, data::domain::ALL.size()> CLEAR_ROWS{{
    // A running translation is not cut short by a clear: the button waits for it.
    {Domain::translate, ClearPlace::Frame, [](Desktop& d) { d.get<TranslateOps>().clear(); },
     [](const Desktop& d) { return d.get<TranslateOps>().state().running; }},
    // The transcript is cleared only between runs and speaker passes.
    {Domain::asr, ClearPlace::Frame, [](Desktop& d) { d.get<AsrOps>().clear(); },
     [](const Desktop& d) {
       const auto& s = d.get<AsrOps>().state();
       return s.busy || s.diarizing;
     }},
    // A run goes on to its end or its stop; the results shown so far stay until then.
    {Domain::ocr, ClearPlace::Frame, [](Desktop& d) { d.get<OcrOps>().clear(); },
     [](const Desktop& d) { return d.get<OcrOps>().state().busy; }},
    NO_CLEAR(Domain::chat),
    // A running writing run is stopped by the clear; the button waits for it all the same.
    {Domain::write, ClearPlace::Body, [](Desktop& d) { d.get<WriteOps>().clear(); },
     [](const Desktop& d) { return d.get<WriteOps>().state().running; }},
    {Domain::embed, ClearPlace::Body,
     [](Desktop& d) {
       empty_inputs(d, {"input-search"});
       d.get<KbOps>().clear_search();
     },
     [](const Desktop& d) { return d.get<KbOps>().state().search_busy; }},
    NO_CLEAR(Domain::code_agent),
    NO_CLEAR(Domain::research),
    // A running image or SVG job is stopped by the clear.
    {Domain::image, ClearPlace::Frame, [](Desktop& d) { d.get<ImageOps>().clear(); }, never},
    // Vision questions are a conversation page, whose panes clear the conversation: no button
    // of its own, but a clear of the capability empties the OCR results the two tabs share.
    {Domain::vision, ClearPlace::None, [](Desktop& d) { d.get<OcrOps>().clear(); }, nullptr},
    // A running synthesis is stopped by the clear and its files go.
    {Domain::tts, ClearPlace::Frame, [](Desktop& d) { d.get<TtsOps>().clear(); }, never},
    {Domain::duplex, ClearPlace::Frame, [](Desktop& d) { d.get<DuplexOps>().clear(); }, never},
    // A running decision or DNA job is stopped and reaped by the clear.
    {Domain::decision, ClearPlace::Frame, [](Desktop& d) { d.get<DecisionOps>().clear_decision(); },
     never},
    // The numbers for bases, temperature and seed keep their values.
    {Domain::life_science, ClearPlace::Frame, [](Desktop& d) { d.get<DnaOps>().clear_dna(); },
     never},
    // A running video job is stopped by the clear and its engine job cancelled.
    {Domain::video, ClearPlace::Frame, [](Desktop& d) { d.get<VideoOps>().clear(); }, never},
    // A running music job is stopped by the clear; the engine job is cancelled behind.
    {Domain::music, ClearPlace::Frame, [](Desktop& d) { d.get<MusicOps>().clear(); }, never},
}};

constexpr bool clear_rows_sound() {
  for (size_t i = 0; i < CLEAR_ROWS.size(); ++i) {
    const ClearRow& r = CLEAR_ROWS[i];
    if (size_t(r.feature) != i) return false;
    const bool button = r.place != ClearPlace::None;
    if ((button && r.clear == nullptr) || (r.disabled != nullptr) != button) return false;
  }
  return true;
}
static_assert(clear_rows_sound(),
              "every capability has one clear row, in Domain order, and a row draws a clear button "
              "exactly when it has its disabled rule, and then its clear steps too");

// A generation tab is busy while its page's job runs.
template <GenKind Kind>
bool gen_running(const Desktop& d) {
  const gen_job::JobAccess* access = gen_job::job_access(Kind);
  return access && access->read(d).running;
}

// A writing tab is busy while a run of its own mode streams.
template <data::write_mode::WriteMode Mode>
bool writing(const Desktop& d) {
  const auto& s = d.get<WriteOps>().state();
  return s.running && s.mode == Mode;
}

template <nav::Pane Pane>
bool pane_streaming(const Desktop& d) {
  return d.get<ConvoOps>().pane(Pane).pending;
}

constexpr std::array<BusyRow, 15> BUSY_ROWS{{
    {"proofread", writing<data::write_mode::WriteMode::Proofread>},
    {"typeset", writing<data::write_mode::WriteMode::Typeset>},
    {"slides", writing<data::write_mode::WriteMode::Slides>},
    {"science", pane_streaming<nav::Pane::Science>},
    {"vision_qa", pane_streaming<nav::Pane::Vision>},
    {"ocr", [](const Desktop& d) { return d.get<OcrOps>().state().busy; }},
    {"tts", [](const Desktop& d) { return d.get<TtsOps>().state().running; }},
    // The session's job runs from its start until it has ended; `started` outlives the session,
    // so that the last conversation stays readable, and cannot tell.
    {"full_duplex",
     [](const Desktop& d) { return d.get<DuplexOps>().state().phase != DuplexPhase::Idle; }},
    {"life_science", [](const Desktop& d) { return d.get<DnaOps>().state().running; }},
    {"image", gen_running<GenKind::Image>},
    {"video", gen_running<GenKind::Video>},
    {"music", gen_running<GenKind::Music>},
    {"transcribe",
     [](const Desktop& d) {
       const auto& s = d.get<AsrOps>().state();
       return s.busy || s.diarizing || d.get<AsrBatchOps>().state().running;
     }},
    {"prove", [](const Desktop& d) { return d.get<ResearchOps>().state().prove_busy; }},
    {"deep_research", [](const Desktop& d) { return d.get<ResearchOps>().state().smoke_busy; }},
}};

}  // namespace

std::span<const BusyRow> busy_rows() { return BUSY_ROWS; }
std::span<const ClearRow> clear_rows() { return CLEAR_ROWS; }

bool sub_busy(const Desktop& d, std::string_view sub_id) {
  for (const auto& r : busy_rows())
    if (r.sub_id == sub_id && r.busy(d)) return true;
  return false;
}

const ClearRow& clear_row(data::domain::Domain feature) { return CLEAR_ROWS[size_t(feature)]; }

bool clear_disabled(const Desktop& d, data::domain::Domain feature) {
  const ClearRow& r = clear_row(feature);
  return r.disabled && r.disabled(d);
}

}  // namespace vestral_desktop::app::capability
