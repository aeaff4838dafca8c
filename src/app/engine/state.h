// What the client knows of the engine server and of its own supervision of it: the last applied
// health and status, the installed list, the GPU list, the generation counters that settle which
// background result wins, the restart state and the upgrade-check schedule. Changed only by
// EngineOps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/background.h"
#include "common/os.h"
#include "data/domain.h"
#include "serve/download_jobs.h"
#include "serve/listener_owner.h"
#include "serve/status.h"
#include "texts/message.h"

namespace vestral_desktop::app {

// The model the engine serves, resolved to the capability it belongs to.
struct LoadedModel {
  std::string id;
  std::string model;  // what labels are made from; the id unless a resident names its model
  std::optional<data::domain::Domain> domain;
  bool operator==(const LoadedModel&) const = default;
};

struct EngineState {
  bool running = false;  // the last applied health probe answered
  // The configured server port, known once config.toml was read (off the UI thread, before
  // anything waits for the engine); 0 before that.
  uint16_t port = 0;
  // Why config.toml could not be read (the port is then the default), and the values in it that
  // could not be read.
  std::optional<std::string> config_unreadable;
  std::vector<std::string> config_problems;
  // The last request not sent because the listener at its port was not found to be this
  // user's: another user's program, or one that could not be checked (too many open files).
  std::optional<serve::listener::Refusal> port_refusal;
  // The last applied status; absent until the first one. A missing memory kind in a later reply
  // keeps the known one.
  std::optional<serve::EngineStatusSnapshot> status;
  std::optional<LoadedModel> loaded;
  std::optional<double> avg_speed;

  // Bumped by every operation that changes what the engine holds; older results are void.
  Generation engine_op_gen;
  // Bumped by every operation whose result writes the installed list; only the newest writes it.
  Generation refresh_gen;
  uint32_t refresh_inflight = 0;
  bool engine_op_requested = false;  // a start, stop or restart happened in this run
  bool engine_restarting = false;
  std::optional<i18n::Message> restart_error;
  // The last start ended with the engine still down; cleared once it answers, and by a stop or a
  // restart.
  bool start_failed = false;

  std::vector<serve::jobs::GpuDevice> gpus;
  bool gpus_loaded = false;

  // Upgrade check: none = no further check in this run.
  std::optional<std::chrono::steady_clock::time_point> next_upgrade_check =
      std::chrono::steady_clock::now();
  bool upgrade_check_running = false;

  Generation hardware_gen;
  std::optional<vestral_desktop::os::Hardware> machine_profile;
};

}  // namespace vestral_desktop::app
