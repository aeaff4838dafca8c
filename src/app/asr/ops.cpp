/*
 * Takes one audio file through recognition and turns the answers into page state. transcribe_file
 * fills a Run, run_begin makes it current under a new generation, and the pool task of start_run
 * posts each segment's outcome to run_segment and the end to run_pass_end, which may start the
 * speaker pass and the history write. Only handlers on the UI thread change the state; the task
 * shares the Run with them and signals pass through its atomics. A handler drops results whose
 * generation is no longer `s.gen`, so stopping means raising that number and abandoning the run.
 * The scheduler poll is a separate loop that lasts while this page or OCR is busy.
 */
#include "app/asr/ops.h"

#include <spdlog/spdlog.h>

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/asr_batch/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/history.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/core/file_save.h"
#include "app/core/ui_post.h"
#include "app/downloads/ops.h"
#include "app/ocr/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "audio/decode.h"
#include "audio/split.h"
#include "common/log.h"
#include "common/os.h"
#include "serve/runners.h"
#include "support/text.h"
#include "texts/warning.h"

namespace vestral_desktop::app {

using data::domain::Domain;
namespace tr = serve::transcribe;

namespace asr {

// One run, owned by its task; the UI sets `abandoned` when the run stops being current so the
// task starts no further segment.
struct Run {
  std::string model;
  std::filesystem::path path;
  std::string path_text;
  RunOptions opts;
  // Set in run_begin before the task starts, so the task may read it without a lock.
  uint64_t gen = 0;
  // Appended in run_segment and merged in run_pass_end, both on the UI thread; the task leaves it
  // alone.
  std::vector<timings::Timings> timings;
  std::atomic<bool> abandoned{false};
  // The OCR page's run, as the UI last saw it: the next segment waits for it.
  std::atomic<bool> ocr_busy{false};
  // Pauses the run made for the OCR run so far.
  std::atomic<uint64_t> ocr_waits{0};
};

}  // namespace asr

namespace {

// Counted from the arrival of one answer to the next query, so the real interval is this plus the
// query's own time.
constexpr int SCHED_PAUSE_MS = 600;
constexpr std::chrono::milliseconds SCHED_LIMIT{5000};

}  // namespace

// The task holds its own reference to the Run, so dropping ours would not end it: the flag does.
AsrOps::~AsrOps() { abandon_run(); }

// Flags the run before letting go of it. A segment already being transcribed still finishes, but
// the lambda it posts sees the flag and drops the outcome. Does nothing without a run.
void AsrOps::abandon_run() {
  if (run_) run_->abandoned = true;
  run_.reset();
}

std::string AsrOps::capability_model() const {
  const auto p = d_.get<SelectionOps>().picture();
  return data::domain::domain_model(Domain::asr, *p.defaults, p.catalog);
}

void AsrOps::transcribe_file(const std::optional<std::filesystem::path>& path) {
  if (s_.busy || s_.picking || d_.get<AsrBatchOps>().holds_single()) return;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::asr)) return;

  // Model and options are settled before the dialog opens, so a setting changed while it is open
  // does not reach this run.
  auto run = std::make_shared<asr::Run>();
  run->model = capability_model();
  const auto& catalog = d_.get<CatalogOps>().state();
  run->opts =
      asr::run_options(catalog.models, d_.get<SettingsOps>().state().record, run->model,
                       [&](const std::string& id) { return catalog.installed_ids.contains(id); });
  // `aligner` is set only when words are wanted and the companion model is not installed. The
  // fetch is requested before the file choice, so it also starts when the dialog is then
  // cancelled.
  if (run->opts.aligner)
    d_.get<DownloadsOps>().download_model_inner(*run->opts.aligner, false, false, std::nullopt);

  // The page turns busy once there is a file: while the dialog is open it still shows what it
  // showed, and a cancelled dialog leaves it so.
  const auto chosen = [run](AsrOps& ops, const file_pick::Entry& entry,
                            std::filesystem::path file) {
    // Tested again because the dialog may have been open for a while since the first gate.
    if (ops.s_.busy || ops.d_.get<AsrBatchOps>().state().running) return;
    // Must be set before the poll starts: sched_answer ends the polling when it finds neither page
    // busy.
    ops.edit().busy = true;
    if (!ops.s_.sched_polling) ops.start_sched_poll();
    run->path = std::move(file);
    run->path_text = entry.second;
    ops.run_begin(run, entry.first);
  };
  if (path) {
    chosen(*this, file_pick::file_entry(*path), *path);
    return;
  }
  // Blocks a second dialog and, through holds_batch, a batch start. The callback clears it for a
  // cancelled dialog too; otherwise each later call would be refused.
  edit().picking = true;
  QPointer<Desktop> weak(&d_);
  file_pick::pick_one_file(&d_, "app.dialog.asr_audio",
                           [weak, chosen](std::optional<file_pick::Entry> entry) {
                             if (weak.isNull()) return;
                             AsrOps& ops = weak->get<AsrOps>();
                             ops.edit().picking = false;
                             if (entry) chosen(ops, *entry, std::filesystem::path(entry->second));
                           });
}

