// The image page: image runs from a prompt (size chip, reference image), image-to-SVG runs from a
// picked or dropped picture when the image model is an image-to-SVG model, their stop, the example
// prompt, the workspace clear and the tear-down. Runs go through the generation runner
// (runner.h). The only writer of ImageState.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/core/feature.h"
#include "app/image/rules.h"
#include "app/image/state.h"

namespace vestral_desktop::app {

class ImageOps : public FeatureOps<ImageState> {
 public:
  using FeatureOps::FeatureOps;

  // Starts an image run from the prompt input; ignored while running or with an empty prompt.
  void start_image();
  // Stops the running job (image or SVG): it reads as stopped at once; clean-up runs behind.
  void cancel_image();
  void fill_image_example();

  image::ReferenceSupport image_reference_support() const;
  void pick_image_reference();
  // The reference rule of a picked path (the file dialog's answer).
  void apply_reference_pick(const std::filesystem::path& path);
  // Sets or (with nothing) removes the reference; its error and the job's outcome go.
  void set_reference(const std::optional<std::filesystem::path>& path);
  void pick_size(uint8_t chip);

  // Whether the page shows the image-to-SVG converter.
  bool image_svg_mode() const;
  void pick_svg_input();
  // The SVG input rule of a picked path; ignored while running.
  void apply_svg_pick(const std::filesystem::path& path);
  // Dropped files: the first usable picture becomes the input, else the refusal shows.
  void drop_svg_input(std::span<const std::filesystem::path> paths);
  void set_svg_input(const std::optional<std::filesystem::path>& path);
  void start_svg();

  // The workspace clear: the job, the result, the reference and SVG input and the prompt.
  void clear();
  void end_run() override;

  // The image model's stored size (the generation defaults' reload keeps it).
  std::optional<Dims> custom() const;
  std::optional<uint8_t> lit() const;
  // The image capability's model id; empty when none.
  std::string image_model() const;

  // The generation runner's door to the page's job; marks the change like any edit.
  GenJob& job_for_runner() { return edit().job; }

 private:
  void pick_path(const char* title, void (ImageOps::*apply)(const std::filesystem::path&));
};

}  // namespace vestral_desktop::app
