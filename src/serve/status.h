// Engine server control and status: starting and stopping `orvalis serve`, the conditional restart,
// and the lenient parsers of the status and installed-model replies. Blocking; callers run these on
// background threads (engine supervision, tray quit, models catalog).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "texts/message.h"

namespace serve {

struct SafeMode {
  std::string message;
  std::optional<uint64_t> until_ms;
  std::optional<std::string> until_text;
  bool operator==(const SafeMode&) const = default;
};

enum class SlowKind { OffloadDegraded, CpuFallback };

struct SlowNotice {
  std::string model;
  SlowKind kind;
  bool operator==(const SlowNotice&) const = default;
};

enum class ResidentState { Loading, Ready, Unloading };

struct Resident {
  std::string id;
  ResidentState state = ResidentState::Loading;
  std::string model;
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> vram_bytes;
  uint64_t idle_s = 0;
  uint64_t in_flight = 0;
  bool pinned = false;
  bool operator==(const Resident&) const = default;
};

enum class MemoryKind { Unified, Vram, Ram };

struct EngineStatusSnapshot {
  std::optional<std::string> loaded;
  std::optional<bool> on_cpu;
  std::optional<std::string> load_error_model;
  bool degraded = false;
  std::optional<uint64_t> started_at;
  std::optional<SafeMode> safe_mode;
  std::vector<SlowNotice> slow;
  std::optional<std::vector<Resident>> residents;
  std::optional<MemoryKind> memory_kind;
  bool operator==(const EngineStatusSnapshot&) const = default;
};

struct InstalledList {
  std::vector<std::string> installed;
  std::vector<std::string> update_available;
  bool operator==(const InstalledList&) const = default;
};

// Parsers of the replies; a missing or malformed reply gives the default snapshot / nothing.
EngineStatusSnapshot parse_engine_status(std::optional<std::string_view> reply);
std::optional<InstalledList> parse_installed_models(std::optional<std::string_view> reply);
std::optional<std::string> parse_restart_reason(std::optional<std::string_view> reply);

// `orvalis serve --port <port>`, started detached; whether it came up is learnt from the health
// probe.
void try_start_serve();
// `orvalis serve restart --if-outdated --json`: the engine's reason ("newer", "restarted" ...).
std::optional<std::string> restart_engine_if_outdated();

namespace status {

// `orvalis serve stop`, waited for; the outcome is learnt from the health probe.
void stop();
// `orvalis serve stop --when-idle`, waited for (the tray's first quit).
void stop_when_idle();
EngineStatusSnapshot engine_status();
// `orvalis list --json`; when there is no list, why (the runners' words, or an unreadable reply).
std::expected<InstalledList, i18n::Message> installed_models();

}  // namespace status
}  // namespace serve
