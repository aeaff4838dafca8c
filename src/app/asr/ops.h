// The speech-recognition page: the single-file run (gate, options, aligner fetch, file choice,
// segment after segment, speakers, history), its stop and clear, the notes' dismissals, the
// subtitle export and the engine scheduler poll. The only writer of AsrState.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/asr/rules.h"
#include "app/asr/state.h"
#include "app/core/feature.h"
#include "app/core/feature_rows.h"

namespace vestral_desktop::app {

namespace asr {
struct Run;
}

class AsrOps : public FeatureOps<AsrState> {
 public:
  // What the feature adds to the shell's tables (rows.cpp).
  static FeatureRows rows();
  using FeatureOps::FeatureOps;
  ~AsrOps() override;

  // Starts a run; without a path the file dialog asks for one, and the run starts once a file is
  // chosen. Ignored while busy, while that dialog is open or while a batch job runs.
  void transcribe_file(const std::optional<std::filesystem::path>& path = std::nullopt);
  // The run's later results are dropped; what is shown stays.
  void stop();
  // The workspace clear: a new generation, no file and no results.
  void clear();
  void clear_results();

  void dismiss_error();
  void dismiss_diar_error();
  void dismiss_output_limit();
  void dismiss_hotwords();
  void dismiss_repeat_trimmed();
  void dismiss_export_error();

  // Save dialog in the export folder with the suggested name, then SRT or WebVTT with the
  // speakers known when the dialog closed; the written file is revealed, a failed write shown.
  void export_subtitle();
  // The write step once a path is chosen (tests call it directly).
  void write_subtitle(std::vector<subtitle::WordTs> cues, const std::filesystem::path& chosen);

  // A run is under way or its file dialog is open: a batch does not start meanwhile.
  bool holds_batch() const { return s_.busy || s_.picking; }

  // The model the page's requests go to.
  std::string capability_model() const;

  // Polls the engine scheduler while this page (or OCR) works; one poll at a time.
  void start_sched_poll();

  // The steps of a run on the UI thread; each acts only while `gen` is current.
  void run_begin(const std::shared_ptr<asr::Run>& run, const std::string& name);
  void run_open_failed(uint64_t gen, const std::string& error);
  void run_segment(uint64_t gen, uint64_t finished, uint64_t index, float start_s,
                   const serve::transcribe::Outcome& outcome, asr::Run& run);
  void run_pass_end(const std::shared_ptr<asr::Run>& run, const std::optional<std::string>& error);

  using Diarized = std::variant<std::vector<subtitle::SpeakerSeg>, i18n::Message>;
  void run_diarized(uint64_t gen, Diarized result);

  void frame() override;

  // Test hook: the scheduler poll's answer as applied on the UI thread.
  void sched_answer(std::optional<capability::SchedSnapshot> snapshot);

  // Read-only counters tests wait on: the pauses the current run has made so far for the OCR
  // run, and the scheduler poll's pauses under way (a query follows each).
  uint64_t ocr_waits() const;
  uint32_t sched_pauses() const { return sched_pauses_; }

 private:
  // Makes the cues, the file's text and the file off the UI thread: a long transcript's subtitles
  // take a while to build, and the page stays responsive meanwhile.
  void write_subtitle_of(std::function<std::vector<subtitle::WordTs>()> cues,
                         const std::filesystem::path& chosen);
  void diarize(const std::shared_ptr<asr::Run>& run);
  void record_history(const std::shared_ptr<asr::Run>& run, std::string text);
  void start_run(const std::shared_ptr<asr::Run>& run);
  void abandon_run();

  std::shared_ptr<asr::Run> run_;
  uint32_t sched_pauses_ = 0;
};

}  // namespace vestral_desktop::app
