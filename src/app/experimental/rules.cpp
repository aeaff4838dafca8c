/*
 * Builds the text of the computer line from the optional values of the host summary, putting a
 * translated "unknown" wherever a value is absent.
 */
#include "app/experimental/rules.h"

#include <fmt/format.h>

#include <cmath>
#include <initializer_list>

#include "texts/i18n.h"

namespace vestral_desktop::app::experimental {

namespace {

constexpr double GIB = 1024.0 * 1024.0 * 1024.0;

// Written out whole however large: a read speed of 1e21 has no 64-bit integer to go through.
std::string whole(double v) {
  // Rounding -0.3 gives negative zero, which would print as "-0"; the comparison with 0 replaces
  // it with a plain zero.
  const double r = std::round(v);
  return fmt::format("{:.0f}", r == 0 ? 0.0 : r);
}

}  // namespace

std::string host_summary(const serve::experimental::HostView& host) {
  const std::string unknown(i18n::tr("settings.experimental.unknown"));
  // Only an absent value reads as unknown; a reported 0 prints "0". 240000000000 bytes divided by
  // GIB is about 223.517, shown as 224.
  const std::string mem = host.mem_bytes ? whole(double(*host.mem_bytes) / GIB) : unknown;
  const std::string chip = host.chip.value_or(unknown);
  const std::string disk(i18n::tr(!host.internal_disk   ? "settings.experimental.disk_unknown"
                                  : *host.internal_disk ? "settings.experimental.disk_internal"
                                                        : "settings.experimental.disk_external"));
  const std::string read = host.read_mbps ? whole(*host.read_mbps) : unknown;
  const std::string free = host.free_bytes ? whole(double(*host.free_bytes) / GIB) : unknown;
  std::string out =
      i18n::trf("settings.experimental.summary",
                {{"mem", mem}, {"chip", chip}, {"disk", disk}, {"read", read}, {"free", free}});
  if (host.on_power)
    out += " · " + std::string(i18n::tr(*host.on_power ? "settings.experimental.on_power"
                                                       : "settings.experimental.on_battery"));
  return out;
}

std::string host_line(const ExperimentalState& s) {
  // Busy comes first, so an earlier summary is hidden while a write or a new measurement runs.
  if (s.busy) return std::string(i18n::tr("settings.experimental.probing"));
  if (s.host) return host_summary(*s.host);
  return std::string(i18n::tr("settings.experimental.not_probed"));
}

}  // namespace vestral_desktop::app::experimental
