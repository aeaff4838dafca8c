// The speed test dialog (a row of the layer table) and its run: open and close, start and stop a
// tied `bench` run, follow it every second, and copy or export the finished result through the
// engine. The dialog cannot be closed by a click outside while a run is in progress.
#pragma once

#include <QTimer>
#include <string>

#include "app/bench/state.h"
#include "app/core/feature.h"
#include "app/core/job_slot.h"

namespace vestral_desktop::app {

class BenchOps : public FeatureOps<BenchState> {
 public:
  explicit BenchOps(Desktop& d);

  void open(const std::string& model);
  void start(const std::string& model);
  void stop();
  void close();
  void copy();
  void do_export();
  void dismiss_action_error();
  void dismiss_export_path();
  // Shows the exported file in the file manager (through the engine); failures are only logged.
  void reveal_export();
  // The layer table's dismiss: false (and nothing happens) while a run is in progress.
  bool dismiss();
  void tear_down(TearDownStep step) override;

  // How often the running child is looked at (tests shorten it).
  void set_poll_interval_ms(int ms) { poll_.setInterval(ms); }

 private:
  void tick();
  void finish(std::optional<serve::bench::BenchView> view, std::optional<Said> failure);
  void remove_temp_files();
  // The record id of the result, or the no-record notice in `action_error`.
  std::optional<std::string> record();

  JobSlot slot_;
  QTimer poll_;
};

}  // namespace vestral_desktop::app
