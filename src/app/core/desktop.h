// The application state: the shell's own bookkeeping (page, render queue, text inputs, the look's
// revision) and one ops object per feature, created from the feature table (shell/features.cpp) and
// reached by type (`d.get<SettingsOps>()`). Only the UI thread touches it. Operations change
// state and call notify(); notifications are coalesced into one render per event-loop turn,
// which runs every feature's per-frame step and then lets every view sync itself.
//
// How a feature joins: a folder src/app/<feature>/ with state.h (a plain struct), ops.h/.cpp (a
// FeatureOps<State> that alone changes it) and rules.h/.cpp (pure decisions for the views); one
// row in the feature table, and rows in the page, layer, input and start-up tables where it has
// pages, dialogs, inputs or start-up reads. Nothing here changes.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "app/core/background.h"
#include "app/core/feature.h"
#include "app/core/rows.h"
#include "app/core/text_input.h"
#include "nav/page.h"
#include "prefs/config.h"

namespace vestral_desktop::app {

class Desktop;

// A persistent widget tree that brings itself in line with the state on every render.
class View {
 public:
  virtual ~View() = default;
  virtual void sync(const Desktop& d) = 0;
};

class Desktop : public QObject {
  Q_OBJECT
 public:
  // `startup` is the preferences as start-up loaded them; `watch_appearance` follows the
  // desktop's light/dark setting over D-Bus (off in tests).
  explicit Desktop(const config::Loaded& startup, bool watch_appearance = true,
                   QObject* parent = nullptr);
  ~Desktop() override;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // ---- Features ----
  template <typename F>
  F& get() {
    return static_cast<F&>(*features_[slot_of<F>()].second);
  }
  template <typename F>
  const F& get() const {
    return static_cast<const F&>(*features_[slot_of<F>()].second);
  }
  bool watches_appearance() const { return watch_appearance_; }
  const config::Loaded& startup() const { return startup_; }

  // ---- Rendering ----
  void notify();
  // Runs the per-frame steps, then syncs every view. Normally called through notify().
  void render();
  void add_view(View* view);
  void remove_view(View* view);
  uint64_t render_count() const { return render_count_; }
  // Grows when the language or the theme changes: every text and colour on screen is stale.
  uint64_t look_revision() const { return look_revision_; }
  void look_changed();
  // A transcript is about to change its layout: the frame remembers the reader's place.
  void keep_reading_place() { Q_EMIT reading_place_wanted(); }

  // ---- Navigation ----
  nav::Page page() const { return page_; }
  void navigate(nav::Page target);
  // The input that takes focus on the current page, if any.
  TextInput* route_input() const;

  // ---- Text inputs (made from the input table when first asked for, owned here) ----
  TextInput* input(std::string_view id) const;
  // The input when it has been made, without making it.
  TextInput* input_if_made(std::string_view id) const;
  // One place per row of the input table, in its order; null for an input not made yet.
  const std::vector<TextInput*>& inputs() const { return inputs_; }

  // ---- Dialogs ----
  bool any_modal_open() const;

  // ---- Window ----
  // What closing the window to the tray pauses and ends.
  void prepare_hide();

  // ---- Start-up ----
  void run_initial_refreshes();
  // Names of the refreshes in start-up order that ran (for the log and tests).
  std::vector<std::string> refreshes_started;
  std::chrono::steady_clock::time_point started_at;
  uint64_t started_wall_s = 0;

 Q_SIGNALS:
  // Emitted after every render (views and tests may listen).
  void rendered();
  // The content goes back to its top (page change, new search).
  void content_to_top();
  void reading_place_wanted();

 private:
  template <typename F>
  size_t slot_of() const {
    // Feature types are looked up once; every Desktop builds the same table in the same order.
    static const size_t slot = find_slot(typeid(F));
    return slot;
  }
  size_t find_slot(const std::type_info& type) const;
  void focus_page_input();

  config::Loaded startup_;
  bool watch_appearance_;
  FeatureList features_;
  TextInput* make_input(const InputRow& row);
  mutable std::vector<TextInput*> inputs_;
  std::vector<View*> views_;
  nav::Page page_ = nav::HOME;
  bool focus_pending_ = false;
  bool render_queued_ = false;
  uint64_t render_count_ = 0;
  uint64_t look_revision_ = 0;
  uint64_t placeholders_for_ = ~uint64_t(0);  // the look revision the placeholders were set for
};

template <typename State>
State& FeatureOps<State>::edit() {
  ++revision_;
  d_.notify();
  return s_;
}

}  // namespace vestral_desktop::app
