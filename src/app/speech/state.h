// The speech workspaces as far as the shell knows them: whether the speech-synthesis language
// picker is open. Changed only by SpeechOps.
#pragma once

namespace vestral_desktop::app {

struct SpeechState {
  bool tts_lang_picker_open = false;
};

}  // namespace vestral_desktop::app
