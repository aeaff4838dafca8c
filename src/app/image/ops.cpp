/*
 * Checks the image page's input, starts its runs and stores what they produce. Prompt runs and
 * image-to-SVG runs share one GenJob, so only one of them can be active, and most input changes
 * are ignored meanwhile. A start validates first, then clears the old result, begins the job and
 * hands its counter and child slot to the runner, whose callback later writes the result. File
 * dialogs answer later, so their answers go through the apply methods, which check the state
 * again.
 */
#include "app/image/ops.h"

#include <QPointer>
#include <QString>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/examples/ops.h"
#include "app/gen/runner.h"
#include "app/gen_defaults/ops.h"
#include "app/selection/ops.h"
#include "serve/argv.h"
#include "serve/gen_jobs.h"
#include "serve/jobs.h"
#include "serve/notice.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

using data::domain::Domain;

namespace {

constexpr std::string_view PROMPT_INPUT = "input-image-prompt";

}  // namespace

// Worked out afresh on each call from the current selection; a run that needs one id throughout
// must keep its own copy, as start_svg does.
std::string ImageOps::image_model() const {
  const auto p = d_.get<SelectionOps>().picture();
  return data::domain::domain_model(Domain::image, *p.defaults, p.catalog);
}

std::optional<Dims> ImageOps::custom() const { return d_.get<GenDefaultsOps>().state().image_size; }

std::optional<uint8_t> ImageOps::lit() const { return image::lit(s_.picked, custom()); }

image::ReferenceSupport ImageOps::image_reference_support() const {
  return image::reference_support(d_.get<CatalogOps>().state().models, image_model());
}

bool ImageOps::image_svg_mode() const {
  const std::string model = image_model();
  return !model.empty() && image::svg_mode_for(d_.get<CatalogOps>().state().models, model);
}

void ImageOps::start_image() {
  if (s_.job.running) return;
  const TextInput* in = d_.input(PROMPT_INPUT);
  const std::string prompt =
      in ? std::string(dessaro_core::text::trim(in->text().toStdString())) : std::string();
  // Also ends here when the input box does not exist or holds only blanks.
  if (prompt.empty()) return;
  // Asked before any state changes, so a refusal leaves the previous result on the page.
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::image)) return;

  std::vector<std::string> args = image::size_args(s_.picked);
  for (auto& a : image::reference_args(image_reference_support(), s_.reference))
    args.push_back(std::move(a));
  // Fixed at the start, because a reload of the defaults during the run can change custom() and
  // the result would then carry the wrong size.
  const Dims dims = image::run_dims(s_.picked, custom());

  ImageState& s = edit();
  s.done.reset();
  s.last_svg = false;
  // From here the counter ties the runner's callbacks to this run; a later begin makes them stale.
  const uint64_t counter = s.job.begin();
  gen_job::run(
      d_, GenKind::Image, counter, s.job.child,
      [args = std::move(args), prompt](uint64_t seq) {
        return serve::jobs_gen::gen_spawn("image", args, prompt, seq, notice::cli_args());
      },
      [dims](Desktop& d, const Done& done) {
        ImageState& st = d.get<ImageOps>().edit();
        st.done = done;
        st.done_dims = dims;
      });
}

void ImageOps::cancel_image() {
  if (!s_.job.running) return;
  ImageState& s = edit();
  // What stop hands out must reach reap, which ends the child and removes the round's files.
  GenLeftovers left = s.job.stop();
  s.job.outcome = outcome::Stopped{};
  gen_job::reap(std::move(left));
}

void ImageOps::fill_image_example() { d_.get<ExamplesOps>().fill(examples::IMAGE); }

void ImageOps::pick_path(const char* title, void (ImageOps::*apply)(const std::filesystem::path&)) {
  // The dialog can outlive the Desktop. The weak pointer turns null then, and ImageOps is looked
  // up again through it instead of being captured.
  QPointer<Desktop> weak(&d_);
  file_pick::pick_one_path(&d_, title, [weak, apply](std::optional<std::filesystem::path> path) {
    if (weak.isNull() || !path) return;
    (weak->get<ImageOps>().*apply)(*path);
  });
}

void ImageOps::pick_image_reference() {
  if (s_.job.running || image_reference_support() != image::ReferenceSupport::Supported) return;
  pick_path("app.dialog.image_reference", &ImageOps::apply_reference_pick);
}

void ImageOps::apply_reference_pick(const std::filesystem::path& path) {
  // The job may have started, or the model changed, while the dialog was open.
  if (s_.job.running || image_reference_support() != image::ReferenceSupport::Supported) return;
  switch (image::check_image_path(path)) {
    case image::PathCheck::Usable:
      return set_reference(path);
    case image::PathCheck::BadPath:
      edit().reference_err = "cap.image.reference.bad_path";
      return;
    case image::PathCheck::BadFormat:
      edit().reference_err = "cap.image.reference.bad_format";
      return;
  }
}

