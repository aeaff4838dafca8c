// The speech workspaces: the speech-synthesis language picker.
#pragma once

#include "app/core/feature.h"
#include "app/speech/state.h"

namespace vestral_desktop::app {

class SpeechOps : public FeatureOps<SpeechState> {
 public:
  using FeatureOps::FeatureOps;
  void set_tts_lang_picker(bool open) { edit().tts_lang_picker_open = open; }
};

}  // namespace vestral_desktop::app
