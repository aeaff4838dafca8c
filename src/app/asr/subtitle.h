// Subtitle files from a finished transcription: the transcript cut into timed cues, written as
// SRT or WebVTT with the speaker of each cue, and the speaker names made safe for each format.
// Pure; only the speaker names read the current language.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serve/asr_calls.h"

namespace subtitle {

// Cues (text in `word`, no surface) matched from `text` against the timed words in order.
std::vector<WordTs> group_sentences(std::span<const WordTs> words, std::string_view text);

std::string to_srt(std::span<const WordTs> cues, std::span<const SpeakerSeg> speakers);
std::string to_vtt(std::span<const WordTs> cues, std::span<const SpeakerSeg> speakers);

// "Speaker 1" for SPEAKER_00, the id itself when it ends in no usable number, "Speaker" for none.
std::string speaker_label(std::string_view id);
std::vector<std::string> display_names(std::span<const SpeakerSeg> speakers);
std::string srt_safe_name(std::string_view label);
std::string vtt_safe_name(std::string_view label);

// "hh:mm:ss<sep>mmm", hours not wrapped.
std::string stamp(float seconds, char separator);

}  // namespace subtitle
