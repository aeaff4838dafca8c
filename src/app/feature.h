// The shape every feature of the client takes: a plain state struct, owned by one ops object that
// alone changes it. Desktop creates the ops objects from the feature table (features.cpp) and
// hands them out by type: `d.get<EngineOps>()`. Views read `state()`; their signals call ops.
#pragma once

#include <cstdint>

#include "nav/page.h"

namespace vestral_desktop::app {

class Desktop;

class Feature {
 public:
  explicit Feature(Desktop& d) : d_(d) {}
  virtual ~Feature() = default;
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;

  // Runs on every render before the views sync (per-frame steps).
  virtual void frame() {}
  // Kills and reaps the feature's children and removes its job files; called once, in the
  // feature table's order, before any feature is destroyed.
  virtual void tear_down() {}
  // The window just moved to `page` (called in the feature table's order).
  virtual void page_changed(nav::Page) {}
  // The window is about to be hidden to the tray: playback pauses, live sessions end.
  virtual void window_hiding() {}

 protected:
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

}  // namespace vestral_desktop::app
