// The shape every feature of the client takes: a plain state struct, owned by one ops object that
// alone changes it. Desktop creates the ops objects from the feature table (shell/features.cpp) and
// hands them out by type: `d.get<EngineOps>()`. Views read `state()`; their signals call ops.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "nav/page.h"

namespace vestral_desktop::app {

class Desktop;

// The steps of the client's tear-down. The shell takes them in the order of its tear-down table
// (shell/features.cpp): helper children first, then the job slots, then the running jobs, then the
// job files, and last the copies of the user's own data.
enum class TearDownStep { HelperChild, JobSlot, Run, JobFiles, DataFile };
inline constexpr TearDownStep TEAR_DOWN_STEPS[] = {TearDownStep::HelperChild, TearDownStep::JobSlot,
                                                   TearDownStep::Run, TearDownStep::JobFiles,
                                                   TearDownStep::DataFile};

class Feature {
 public:
  explicit Feature(Desktop& d) : d_(d) {}
  virtual ~Feature() = default;
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;

  // Runs on every render before the views sync (per-frame steps).
  virtual void frame() {}
  // Kills and reaps the feature's children and removes its job files, one step of the shell's
  // tear-down at a time, before any feature is destroyed. A feature does its part of each step;
  // most have only a run to end.
  virtual void tear_down(TearDownStep step) {
    if (step == TearDownStep::Run) end_run();
  }
  // Every step at once, in order: a feature ended on its own.
  void tear_down_all() {
    for (TearDownStep step : TEAR_DOWN_STEPS) tear_down(step);
  }
  // The window just moved to `page` (called in the feature table's order).
  virtual void page_changed(nav::Page) {}
  // The window is about to be hidden to the tray: playback pauses, live sessions end.
  virtual void window_hiding() {}

 protected:
  // The feature's one run, ended at the tear-down's run step.
  virtual void end_run() {}

  Desktop& d_;
};

// A feature whose state is the plain struct `State`. `revision()` grows with every change made
// through `edit()`, so a view can skip work when nothing changed.
// Tests reach a state's door through this (they define it); production code never does.
struct TestAccess;

template <typename State>
class FeatureOps : public Feature {
 public:
  using Feature::Feature;
  const State& state() const { return s_; }
  uint64_t revision() const { return revision_; }

 protected:
  // The one door to the state: marks the change and asks for a render.
  State& edit();
  State s_;

 private:
  friend struct TestAccess;
  uint64_t revision_ = 0;
};

// Every feature's ops object with its type, in the feature table's order (the Desktop owns it).
using FeatureList = std::vector<std::pair<const std::type_info*, std::unique_ptr<Feature>>>;

}  // namespace vestral_desktop::app