// The old run is abandoned and the generation raised before the new task starts: with `gen` going
// from 4 to 5, a late result marked 4 is ignored. The OCR flag is copied before start_run so that
// the very first segment already waits for a busy OCR run.
void AsrOps::run_begin(const std::shared_ptr<asr::Run>& run, const std::string& name) {
  abandon_run();
  AsrState& s = edit();
  run->gen = ++s.gen;
  s.file = name;
  clear_results();
  edit().busy = true;
  run_ = run;
  run->ocr_busy = d_.get<OcrOps>().state().busy;
  start_run(run);
}

uint64_t AsrOps::ocr_waits() const { return run_ ? run_->ocr_waits.load() : 0; }

void AsrOps::frame() {
  // Every change of the OCR run renders, so the run's copy of its busy flag stays current.
  if (run_) run_->ocr_busy = d_.get<OcrOps>().state().busy;
}

void AsrOps::start_run(const std::shared_ptr<asr::Run>& run) {
  QPointer<Desktop> weak(&d_);
  // Captures the weak pointer and the Run but not `this`, since the desktop may be gone before the
  // task ends.
  work_pool().start([weak, run] {
    const uint32_t target = run->opts.want_words ? asr::SEGMENT_WORDS_S : asr::SEGMENT_S;
    auto splitter = kelvarn_audio::split::Splitter::open(run->path, target, asr::WINDOW_S);
    if (!splitter) {
      post_to_ui(weak, [gen = run->gen, text = splitter.error().display()](Desktop& d) {
        d.get<AsrOps>().run_open_failed(gen, text);
      });
      return;
    }
    // Counts segments attempted, failed ones included, so the progress shown in `done` keeps
    // moving past a failure.
    uint64_t finished = 0;
    // One wait state for the whole run: once ocr_wait_step gives up, the remaining segments start
    // without waiting.
    asr::OcrWait wait;
    while (!run->abandoned.load()) {
      // Sleeps in short steps so that a stop or the end of the OCR run is noticed between them.
      while (!run->abandoned.load() &&
             asr::ocr_wait_step(wait, run->ocr_busy.load(), std::chrono::steady_clock::now())) {
        std::this_thread::sleep_for(asr::OCR_WAIT_STEP);
        ++run->ocr_waits;
      }
      if (run->abandoned.load()) break;
      auto seg = splitter->next_segment();
      // Both the end of the audio and a decode failure end the loop here; `splitter->error()`,
      // posted below, tells them apart.
      if (!seg) break;
      auto outcome = tr::transcribe_pcm(run->model, seg->samples, run->opts.want_words,
                                        run->opts.want_punct, run->opts.context);
      ++finished;
      post_to_ui(weak, [run, finished, index = seg->index, start = seg->start_s,
                        outcome = std::move(outcome)](Desktop& d) {
        // Checked on the UI thread, where the flag is also set, so it cannot change between this
        // test and the call.
        if (run->abandoned.load()) return;
        d.get<AsrOps>().run_segment(run->gen, finished, index, start, outcome, *run);
      });
    }
    // An abandoned run posts no end, because whatever abandoned it has already put the state in
    // order.
    if (run->abandoned.load()) return;
    post_to_ui(weak, [run, error = splitter->error()](Desktop& d) {
      d.get<AsrOps>().run_pass_end(run, error);
    });
  });
}

void AsrOps::run_open_failed(uint64_t gen, const std::string& error) {
  if (s_.gen != gen) return;
  AsrState& s = edit();
  s.busy = false;
  s.error = i18n::Message::verbatim(i18n::warning_line(error));
}

