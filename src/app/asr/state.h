// The speech-recognition page's single-file run: the transcript as it arrives (timed paragraphs,
// words, speakers), the marks and notes of the run, its generation, and the engine scheduler
// snapshot its poll keeps for the speech and OCR pages. Changed only by AsrOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/capability/rules.h"
#include "serve/asr_calls.h"
#include "texts/message.h"
#include "texts/timings.h"

namespace vestral_desktop::app {

struct AsrState {
  bool busy = false;     // running the pass (from the file's choice)
  bool picking = false;  // a run's file dialog is open: a second start and a batch wait for it
  uint64_t gen = 0;      // +1 per begun run, per stop and per clear
  std::string file;      // display name of the current or last file
  std::vector<std::pair<float, std::string>> paragraphs;  // segment start (s), text or error line
  std::vector<subtitle::WordTs> words;                    // times from the start of the file
  std::vector<subtitle::SpeakerSeg> speakers;
  // Which paragraphs stand for a failed segment: speaker blocks replace the pieces, not these.
  std::vector<size_t> failed_paragraphs;
  std::vector<float> repeat_trimmed_at;
  std::vector<float> output_limit_at;
  std::optional<timings::Timings> timings;
  std::optional<i18n::Message> error;
  std::optional<i18n::Message> diar_error;
  // A subtitle file that could not be written, with the system's reason.
  std::optional<i18n::Message> export_error;
  uint64_t done = 0;  // segments whose request finished
  bool diarizing = false;
  bool hotwords_ignored = false;

  bool sched_polling = false;
  std::optional<capability::SchedSnapshot> sched_snapshot;
};

}  // namespace vestral_desktop::app
