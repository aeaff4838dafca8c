// Speech synthesis: starting a round of the engine's speech job, following it to its end, the
// two-stage stop, the clear, saving a copy of the result, and playing it. The only writer of
// TtsState. The job's child sits in a JobSlot followed by `watch_job`; stops hand it with the
// round's files to the reaper.
#pragma once

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/feature.h"
#include "app/core/job_slot.h"
#include "app/core/job_watch.h"
#include "app/tts/state.h"

namespace vestral_desktop::app {

namespace tts {
// What the speech view shows of playback.
struct PlayState {
  std::chrono::milliseconds position{0};
  bool playing = false;
  std::optional<std::chrono::nanoseconds> total;
};
// The engine's stated length when it is usable, else the player's.
std::optional<std::chrono::nanoseconds> total_len(std::optional<double> stated,
                                                  std::optional<std::chrono::milliseconds> player);
// Deletes a file; true when it is gone (or never was).
bool try_remove(const std::filesystem::path& p);
// Runs the deletion pass over `retired`, then appends `path` for a later pass.
void retire(std::vector<std::filesystem::path>& retired, std::filesystem::path path);
}  // namespace tts

class TtsOps : public FeatureOps<TtsState> {
 public:
  using Clock = std::function<TtsState::Instant()>;
  static constexpr auto POLL = std::chrono::milliseconds(300);
  static constexpr auto KILL_AFTER = std::chrono::seconds(10);

  explicit TtsOps(Desktop& d);
  ~TtsOps() override;

  void start();
  // First press: SIGTERM and a note; second press (or no child yet): the hard stop.
  void cancel();
  void clear();
  // Save dialog in the export folder; the chosen name gets ".wav" when it has no extension.
  void save();
  // The copy of `source` once a path is chosen (the dialog's answer; tests call it directly).
  void save_to(const std::filesystem::path& source, const std::filesystem::path& chosen);

  void set_voice(uint8_t voice);
  // Dropped while running; closes the picker in every case.
  void set_language(std::optional<std::string> code);
  void toggle_lang_picker();
  // The stored language when the speech slot offers it, else none.
  std::optional<std::string> effective_language() const;
  bool available() const;
  // The models to choose from while the engine has no default speech model: (id, label).
  std::vector<std::pair<std::string, std::string>> default_choices() const;
  void choose_default(const std::string& model);
  // The note the slot write left for the speech slot.
  std::optional<std::string> slot_note() const;

  void toggle_play();
  void pause_play();
  tts::PlayState play_state() const;
  bool ticking() const { return tick_.isActive(); }
  // Test hook: how many checks of the running job found it running.
  uint64_t watch_ticks() const { return watch_ticks_; }

  // Tests move time instead of waiting for the 10 s limit.
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  TtsState::Instant now() const { return clock_(); }
  JobSlot& slot() { return slot_; }

  void end_run() override;
  void window_hiding() override { pause_play(); }

 private:
  struct Spawned;
  Taken stop_round();
  void remove_outputs();
  void adopt(uint64_t gen, const std::shared_ptr<Spawned>& spawned);
  void on_tick(uint64_t gen, const tts::Round& round);
  void on_end(uint64_t gen, tts::Round round, JobEnd status);

  JobSlot slot_;
  QTimer tick_;
  uint64_t watch_ticks_ = 0;
  int64_t shown_secs_ = 0;  // the whole seconds the running line last showed
  Clock clock_;
};

}  // namespace vestral_desktop::app
