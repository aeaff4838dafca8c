// What the music feature adds to the shell's tables: the prompt and the lyrics, the tab's busy
// dot, its clear and its example groups.
#include "app/core/desktop.h"
#include "app/examples/examples.h"
#include "app/gen/runner.h"
#include "app/music/ops.h"

namespace vestral_desktop::app {

namespace {

// Music groups: style prompt; lyrics ("[verse]", three lines, "[chorus]", two lines).
constexpr std::string_view MUSIC_ZH[][2] = {
    {"轻快的流行，吉他，鼓，女声，温暖",
     "[verse]\n清晨的风吹过街角\n咖啡的香味刚刚好\n我把昨天轻轻放下\n[chorus]\n"
     "阳光落在你的肩上\n今天也要好好生长"},
    {"民谣，木吉他，口琴，男声，安静",
     "[verse]\n老家的院子有棵树\n夏天的蝉声停不住\n妈妈在灶台边忙碌\n[chorus]\n"
     "走了很远的路\n还记得回家的路"},
};
constexpr std::string_view MUSIC_EN[][2] = {
    {"upbeat pop, piano, drums, male vocals, bright",
     "[verse]\nWoke up early, sun is on the floor\nCoffee's brewing, someone's at the door\n"
     "Every little thing feels new today\n[chorus]\nLet it shine, let it shine\n"
     "Everything is gonna be fine"},
    {"acoustic folk, guitar, harmonica, female vocals, warm",
     "[verse]\nDown the river where the willows grow\nAn old wooden boat is rocking slow\n"
     "I can hear the evening calling home\n[chorus]\nCarry me back, carry me back\n"
     "Down the old dirt track"},
    {"lo-fi hip hop, mellow keys, vinyl crackle, chill",
     "[verse]\nRain on the window, lights down low\nPages turning, taking it slow\n"
     "Nothing to chase and nowhere to go\n[chorus]\nJust breathe in, just breathe out\n"
     "That's what tonight is all about"},
    {"energetic rock, electric guitar, bass, drums, male vocals",
     "[verse]\nEngines roaring on the open road\nLeaving behind every heavy load\n"
     "Highway signs are flashing by\n[chorus]\nWe're running wild, we're running free\n"
     "Nothing's gonna stop you and me"},
    {"dreamy synthpop, soft pads, female vocals, nostalgic",
     "[verse]\nNeon glowing on a summer night\nCity humming in the fading light\n"
     "Your hand in mine and the stars in sight\n[chorus]\nStay with me till the morning comes\n"
     "Dancing slow to the distant drums"},
};
constexpr auto MUSIC_ZH_GROUPS = examples::groups_of(MUSIC_ZH);
constexpr auto MUSIC_EN_GROUPS = examples::groups_of(MUSIC_EN);
constexpr std::string_view MUSIC_INPUTS[] = {"input-music-prompt", "input-music-lyrics"};

}  // namespace

FeatureRows MusicOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-music-prompt", 2, 4, false, {}, Placeholder::of_group(0)},
      {"input-music-lyrics", 4, 12, false, {}, Placeholder::of_key("app.placeholder.music_lyrics")},
  };
  static constexpr BusyRow BUSY[] = {
      {"music", [](const Desktop& d) { return gen_job::job_running(d, GenKind::Music); }},
  };
  // A running music job is stopped by the clear; the engine job is cancelled behind.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::music, ClearPlace::Frame,
       [](Desktop& d) { d.get<MusicOps>().clear(); }, [](const Desktop&) { return false; }},
  };
  // The example button waits for a running job; a group written keeps the page's plan current.
  static constexpr ExampleGroupRow GROUPS[] = {
      {examples::MUSIC, MUSIC_ZH_GROUPS, MUSIC_EN_GROUPS, MUSIC_INPUTS,
       [](const Desktop& d) { return d.get<MusicOps>().state().job.running; },
       [](Desktop& d) { d.get<MusicOps>().example_filled(); }},
  };
  return {.inputs = INPUTS, .busy = BUSY, .clears = CLEARS, .example_groups = GROUPS};
}

}  // namespace vestral_desktop::app
