// One write of a stored file in a process of its own, for the power-cut tests: run under the
// preloaded fault injector, which ends the process at a chosen call.
//   power_cut_writer prefs               one change of desktop.toml (beside the engine's config)
//   power_cut_writer history DB MEDIA    one turn with a copied media input into the history
//   power_cut_writer replace FILE TEXT   FILE replaced by TEXT, as the exports write
// Exits 0 when the write succeeded, 1 when it failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "history/store.h"
#include "prefs/config.h"
#include "support/staged_file.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "prefs") {
    const auto outcome = vestral_desktop::config::update([](auto& p) {
      p.theme = data::settings::Theme::Dark;
      p.hotwords = "after the cut";
    });
    return outcome == vestral_desktop::config::UpdateOutcome::Written ? 0 : 1;
  }
  if (mode == "history" && argc == 4) {
    auto store = kelvarn_history::Store::open(argv[2], true);
    if (!store) return 1;
    kelvarn_history::RecordTurn turn{.session = kelvarn_history::NewSession{.kind = "ocr"}};
    turn.inputs.push_back(kelvarn_history::NewArtifact::text("prompt", "after the cut"));
    turn.inputs.push_back(kelvarn_history::NewArtifact::media("image", argv[3]));
    turn.outputs.push_back(kelvarn_history::NewArtifact::text("answer", "whole"));
    return store->record_turn(std::move(turn)) ? 0 : 1;
  }
  if (mode == "replace" && argc == 4)
    return dessaro_core::staged_file::replace_file(argv[2], argv[3], 0644) ? 0 : 1;
  std::fprintf(stderr, "usage: power_cut_writer prefs | history DB MEDIA | replace FILE TEXT\n");
  return 2;
}
