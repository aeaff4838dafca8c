// Live voice (full duplex): starting the engine's conversation job, which owns the microphone and
// the speakers, following its log every 150 ms, asking it to end with "end\n" (SIGKILL once that
// is more than 8 s old), and the shutdown when the state goes. The only writer of DuplexState.
// The job's child sits in a JobSlot followed by `watch_job`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/feature.h"
#include "app/core/feature_rows.h"
#include "app/core/job_slot.h"
#include "app/core/job_watch.h"
#include "app/duplex/output.h"
#include "app/duplex/state.h"

namespace vestral_desktop::app {

class DuplexOps : public FeatureOps<DuplexState> {
 public:
  // What the feature adds to the shell's tables (rows.cpp).
  static FeatureRows rows();
  using Clock = std::function<DuplexState::Instant()>;
  static constexpr auto POLL = std::chrono::milliseconds(150);

  explicit DuplexOps(Desktop& d);
  ~DuplexOps() override;

  void start();
  // Writes "end\n" and closes the job's input; true when the conversation was Loading or Live.
  bool request_end();
  // The workspace clear: ends the conversation and empties what it showed (not the phase).
  void clear();
  bool available() const;
  // The microphone was refused: opens the desktop's sound settings (GNOME's, else KDE's), found
  // on the search path; does nothing on a desktop with neither.
  void open_sound_settings();
  // Tests record the command instead of starting it; an empty function restores the start.
  static void set_launcher_for_tests(std::function<void(const std::vector<std::string>&)> f);

  // The steps of a conversation on the UI thread; each acts only while `gen` is current.
  struct Spawned;
  void adopt(uint64_t gen, const std::shared_ptr<Spawned>& spawned);
  // `why`: the words for the page, the start failure's own when none are given.
  bool spawn_failed(uint64_t gen, std::optional<i18n::Message> why = std::nullopt);
  std::optional<duplex::Applied> apply(uint64_t gen, const duplex::Batch& batch);
  bool finish(uint64_t gen, bool clean, duplex::Outcome outcome);
  // Ends the job for good: input closed, at most about 2 s to exit, then SIGKILL; logs deleted.
  void shutdown();
  void end_run() override { shutdown(); }
  // A live conversation ends once the voice page is left or the window hides.
  void page_changed(nav::Page page) override {
    if (nav::fold(page) != nav::Page::Asr) request_end();
  }
  void window_hiding() override { request_end(); }

  // Tests move time instead of waiting for the 8 s limit.
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  JobSlot& slot() { return slot_; }

 private:
  void watch(uint64_t gen, pid_t pid);

  JobSlot slot_;
  Clock clock_;
};

}  // namespace vestral_desktop::app
