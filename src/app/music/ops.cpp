/*
 * Runs the music page: it keeps a length plan fresh, starts and stops one job at a time and plays
 * the finished versions. A change seen by frame() leads through ensure_plan to load_plan, and
 * apply_plan accepts the answer only under the current sequence number. A start needs such a plan,
 * drops the old result and hands the request to submit; set_result later brings in the new
 * versions. Playback holds a single player tied to a version's index in that result, so the player
 * has to go whenever the result does.
 */
#include "app/music/ops.h"

#include <spdlog/spdlog.h>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/gen/runner.h"
#include "app/music/rules.h"
#include "app/selection/ops.h"
#include "common/log.h"
#include "data/unavailable.h"
#include "serve/gen_jobs.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

using data::domain::Domain;

namespace {
constexpr std::string_view PROMPT_INPUT = "input-music-prompt";
constexpr std::string_view LYRICS_INPUT = "input-music-lyrics";

// An input that does not exist reads as empty text, which start() then treats as a blank prompt.
std::string input_text(const Desktop& d, std::string_view id) {
  const TextInput* in = d.input(id);
  return in ? in->text().toStdString() : std::string();
}
}  // namespace

MusicOps::MusicOps(Desktop& d) : FeatureOps(d) {
  tick_.setInterval(TICK);
  // Redraws while a version plays, and once more after it stopped or ended.
  QObject::connect(&tick_, &QTimer::timeout, [this] {
    d_.notify();
    if (!s_.player || !s_.player->second.is_playing()) tick_.stop();
  });
}

bool MusicOps::music_tab_selected() const {
  return d_.get<SelectionOps>().state().media_sub == static_cast<uint8_t>(nav::MediaTab::Music);
}

bool MusicOps::can_run() const {
  return !data::unavailable::cell_unsupported(Domain::music, d_.get<DefaultsOps>().state().table,
                                              d_.get<CatalogOps>().state().models);
}

// ---- Plan ----

void MusicOps::load_plan() {
  MusicState& s = edit();
  // While plan_loading equals plan_seq, the newest load is still on its way.
  const uint64_t seq = ++s.plan_seq;
  s.plan_loading = seq;
  run_in_background(
      &d_, [] { return serve::jobs::music_plan(music::parse_plan); },
      [seq](Desktop& d, music::PlanOutcome outcome) {
        d.get<MusicOps>().apply_plan(seq, std::move(outcome));
      });
}

void MusicOps::apply_plan(uint64_t seq, music::PlanOutcome outcome) {
  // If load 5 starts before load 4 answers, plan_seq is 5 and the answer of 4 is dropped here.
  if (s_.plan_seq != seq) return;
  MusicState& s = edit();
  // Cleared before the early return below, or a failed reload would look in flight and block the
  // next one.
  s.plan_loading.reset();
  // A failed reload keeps the plan a result or a run was made with.
  if (!outcome && std::holds_alternative<music::MusicPlan>(s.plan) && (s.result || s.job.running))
    return;
  // The early return above skips this, so a plan marked stale stays stale and ensure_plan can try
  // again.
  s.plan_stale = false;
  if (outcome) {
    s.plan = *std::move(outcome);
  } else {
    s.plan = std::move(outcome.error());
  }
}

// A stored load error counts as filled, so it is not retried here unless the plan is marked stale.
void MusicOps::ensure_plan() {
  if (!can_run()) return;
  if (!std::holds_alternative<std::monostate>(s_.plan) && !s_.plan_stale) return;
  if (s_.plan_loading == s_.plan_seq) return;  // the newest load is still on its way
  load_plan();
}

// Raising the number also makes plan_loading differ from it, so ensure_plan does not wait for the
// load that will be dropped.
void MusicOps::defaults_reloaded() {
  // A load in flight must not apply across the reload, whatever comes next.
  ++edit().plan_seq;
  if (music_tab_selected() && can_run()) return load_plan();
  if (s_.job.running) {
    edit().plan_stale = true;
  } else {
    edit().plan = std::monostate{};
  }
}

void MusicOps::frame() {
  // The music tab opened or selected, or the catalog or the engine defaults refreshed while it
  // shows: the moments a missing or stale plan is loaded.
  const bool shown = d_.page() == nav::Page::Image && music_tab_selected();
  const std::tuple<bool, uint64_t, uint64_t> seen{shown, d_.get<CatalogOps>().revision(),
                                                  d_.get<DefaultsOps>().revision()};
  if (seen == seen_) return;
  // Recorded for a hidden tab as well, so that showing it later differs from the last frame and
  // triggers the check.
  seen_ = seen;
  if (shown) ensure_plan();
}

