// Music: the engine's length plan (loaded in the background under its sequence number), the
// user's length, language and instrumental choices, a run as an engine-server job followed by
// the generation runner, its stop, the result's retirement, the workspace clear, and playback of
// one version at a time. The only writer of MusicState.
#pragma once

#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "app/core/feature.h"
#include "app/music/plan.h"
#include "app/music/state.h"

namespace vestral_desktop::app {

class MusicOps : public FeatureOps<MusicState> {
 public:
  static constexpr auto TICK = std::chrono::milliseconds(200);

  explicit MusicOps(Desktop& d);

  // ---- Plan ----
  // Starts a load tagged with a new sequence number; only the newest load applies.
  void load_plan();
  // A load's outcome; dropped when a newer load started since, and an error never replaces a
  // plan while a result is held or a run is active.
  void apply_plan(uint64_t seq, music::PlanOutcome outcome);
  // Loads when the music capability can run and the plan is empty or stale.
  void ensure_plan();
  // The generation defaults were reloaded: a load when the music tab is the media tab and music
  // can run; otherwise the plan goes (or, during a run, is marked stale).
  void defaults_reloaded();

  // ---- Choices (ignored while running) ----
  void set_seconds(std::optional<uint32_t> seconds);
  void set_lang(music::MusicLang lang);
  void toggle_instrumental();
  // After the example filler wrote the inputs: no result, vocals, automatic length and the
  // interface language.
  void example_filled();

  // ---- Runs ----
  // Ignored while running, without a plan or with a blank prompt; the model gate may stop it.
  void start();
  void cancel();
  // Drops the result and everything that plays it; the job and the choices stay.
  void retire_result();
  // The workspace clear: the job, the result and both inputs.
  void clear();
  // A finished run's versions (from the runner, also for a job picked up at start-up).
  void set_result(const Done& done);

  // ---- Playback ----
  void toggle_play(size_t version);
  void pause_play();
  bool ticking() const { return tick_.isActive(); }

  // The generation runner's door to the page's job; marks the change like any edit.
  GenJob& job_for_runner() { return edit().job; }

  void frame() override;
  void end_run() override;
  void window_hiding() override { pause_play(); }

 private:
  // Hands a begun run to the engine-server job runner.
  void submit(uint64_t generation, nlohmann::ordered_json body);
  bool music_tab_selected() const;
  bool can_run() const;

  QTimer tick_;
  // What the last frame saw: the music tab on screen and the catalog's and defaults' revisions.
  std::tuple<bool, uint64_t, uint64_t> seen_{false, 0, 0};
};

}  // namespace vestral_desktop::app
