#include "app/ocr/ops.h"

#include <QPointer>
#include <QTimer>

#include "app/asr/ops.h"
#include "app/convo/history.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/ocr/rules.h"
#include "app/selection/ops.h"
#include "support/text.h"

namespace vestral_desktop::app {

using data::domain::Domain;

namespace ocr {

// One run, owned by its steps: the files in pick order, the model and the run's generation.
struct Run {
  std::vector<std::pair<file_pick::Entry, std::filesystem::path>> files;
  std::string model;
  uint64_t gen = 0;
};

}  // namespace ocr

namespace {
constexpr int TICK_MS = 1000;
}

void OcrOps::pick_and_ocr() {
  if (s_.busy || picking_) return;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::ocr)) return;
  // The page turns busy once there are images: while the dialog is open it still shows what it
  // showed, and a cancelled dialog leaves it so.
  picking_ = true;
  QPointer<Desktop> weak(&d_);
  file_pick::pick_files(&d_, "app.dialog.ocr_images", [weak](file_pick::Paths paths) {
    if (weak.isNull()) return;
    OcrOps& ops = weak->get<OcrOps>();
    ops.picking_ = false;
    ops.ocr_paths(std::move(paths));
  });
}

void OcrOps::ocr_paths(std::vector<std::filesystem::path> paths) {
  if (paths.empty() || !begin()) return;
  chosen(s_.gen, std::move(paths));
}

bool OcrOps::begin() {
  if (s_.busy) return false;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::ocr)) return false;
  OcrState& s = edit();
  s.busy = true;
  d_.get<AsrOps>().start_sched_poll();
  s.started.reset();
  s.progress.reset();
  const uint64_t gen = ++s.gen;
  spawn_ticker(gen);
  return true;
}

void OcrOps::chosen(uint64_t gen, std::vector<std::filesystem::path> paths) {
  if (s_.gen != gen || paths.empty()) return;
  auto run = std::make_shared<ocr::Run>();
  run->gen = gen;
  const auto p = d_.get<SelectionOps>().picture();
  run->model = data::domain::domain_model(Domain::ocr, *p.defaults, p.catalog);
  for (auto& path : paths) run->files.emplace_back(file_pick::file_entry(path), std::move(path));
  const size_t total = run->files.size();

  OcrState& s = edit();
  s.chosen = total == 1 ? i18n::Message::verbatim(run->files[0].first.first)
                        : i18n::Message::trf("cap.ocr.chosen_many", {{"n", std::to_string(total)}});
  ++s.choices;
  s.segments.clear();
  s.markdown.clear();
  s.items.clear();
  s.timings.reset();
  s.incomplete = serve::transcribe::Incomplete::None;
  next_file(run, 0);
}

void OcrOps::next_file(const std::shared_ptr<ocr::Run>& run, size_t k) {
  if (s_.gen != run->gen) return;
  // Files that are no image are settled here in turn, with no request: a choice of thousands of
  // them must not nest a call per file.
  while (k < run->files.size() && !file_pick::is_image_file(run->files[k].second))
    settle(run, k++, i18n::Message::tr("cap.ocr.not_image"));
  if (k >= run->files.size()) return;
  const auto& path = run->files[k].second;
  OcrState& s = edit();
  const uint64_t total = run->files.size();
  if (total >= 2)
    s.progress = std::pair<uint64_t, uint64_t>(k + 1, total);
  else
    s.progress.reset();
  s.started = std::chrono::steady_clock::now();
  const uint64_t gen = run->gen;
  run_in_background(
      &d_,
      [text = file_pick::lossy_text(path), model = run->model] {
        return serve_ocr::ocr(text, model);
      },
      [run, k](Desktop& d, serve_ocr::Outcome out) { d.get<OcrOps>().file_done(run, k, out); },
      [gen](const Desktop& d) { return d.get<OcrOps>().state().gen == gen; });
}

void OcrOps::file_done(const std::shared_ptr<ocr::Run>& run, size_t k,
                       const serve_ocr::Outcome& out) {
  if (s_.gen != run->gen) return;
  auto markdown = settle(run, k, out);
  if (!markdown || dessaro_core::text::trim(*markdown).empty()) {
    next_file(run, k + 1);
    return;
  }
  // The history write finishes before the next image is sent.
  run_in_background(
      &d_,
      [run, k, md = std::move(*markdown)] {
        history::record_media("ocr", "image", "markdown", run->model, run->files[k].second, md);
        return true;
      },
      [run, k](Desktop& d, bool) { d.get<OcrOps>().next_file(run, k + 1); },
      // The text stays on the page and the next image goes; a history write says nothing of
      // its own.
      on_failure(
          [run, k](Desktop& d, const i18n::Message&) { d.get<OcrOps>().next_file(run, k + 1); }));
}

std::optional<std::string> OcrOps::settle(const std::shared_ptr<ocr::Run>& run, size_t k,
                                          const serve_ocr::Outcome& out) {
  const uint64_t total = run->files.size();
  OcrState& s = edit();
  auto markdown = ocr::apply_result(s, total, run->files[k].first.first, out);
  if (k + 1 == total) {
    s.busy = false;
    s.started.reset();
    s.progress.reset();
  }
  return markdown;
}

void OcrOps::stop() {
  OcrState& s = edit();
  ++s.gen;
  s.busy = false;
  s.started.reset();
}

void OcrOps::clear() {
  OcrState& s = edit();
  s.chosen.reset();
  s.segments.clear();
  s.markdown.clear();
  s.timings.reset();
  s.incomplete = serve::transcribe::Incomplete::None;
  s.items.clear();
  s.progress.reset();
  s.started.reset();
}

void OcrOps::spawn_ticker(uint64_t gen) {
  QPointer<Desktop> weak(&d_);
  QTimer::singleShot(TICK_MS, &d_, [weak, gen] {
    if (weak.isNull()) return;
    OcrOps& ops = weak->get<OcrOps>();
    if (ops.s_.gen != gen || !ops.s_.busy) return;
    ++ops.edit().ticks;
    ops.spawn_ticker(gen);
  });
}

}  // namespace vestral_desktop::app
