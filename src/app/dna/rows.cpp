// What the life-science feature adds to the shell's tables: the sequence and the three numbers, the
// tab's busy dot and its clear.
#include "app/core/desktop.h"
#include "app/dna/ops.h"

namespace vestral_desktop::app {

FeatureRows DnaOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-dna-seq", 4, 12, false, {}, Placeholder::of_key("app.placeholder.dna_seq")},
      {"input-dna-bases", 1, 1, false, "600", {}},
      {"input-dna-temperature", 1, 1, false, "1", {}, nullptr, [](Desktop& d) { d.notify(); }},
      {"input-dna-seed", 1, 1, false, "0", {}},
  };
  static constexpr BusyRow BUSY[] = {
      {"life_science", [](const Desktop& d) { return d.get<DnaOps>().state().running; }},
  };
  // A running DNA job is stopped and reaped by the clear. The numbers for bases, temperature and
  // seed keep their values.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::life_science, ClearPlace::Frame,
       [](Desktop& d) { d.get<DnaOps>().clear_dna(); }, [](const Desktop&) { return false; }},
  };
  return {.inputs = INPUTS, .busy = BUSY, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
