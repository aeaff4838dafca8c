// The music and video plans: the two outputs of "--plan" (standard output before the first NUL,
// standard error after it), through to the length buttons the music page offers.
#include "app/music/plan.h"
#include "app/video/rules.h"
#include "fuzz.h"

FUZZ_TARGET(media_plan) {
  namespace music = vestral_desktop::app::music;
  const auto [out, err] = fuzz::split_nul(bytes);
  if (const auto plan = music::parse_plan(out, err)) {
    const auto choices = music::length_choices(*plan);
    fuzz::expect(!choices.empty(), "the music page always offers a length");
    for (size_t i = 1; i < choices.size(); ++i)
      fuzz::expect(choices[i - 1] < choices[i], "the lengths ascend without repeats");
  }
  (void)vestral_desktop::app::video::parse_plan(out, err);
}
