// Supervision of the engine server: the refresh of its state (health, installed list, status,
// speed of the loaded model, CUDA offer, GPUs), start, stop and restart with their probe loops,
// the launch autostart, the tray's periodic poll with the once-a-minute upgrade check, and the
// machine profile. Every engine call runs on the thread pool; results apply on the UI thread only
// while the generation they were gathered under is current. Called by the start-up and page-entry
// tables, the engine page, the tray host and other features whose work changes the engine.
#pragma once

#include <string>

#include "app/core/feature.h"
#include "app/core/feature_rows.h"
#include "app/engine/rules.h"
#include "app/engine/state.h"
#include "serve/endpoint.h"

namespace vestral_desktop::app {

struct EngineStatusRead;

class EngineOps : public FeatureOps<EngineState> {
 public:
  // What the feature adds to the shell's tables (rows.cpp).
  static FeatureRows rows();
  using FeatureOps::FeatureOps;
  void refresh();
  // A GPU list fetched elsewhere (the parameters dialog): kept only while none is known.
  void offer_gpus(std::vector<serve::jobs::GpuDevice> gpus);
  // A download finished or a removal succeeded: the installed list changes at once, and a
  // refresh started before the change is not applied over it. True when the installed set
  // changed (the pending slot choices have then been tried).
  bool mark_installed(const std::string& id, bool installed);
  void start();
  void stop();
  void restart();
  void autostart_on_launch();
  void poll();
  void refresh_hardware();
  void dismiss_restart_error();
  // What the engine page needs to name the loaded model and open its page: the engine's state,
  // the selection's picture and the availability of the pages with a model of their own.
  engine::LoadedInputs loaded_inputs(const selection::Picture& picture) const;
  // The loaded model resolved again after the engine defaults or the overrides changed.
  void set_loaded(std::optional<LoadedModel> loaded);
  // Another feature changed what the engine holds (unload, download, removal): results gathered
  // before are void. Returns the new value.
  unsigned long long bump_op_gen();
  // Another feature reads the installed list: an engine refresh started before does not write
  // it. Returns the new value.
  unsigned long long bump_refresh_gen();

 private:
  // Reads the configured port (and why config.toml could not be read) on the thread pool, ahead
  // of the engine's answers, which may be slow.
  void read_port();
  void apply_port(const serve::PortSource& source,
                  const std::optional<serve::listener::Refusal>& refusal);
  bool port_asked_ = false;

  void maybe_upgrade();
  // `retry_catalog`: the poll's refresh, which also retries a catalog whose read failed.
  void start_refresh_task(bool retry_catalog);
  void start_or_stop(bool starting);
  void apply_status(EngineStatusRead& r, unsigned long long refresh_gen, bool retry_catalog);
  // A refresh's answer came: counts it and keeps the GPU list; false when an engine operation
  // since made it void.
  bool refresh_answered(unsigned long long op_gen, std::vector<serve::jobs::GpuDevice> gpus);
};

}  // namespace vestral_desktop::app
