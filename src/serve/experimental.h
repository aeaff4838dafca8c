// The engine's description of the host (memory, chip, models disk, power) and the stored
// experimental switch with the host it was set on. Blocking; the engine supervision calls these.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "texts/message.h"

namespace serve::experimental {

struct HostView {
  std::optional<uint64_t> mem_bytes;
  std::optional<std::string> chip;
  std::optional<bool> internal_disk;
  std::optional<double> read_mbps;
  std::optional<uint64_t> free_bytes;
  std::optional<bool> on_power;
  bool operator==(const HostView&) const = default;
};

struct ExperimentalSetting {
  bool experimental = false;
  std::optional<HostView> host;
  bool operator==(const ExperimentalSetting&) const = default;
};

// Strict: a member of the wrong type, a member given twice or a non-object fails with the
// reader's description.
std::expected<HostView, std::string> parse_host_view(std::string_view text);
std::optional<ExperimentalSetting> parse_config_experimental(std::optional<std::string_view> reply);

// `orvalis host probe --json`; a reply the strict reader refuses gives its description.
std::expected<HostView, i18n::Message> host_probe();
// `orvalis config show --json`: the experimental switch and its recorded host.
std::optional<ExperimentalSetting> config_experimental();

}  // namespace serve::experimental
