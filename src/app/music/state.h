// The music page: its generation job (an engine-server job), the last result and the version
// being played, the plan that bounds the choices, and the user's length, language and
// instrumental choices. Changed only by MusicOps (and by the generation runner through MusicOps'
// door to the job).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/gen/job.h"
#include "app/music/plan.h"
#include "audio/player.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct MusicState {
  // Nothing loaded yet (or emptied), a plan, or the error text of the last load.
  using Plan = std::variant<std::monostate, music::MusicPlan, std::string>;

  GenJob job;
  // The version last toggled (an index into the result's paths) and its player.
  std::optional<std::pair<size_t, kelvarn_audio::player::Player>> player;
  std::optional<Done> result;
  std::optional<i18n::Message> play_error;  // worded when shown, in the language of that moment
  Plan plan;
  std::optional<uint32_t> seconds;       // none: automatic
  uint64_t plan_seq = 0;                 // every plan load start raises it; only the newest applies
  std::optional<uint64_t> plan_loading;  // the number of the load still in flight
  bool plan_stale = false;
  bool instrumental = false;
  std::optional<music::MusicLang> lang;  // none: no explicit choice
};

}  // namespace vestral_desktop::app
