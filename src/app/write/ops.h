// The writing workspace's operations: the mode (which also picks the text field's placeholder), a
// streamed run with its events and result note, stop, clear, the slide preview, and the writing
// slots: batches of default-model writes, choices that wait for their download, reset, and the
// slot picker. The only writer of WriteState.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/feature.h"
#include "app/stream/relay.h"
#include "app/write/state.h"
#include "data/write_mode.h"

namespace vestral_desktop::app {

class WriteOps : public FeatureOps<WriteState> {
 public:
  using FeatureOps::FeatureOps;

  // A change supersedes the run and empties its results; the input keeps its text.
  void set_mode(data::write_mode::WriteMode mode);
  void do_write();
  // The output so far stays; no result note is made.
  void stop();
  // The workspace clear: the input, the output and the run's results.
  void clear();
  // Writes the answer's slide into the private temporary folder and opens it in the browser.
  void preview_slide();

  // The model a run of the current mode goes to; none when nothing can serve it.
  std::optional<std::string> run_model() const;

  void frame() override;

  // The steps of a run on the UI thread, each acting only while `gen` is current.
  bool run_current(uint64_t gen) const { return s_.running && s_.gen == gen; }
  // What arrived of the reply (the end figures as soon as they come); false when the run is no
  // longer current (nothing changed then).
  bool run_events(uint64_t gen, const stream::Events& events);
  // The end step, with the text the run sent: false when the run was superseded (then nothing
  // changed).
  bool run_end(uint64_t gen, const std::string& prepared);

  // ---- The writing slots ----
  using SlotWrite =
      std::pair<std::string, std::optional<std::string>>;  // slot, model (none: reset)

  // A capability switch, the legacy migration or a batch of ours is running.
  bool slots_busy() const;
  // One batch on the work pool, or refused while busy (a note on the first slot when asked).
  void write_slot_defaults(std::vector<SlotWrite> writes, bool show_busy);
  // Writes the pending choices whose model is installed now, except the pairs just failed.
  void flush_pending_skipping(const std::vector<std::pair<std::string, std::string>>& skip);
  void choose_slot_model(const std::string& slot, const std::string& model);
  // Makes `model` the speech-synthesis default: one write of the "tts" slot, no checks.
  void choose_tts_default(const std::string& model);
  void reset_slot(const std::string& slot);
  void toggle_slot_picker(const std::string& slot);
  void toggle_slot_group(const std::string& key);
  void toggle_slots_open();
  // The model is installed: a catalog model the engine lists, or an installed imported model.
  bool model_installed(const std::optional<std::string>& model) const;

 private:
  std::string input_text() const;
  void reset_results(WriteState& s);

  uint64_t placeholder_for_ = ~uint64_t(0);  // the look revision and mode it was set for
  uint8_t placeholder_mode_ = 0xFF;
};

}  // namespace vestral_desktop::app