// On a generation mismatch the run is flagged as well, so its task stops before the next segment
// instead of transcribing for nobody. A failed segment does not end the run: it leaves an error
// line in the transcript and the next one follows.
void AsrOps::run_segment(uint64_t gen, uint64_t finished, uint64_t index, float start_s,
                         const tr::Outcome& outcome, asr::Run& run) {
  if (s_.gen != gen) {
    run.abandoned = true;
    return;
  }
  AsrState& s = edit();
  s.done = finished;
  if (const auto* err = std::get_if<i18n::Message>(&outcome)) {
    asr::add_paragraph(s, start_s, asr::segment_error_line(index, err->to_text()));
    // The error line is never blank, so add_paragraph has surely added it and the last index is
    // its own. shown_pieces uses these indexes to keep failures visible among the speaker lines.
    s.failed_paragraphs.push_back(s.paragraphs.size() - 1);
    return;
  }
  const auto& r = std::get<tr::ChunkResult>(outcome);
  run.timings.insert(run.timings.end(), r.timings.begin(), r.timings.end());
  asr::apply_chunk(s, start_s, r);
}

void AsrOps::run_pass_end(const std::shared_ptr<asr::Run>& run,
                          const std::optional<std::string>& error) {
  if (s_.gen != run->gen) return;
  AsrState& s = edit();
  // A decode that broke midway keeps the segments already shown; the speaker pass and history
  // write below still work on them.
  if (error)
    s.error = i18n::Message::verbatim(i18n::warning_line("音频解码中途失败，以上为有效前缀。"));
  s.busy = false;
  s.timings = timings::Timings::merge(run->timings);
  std::string text = asr::run_text(s_);
  if (run->opts.want_diar) diarize(run);
  if (!dessaro_core::text::trim(text).empty()) record_history(run, std::move(text));
}

// The words are serialized here, on the UI thread, because the state may change while the
// background job runs. The job decodes the file again, since the segments' samples were not kept.
// `busy` is already false by now, so a new run may start meanwhile; its new generation makes this
// result stale.
void AsrOps::diarize(const std::shared_ptr<asr::Run>& run) {
  std::string words = asr::words_json(s_.words);
  edit().diarizing = true;
  const uint64_t gen = run->gen;
  run_in_background(
      &d_,
      [run, words = std::move(words)]() -> Diarized {
        auto wav = kelvarn_audio::decode::decode_file_to_wav16k(run->path);
        if (!wav) return i18n::Message::verbatim(wav.error().display());
        return tr::diarize_audio(run->model, *wav, words);
      },
      [gen](Desktop& d, Diarized result) { d.get<AsrOps>().run_diarized(gen, std::move(result)); });
}

void AsrOps::run_diarized(uint64_t gen, Diarized result) {
  // `diarizing` needs no reset here: stop, clear and run_begin each clear it when they raise the
  // generation.
  if (s_.gen != gen) return;
  if (auto* err = std::get_if<i18n::Message>(&result)) {
    AsrState& s = edit();
    s.diarizing = false;
    s.diar_error = std::move(*err);
    return;
  }
  auto& speakers = std::get<std::vector<subtitle::SpeakerSeg>>(result);
  // Speaker names lay the transcript out again: the window keeps the reader's share of the page.
  if (!speakers.empty() && nav::fold(d_.page()) == nav::Page::Asr) d_.keep_reading_place();
  AsrState& s = edit();
  s.diarizing = false;
  s.speakers = std::move(speakers);
}

void AsrOps::record_history(const std::shared_ptr<asr::Run>& run, std::string text) {
  run_in_background(
      &d_,
      [run, text = std::move(text)] {
        history::record_media("asr", "audio", "transcript", run->model, run->path, text);
        return true;
      },
      [](Desktop&, bool) {},
      // The transcript stays on the page; a history write says nothing of its own, failed or not.
      on_failure([](Desktop&, const i18n::Message&) {}));
}

// Raising the generation is what drops a running speaker pass, which does not look at the
// `abandoned` flag; hence `diarizing` is cleared here by hand.
void AsrOps::stop() {
  abandon_run();
  AsrState& s = edit();
  ++s.gen;
  s.busy = false;
  s.diarizing = false;
}

void AsrOps::clear() {
  abandon_run();
  AsrState& s = edit();
  ++s.gen;
  s.file.clear();
  clear_results();
}

// Leaves `file`, `busy` and `gen` alone, which lets run_begin call it after setting the file name.
// `failed_paragraphs` holds indexes into `paragraphs`, so the two must be emptied together.
void AsrOps::clear_results() {
  AsrState& s = edit();
  s.paragraphs.clear();
  s.words.clear();
  s.speakers.clear();
  s.failed_paragraphs.clear();
  s.diarizing = false;
  s.hotwords_ignored = false;
  s.diar_error.reset();
  s.error.reset();
  s.export_error.reset();
  s.repeat_trimmed_at.clear();
  s.output_limit_at.clear();
  s.done = 0;
  s.timings.reset();
}

