// The generation defaults: the image size stored for the image model, the life-science parameter
// values waiting to reach their boxes, and the media workspace's tab. Changed only by
// GenDefaultsOps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/background.h"
#include "nav/page.h"

namespace vestral_desktop::app {

struct GenDefaultsState {
  std::optional<std::pair<uint32_t, uint32_t>> image_size;
  Generation reload_gen;
  nav::MediaTab media_tab = nav::MediaTab::Image;
  std::optional<std::vector<std::pair<std::string, std::string>>> dna_pending;
  std::array<std::optional<std::string>, 3> dna_applied;
};

}  // namespace vestral_desktop::app
