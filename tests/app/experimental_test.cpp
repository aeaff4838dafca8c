// The experimental feature's host summary: unknown figures filled in, whole numbers rounded, and
// the line while the host is being checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/experimental/rules.h"
#include "texts/i18n.h"

namespace experimental_test {

namespace {

using namespace vestral_desktop::app;

TEST(ExperimentalRules, HostSummaryFillsUnknownsAndRoundsWholeNumbers) {
  // The expected strings are English, and this flag is shared beyond the test, so the last line
  // sets it back to false.
  i18n::EN = true;
  using serve::experimental::HostView;
  HostView full;
  full.mem_bytes = uint64_t(16) << 30;
  full.chip = "Ryzen 7";
  full.internal_disk = true;
  full.read_mbps = 812.4;
  // 120 GiB plus 600 MiB is about 120.59 GiB, so the expected 121 shows rounding to nearest;
  // truncation would give 120.
  full.free_bytes = (uint64_t(120) << 30) + (uint64_t(600) << 20);
  full.on_power = false;
  // Fields left unset read as "unknown", except that the disk becomes "its disk" and the power
  // part is dropped.
  HostView chip_only;
  chip_only.chip = "Ryzen 7";
  HostView ends;
  // UINT64_MAX / 2^30 lies just under 17179869184 and rounds up to it. The 1e21 rate exceeds any
  // 64-bit integer, yet must print in full without an exponent.
  ends.mem_bytes = UINT64_MAX;
  ends.read_mbps = 1e21;
  // Zero is a known figure and prints as "0 GB", not "unknown".
  ends.free_bytes = 0;
  HostView external;
  external.internal_disk = false;
  external.on_power = true;
  const struct {
    HostView host;
    std::string want;
  } cases[] = {
      {full,
       "This computer: 16 GB memory · Ryzen 7 · models on the internal disk, reads ~812 MB/s, "
       "121 GB free · on battery"},
      {chip_only,
       "This computer: unknown GB memory · Ryzen 7 · models on its disk, reads ~unknown MB/s, "
       "unknown GB free"},
      {ends,
       "This computer: 17179869184 GB memory · unknown · models on its disk, reads "
       "~1000000000000000000000 MB/s, 0 GB free"},
      {external,
       "This computer: unknown GB memory · unknown · models on an external disk, reads ~unknown "
       "MB/s, unknown GB free · plugged in"},
  };
  for (const auto& c : cases) EXPECT_EQ(experimental::host_summary(c.host), c.want);

  ExperimentalState s;
  s.enabled = true;
  EXPECT_EQ(experimental::host_line(s), "This computer hasn't been checked yet");
  // With a host already stored, the busy text has a summary to win over.
  s.host = chip_only;
  s.busy = true;
  EXPECT_EQ(experimental::host_line(s), "Checking this computer…") << "probing wins";
  i18n::EN = false;
}

}  // namespace

}  // namespace experimental_test