// ---- Choices ----

void MusicOps::set_seconds(std::optional<uint32_t> seconds) {
  if (s_.job.running) return;
  edit().seconds = seconds;
}

void MusicOps::set_lang(music::MusicLang lang) {
  if (s_.job.running) return;
  edit().lang = lang;
}

void MusicOps::toggle_instrumental() {
  if (s_.job.running) return;
  edit().instrumental = !s_.instrumental;
}

void MusicOps::example_filled() {
  retire_result();
  MusicState& s = edit();
  s.instrumental = false;
  s.seconds.reset();
  s.lang = i18n::EN.load() ? music::MusicLang::En : music::MusicLang::Zh;
}

// ---- Runs ----

void MusicOps::start() {
  if (s_.job.running) return;
  const std::string prompt(dessaro_core::text::trim(input_text(d_, PROMPT_INPUT)));
  if (!std::holds_alternative<music::MusicPlan>(s_.plan)) return;
  const auto seconds = music::chosen_seconds(s_);
  if (prompt.empty()) return;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::music)) return;
  const bool instrumental = s_.instrumental;
  const std::string lyrics = input_text(d_, LYRICS_INPUT);
  const auto lang = music::effective_lang(s_, i18n::EN.load());
  // Dropped only after the last check, so a refused start leaves the old result playable.
  retire_result();
  auto body = music::music_body(prompt, seconds, lang, instrumental, lyrics);
  const uint64_t generation = edit().job.begin();
  submit(generation, std::move(body));
}

void MusicOps::cancel() {
  if (!s_.job.running) return;
  MusicState& s = edit();
  GenLeftovers left = s.job.stop();
  s.job.outcome = outcome::Stopped{};
  gen_job::reap(std::move(left));
}

void MusicOps::retire_result() {
  // With nothing to drop, this returns before edit() and marks no change.
  if (!s_.player && !s_.play_error && !s_.result && !tick_.isActive()) return;
  MusicState& s = edit();
  // The player is released before the result whose file it has open.
  s.player.reset();
  tick_.stop();
  s.play_error.reset();
  s.result.reset();
}

void MusicOps::clear() {
  GenLeftovers left = edit().job.clear();
  retire_result();
  for (const auto id : {PROMPT_INPUT, LYRICS_INPUT})
    if (TextInput* in = d_.input(id)) in->set_text({});
  gen_job::reap(std::move(left));
}

void MusicOps::set_result(const Done& done) {
  // The old player must go first: toggle_play compares only the index, so a player for version 0
  // would otherwise pass for the new version 0.
  retire_result();
  edit().result = done;
}

// Releases the player through s_ rather than edit(), so no change is marked.
void MusicOps::end_run() {
  tick_.stop();
  s_.player.reset();
}

// ---- Playback ----

void MusicOps::toggle_play(size_t version) {
  if (!s_.result || version >= s_.result->paths.size()) return;
  const std::string path(s_.result->paths[version]);
  MusicState& s = edit();
  if (s.player && s.player->first != version) s.player.reset();
  s.play_error.reset();
  if (!s.player) {
    auto opened = kelvarn_audio::player::Player::open(path);
    if (!opened) {
      kelvarn_common::log::logger("music")->warn("音乐放音打不开：{}", opened.error().text);
      s.play_error = i18n::Message::tr("cap.tts.play_failed");
      return;
    }
    s.player.emplace(version, std::move(*opened));
  }
  auto& player = s.player->second;
  if (player.is_playing()) {
    // The timer is left running: its next tick redraws the paused state and then stops itself.
    player.pause();
    return;
  }
  if (player.play()) {
    tick_.start();
  } else {
    // The opened player is kept, so the next try calls play() again without reopening the file.
    s.play_error = i18n::Message::tr("cap.tts.play_failed");
  }
}

// Keeps the player, so toggling the same version later needs no new open.
void MusicOps::pause_play() {
  if (!s_.player || !s_.player->second.is_playing()) return;
  edit().player->second.pause();
  tick_.stop();
}

}  // namespace vestral_desktop::app
