/*
 * Decides what the writing page runs and shows, from state and tables passed in and without
 * changing them. The first functions choose the model, system text and input text of a run; the
 * next ones turn the output and the result note into text keys and visibility. The rest describe
 * the slots: a waiting choice takes precedence over the pick in force, and sizes, states and
 * speech choices become display text.
 */
#include "app/write/rules.h"

#include <algorithm>
#include <cstdio>

#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::write {

namespace wm = data::write_mode;
using data::write_slots::SlotRow;

std::optional<std::string> run_model(const data::engine_defaults::EngineDefaults& defaults,
                                     std::span<const data::CatalogModel> catalog, WriteMode mode) {
  // Once loaded, the defaults table decides alone: a mode without a pick there gives none, even if
  // a catalog model would fit. Until then the first fitting catalog model is used.
  if (defaults.loaded) {
    const auto* pick = defaults.feature("write", wm::feature_key(mode));
    if (!pick || !pick->run_id) return std::nullopt;
    return *pick->run_id;
  }
  for (const auto& m : catalog)
    if (wm::fits_write_mode(m, mode)) return m.id;
  return std::nullopt;
}

bool any_model_fits(std::span<const data::CatalogModel> catalog, WriteMode mode) {
  return std::any_of(catalog.begin(), catalog.end(),
                     [mode](const data::CatalogModel& m) { return wm::fits_write_mode(m, mode); });
}

std::optional<std::string> system_text(std::span<const data::CatalogModel> catalog,
                                       std::string_view model) {
  for (const auto& m : catalog)
    if (m.id == model) return m.system;
  // A model that is not in the catalog runs without a system text.
  return std::nullopt;
}

// The result ends in exactly one newline: "a" and "a" with three newlines both give "a" and one.
// Other trailing whitespace stays.
std::string prepare_text(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out(text);
  out += '\n';
  return out;
}

std::string edit_row(const wm::WriteOutcome::Edit& edit) {
  auto side = [](const std::string& s) {
    return s.empty() ? std::string(i18n::tr("cap.write.edit_nothing")) : "「" + s + "」";
  };
  return side(edit.first) + " → " + side(edit.second);
}

std::string_view answer_key(const WriteState& s) {
  if (!s.output.empty()) return {};
  return s.running ? "cap.write.busy" : "cap.write.output_placeholder";
}

NoteLook note_look(wm::WriteOutcome::Kind kind) {
  using K = wm::WriteOutcome::Kind;
  switch (kind) {
    case K::Unchanged:
      return {"cap.write.unchanged", false};
    case K::Edits:
      return {{}, false};
    case K::DiffSkipped:
      return {"cap.write.diff_skipped", false};
    case K::EmptyOutput:
      return {"cap.write.empty_output", false};
    case K::NoSlide:
      return {"cap.write.no_slide", true};
  }
  return {};
}

bool show_truncated(const WriteState& s) { return s.truncated && !s.running; }
bool show_readout(const WriteState& s) { return s.timings.has_value() && !s.running; }

// Needs no finished run: an error or the first visible text is enough, unlike the slide actions
// below.
bool show_typeset_handoff(const WriteState& s) {
  return s.mode == WriteMode::Typeset &&
         (s.output.error() || !dessaro_core::text::trim(s.output.text()).empty());
}

bool show_slide_actions(const WriteState& s) {
  // The running test comes first, so a half-streamed answer is not searched for a slide.
  return s.mode == WriteMode::Slides && !s.running && wm::slide_html(s.output.shown()).has_value();
}

std::optional<std::string> shown_model(const SlotRow& row) {
  if (row.pending) return row.pending;
  return row.pick.run_id;
}

bool shown_not_downloaded(const SlotRow& row) {
  // A waiting choice answers alone, even when the pick in force is installed. With neither, the
  // result is false.
  if (row.pending) return !row.pending_installed;
  return row.pick.run_id && !row.pick.model_installed;
}

bool user_pick(const data::engine_defaults::SlotPick& pick) {
  // A configured model equal to the recommended one does not count as the user's own pick.
  return pick.from_config && pick.run_id != pick.recommend_run_id;
}

std::optional<std::string> waiting_note(const SlotRow& row,
                                        const std::optional<std::string>& run_name) {
  if (!row.pending) return std::nullopt;
  // The download is done and just the write is outstanding, so the note no longer names the model
  // in use.
  if (row.pending_installed) return std::string(i18n::tr("cap.write.slots.applying"));
  if (row.pick.run_id && run_name)
    return i18n::trf("cap.write.slots.pending_note", {{"name", *run_name}});
  return std::string(i18n::tr("cap.write.slots.pending_note_none"));
}

// Units are decimal. GB is rounded to one decimal, MB and KB are cut: 1,960,000,000 gives "2.0GB",
// 999,999,999 gives "999MB" and 500 gives "1KB" through the lower bound of 1. Zero gives an empty
// text.
std::string size_text(uint64_t bytes) {
  if (bytes == 0) return {};
  char buf[32];
  if (bytes >= 1'000'000'000ULL)
    std::snprintf(buf, sizeof buf, "%.1fGB", double(bytes) / 1e9);
  else if (bytes < 1'000'000ULL)
    std::snprintf(buf, sizeof buf, "%lluKB",
                  static_cast<unsigned long long>(std::max<uint64_t>(1, bytes / 1000)));
  else
    std::snprintf(buf, sizeof buf, "%lluMB", static_cast<unsigned long long>(bytes / 1'000'000));
  return buf;
}

std::string_view picker_state_key(const data::CatalogModel* model, bool runnable, bool installed) {
  // Being installed matters just for a runnable model; a blocked one shows its reason either way.
  if (runnable) return installed ? std::string_view{} : "cap.write.slots.not_downloaded";
  if (!model || !model->host_block) return "models.needs_engine_update";
  const std::string& code = model->host_block->code;
  if (code.empty()) return "host.pill_unavailable";
  if (code == "host_chip") return "host.pill_chip";
  if (code == "host_memory") return "models.cant_run_action";
  if (code == "host_platform") return "host.pill_platform";
  // An unknown code gets the same text as a model without a host block.
  return "models.needs_engine_update";
}

}  // namespace vestral_desktop::app::write

namespace vestral_desktop::app::write {

std::vector<std::pair<std::string, std::string>> tts_default_choices(
    const data::engine_defaults::EngineDefaults& defaults,
    std::span<const serve::finetune::ImportedModel> imported) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* pick = defaults.ability("tts");
  // Choices are offered only while no speech model is set; they keep the order of choose_from.
  if (!pick || pick->run_id) return out;
  for (const std::string& id : pick->choose_from) {
    const auto named =
        std::find_if(imported.begin(), imported.end(), [&](const auto& m) { return m.id == id; });
    // An imported model shows its name, any other its id.
    out.emplace_back(id, named != imported.end() ? named->name : id);
  }
  return out;
}

}  // namespace vestral_desktop::app::write