void ImageOps::set_reference(const std::optional<std::filesystem::path>& path) {
  ImageState& s = edit();
  // An empty path counts as no reference, the same as nullopt.
  s.reference = path && !path->empty() ? path : std::nullopt;
  s.reference_err.reset();
  s.job.outcome.reset();
}

void ImageOps::pick_size(uint8_t chip) {
  // chip is an index into SIZE_CHIPS, so a value equal to its size is already out of range.
  if (s_.job.running || chip >= image::SIZE_CHIPS.size()) return;
  edit().picked = chip;
}

void ImageOps::pick_svg_input() {
  if (s_.job.running) return;
  pick_path("app.dialog.svg_image", &ImageOps::apply_svg_pick);
}

void ImageOps::apply_svg_pick(const std::filesystem::path& path) {
  // A run may have started while the dialog was open.
  if (s_.job.running) return;
  std::error_code ec;
  // With the error_code overload a path that cannot be examined reads as not a file instead of
  // throwing, and shows the same message as a wrong format.
  if (!std::filesystem::is_regular_file(path, ec)) {
    edit().svg_err = "cap.svg.bad_format";
    return;
  }
  switch (image::check_image_path(path)) {
    case image::PathCheck::Usable:
      return set_svg_input(path);
    case image::PathCheck::BadPath:
      edit().svg_err = "cap.image.reference.bad_path";
      return;
    case image::PathCheck::BadFormat:
      edit().svg_err = "cap.svg.bad_format";
      return;
  }
}

void ImageOps::drop_svg_input(std::span<const std::filesystem::path> paths) {
  if (s_.job.running) return;
  auto chosen = image::first_acceptable(paths);
  // The variant holds either the chosen path or the text key of the refusal, so the std::get below
  // is valid once this test fails.
  if (auto* path = std::get_if<std::filesystem::path>(&chosen)) return set_svg_input(*path);
  edit().svg_err = std::get<std::string>(chosen);
}

void ImageOps::set_svg_input(const std::optional<std::filesystem::path>& path) {
  ImageState& s = edit();
  s.svg_input = path && !path->empty() ? path : std::nullopt;
  s.svg_err.reset();
  s.job.outcome.reset();
}

void ImageOps::start_svg() {
  if (s_.job.running) return;
  const std::string model = image_model();
  // The model may have changed since the page was drawn, so the mode is checked again here.
  if (model.empty() || !image::svg_mode_for(d_.get<CatalogOps>().state().models, model)) return;
  if (!s_.svg_input) {
    edit().svg_err = "cap.svg.need_image";
    return;
  }
  const std::filesystem::path input = *s_.svg_input;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::image)) return;

  ImageState& s = edit();
  s.done.reset();
  // Both run kinds use GenKind::Image, so this flag is what tells them apart afterwards.
  s.last_svg = true;
  std::vector<std::string> args = image::svg_args(model, file_pick::lossy_text(input));
  const uint64_t counter = s.job.begin();
  gen_job::run(
      d_, GenKind::Image, counter, s.job.child,
      [args = std::move(args),
       model](uint64_t seq) -> std::expected<serve::jobs::JobWithLog, std::error_code> {
        // Runs in the background before anything is spawned. A refused model id comes back as a
        // start error, which the runner shows as the job's failure.
        if (auto refused = serve::engine::refused_value_code({model}))
          return std::unexpected(*refused);
        return serve::jobs_gen::gen_spawn("image", args, std::nullopt, seq, notice::cli_args());
      },
      [](Desktop& d, const Done& done) {
        // The size is measured on the PNG when the run produced one, otherwise on the result file
        // itself. If it cannot be read, 1024 by 1024 stands in.
        const std::filesystem::path picture = done.png ? *done.png : done.path;
        ImageState& st = d.get<ImageOps>().edit();
        st.done_dims = image::png_dims(picture).value_or(Dims{1024, 1024});
        st.done = done;
      });
}

void ImageOps::clear() {
  ImageState& s = edit();
  // There is no running check: a clear also stops an active job, and its leftovers are reaped once
  // the page's fields are empty.
  GenLeftovers left = s.job.clear();
  s.done.reset();
  s.reference.reset();
  s.reference_err.reset();
  s.svg_input.reset();
  s.svg_err.reset();
  if (TextInput* in = d_.input(PROMPT_INPUT)) in->set_text({});
  gen_job::reap(std::move(left));
}

// Works on s_ directly, since edit() would mark a change for a page that is going away.
void ImageOps::end_run() {
  // The client is going: the child is ended here and now, not in a background task that might
  // not get to run.
  GenLeftovers left = s_.job.stop();
  // 25 polls of 20 ms hold up the shutdown for about half a second before the child is killed,
  // against ten seconds by default.
  if (left.child) gen_job::terminate(std::move(*left.child), std::chrono::milliseconds(20), 25);
  if (left.round_path) serve::jobs_gen::remove_round_files(*left.round_path);
}

}  // namespace vestral_desktop::app
