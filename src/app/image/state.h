// The image page: its generation job (image and image-to-SVG runs share it), the last result, the
// reference image, the SVG input, the picked size chip and which kind of run came last. Changed
// only by ImageOps (and by the generation runner through ImageOps' door to the job).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/gen/job.h"

namespace vestral_desktop::app {

using Dims = std::pair<uint32_t, uint32_t>;  // width, height

struct ImageState {
  GenJob job;
  std::optional<Done> done;  // the last success of the page (image or SVG)
  Dims done_dims{0, 0};      // the size of the run that produced `done`
  std::optional<std::filesystem::path> reference;
  std::optional<std::string> reference_err;  // text key of the last refused pick
  std::optional<std::filesystem::path> svg_input;
  std::optional<std::string> svg_err;  // text key of the last refused input, or a missing one
  std::optional<uint8_t> picked;       // the size chip clicked, 0 to 2; never cleared
  bool last_svg = false;               // the last run started was an image-to-SVG run
};

}  // namespace vestral_desktop::app