void AsrOps::dismiss_error() { edit().error.reset(); }
void AsrOps::dismiss_diar_error() { edit().diar_error.reset(); }
// One dismissal covers two notes: the hotwords note goes along with the output-limit one.
void AsrOps::dismiss_output_limit() {
  AsrState& s = edit();
  s.output_limit_at.clear();
  s.hotwords_ignored = false;
}
void AsrOps::dismiss_hotwords() { edit().hotwords_ignored = false; }
void AsrOps::dismiss_repeat_trimmed() { edit().repeat_trimmed_at.clear(); }
void AsrOps::dismiss_export_error() { edit().export_error.reset(); }

void AsrOps::export_subtitle() {
  if (s_.words.empty()) return;
  // The transcript as it stands now; its cues are made once a path is chosen, off the UI thread.
  auto source = std::make_shared<const asr::SubtitleSource>(asr::subtitle_source(s_));
  const std::string name = asr::suggested_subtitle_name(s_.file);
  file_save::ask_in_export_dir(
      &d_, {"app.dialog.export_subtitles", name, QStringLiteral("asr-export-dialog"), {}},
      [source = std::move(source)](Desktop& d, std::filesystem::path chosen) {
        // The cue maker holds the shared source, so copying the std::function copies a pointer and
        // not the transcript.
        d.get<AsrOps>().write_subtitle_of([source] { return asr::export_cues(*source); }, chosen);
      });
}

void AsrOps::write_subtitle(std::vector<subtitle::WordTs> cues,
                            const std::filesystem::path& chosen) {
  write_subtitle_of([cues = std::move(cues)] { return cues; }, chosen);
}

void AsrOps::write_subtitle_of(std::function<std::vector<subtitle::WordTs>()> cues,
                               const std::filesystem::path& chosen) {
  const auto target = asr::subtitle_target(chosen);
  // The speakers known when the dialog closed.
  run_in_background(
      &d_,
      [target, cues = std::move(cues), speakers = s_.speakers] {
        // `cues()` is called here, inside the background job, so the grouping work stays off the
        // UI thread too.
        return asr::write_replacing(target, asr::subtitle_text(target, cues(), speakers));
      },
      [target](Desktop& d, std::optional<std::string> failure) {
        if (!failure) {
          // The folder holding the file opens in the file manager, wherever the user put it.
          (void)os::reveal_path(file_pick::lossy_text(target));
          return;
        }
        kelvarn_common::log::logger("vestral_desktop::asr")
            ->warn("subtitle write failed: {}", *failure);
        d.get<AsrOps>().edit().export_error = i18n::Message::verbatim(*failure);
      });
}

void AsrOps::start_sched_poll() {
  // The flag stays set through the query and the pause after it, which keeps a second loop from
  // starting.
  if (s_.sched_polling) return;
  edit().sched_polling = true;
  run_in_background(
      &d_,
      [] {
        return asr::parse_sched(
            serve::engine::engine_cmd_capture_within({"serve", "sched", "--json"}, SCHED_LIMIT));
      },
      [](Desktop& d, std::optional<capability::SchedSnapshot> snap) {
        d.get<AsrOps>().sched_answer(std::move(snap));
      });
}

// With both pages idle the loop ends and the snapshot goes, so no old queue state stays on show.
// While one is busy, an empty answer replaces the last snapshot and polling goes on.
void AsrOps::sched_answer(std::optional<capability::SchedSnapshot> snapshot) {
  // The OCR page's run keeps the poll going too.
  const bool busy = s_.busy || d_.get<OcrOps>().state().busy;
  AsrState& s = edit();
  if (!busy) {
    s.sched_polling = false;
    s.sched_snapshot.reset();
    return;
  }
  s.sched_snapshot = std::move(snapshot);
  QPointer<Desktop> weak(&d_);
  ++sched_pauses_;
  QTimer::singleShot(SCHED_PAUSE_MS, &d_, [weak] {
    if (weak.isNull()) return;
    AsrOps& ops = weak->get<AsrOps>();
    --ops.sched_pauses_;
    // Cleared just before the restart, because start_sched_poll returns at once while it is set.
    ops.edit().sched_polling = false;
    ops.start_sched_poll();
  });
}

}  // namespace vestral_desktop::app
