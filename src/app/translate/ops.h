// The translation page's operations: starting a streamed run and applying its events, stop, the
// language pair (swap, choose, the automatic flip), the language picker, and the check at every
// render that keeps the pair valid for the current model. The only writer of TranslateState.
#pragma once

#include <optional>
#include <string>

#include "app/core/feature.h"
#include "app/stream/relay.h"
#include "app/translate/rules.h"
#include "app/translate/state.h"

namespace vestral_desktop::app {

class TranslateOps : public FeatureOps<TranslateState> {
 public:
  using FeatureOps::FeatureOps;

  void do_translate();
  // The run's output stays; its later events change nothing and no history is written.
  void stop();
  void set_pair(const data::translate_langs::LangPair& pair);
  void swap_langs();
  void choose_lang(bool target_side, const std::optional<std::string>& code);
  // True when the text's language equals the target with detection on, and the target moved.
  bool auto_flip_target(const std::string& text);
  void toggle_picker(bool target_side);
  void open_picker(TranslatePicker which) { edit().picker = which; }
  // The workspace clear: the input, the output and the end figures.
  void clear();

  // The language list the pair is tested against, with its own flag.
  std::optional<translate::MetaSrc> meta_src() const;
  // The model a request goes to: a fine-tuned path, an imported path or the capability model.
  std::string request_model() const;
  std::string capability_model() const;

  // Keeps the pair valid for the current model (every render).
  void frame() override;

  // The steps of a run on the UI thread, each acting only while `gen` is current.
  bool run_current(uint64_t gen) const { return s_.running && s_.gen == gen; }
  // What arrived of the reply; false when the run is no longer current (nothing changed then).
  bool run_events(uint64_t gen, const stream::Events& events);
  // The end step: the end figures of a reply that ended without an error; false when the run was
  // superseded (then nothing changed).
  bool run_end(uint64_t gen);

  // How many notices' 4 s have run out so far (a read-only counter tests wait on).
  uint64_t notice_ends() const { return notice_ends_; }

 private:
  std::string input_text() const;
  void set_notice(std::string text);

  uint64_t notice_ends_ = 0;
};

}  // namespace vestral_desktop::app
