// What the video feature adds to the shell's tables: the prompt, the tab's busy dot, its clear and
// its examples.
#include "app/core/desktop.h"
#include "app/examples/examples.h"
#include "app/gen/runner.h"
#include "app/video/ops.h"

namespace vestral_desktop::app {

namespace {

constexpr std::string_view VIDEO_ZH[] = {
    "清晨的海边，一只白鹭掠过水面，浪声轻轻",       "城市夜景延时摄影，车流像光带一样穿过街道",
    "一片麦田在微风中起伏，远处的风车慢慢转动",     "一杯咖啡里倒入牛奶，奶泡缓缓散开，特写慢镜头",
    "山间小溪流过长满青苔的石头，阳光透过树叶洒下",
};
constexpr std::string_view VIDEO_EN[] = {
    "A small sailboat gliding across a calm lake at sunrise, gentle ripples on the water, birds "
    "flying over distant hills, soft ambient sound of wind and water",
    "Time-lapse of a city street at night, car lights streaking past tall buildings, light rain on "
    "the pavement",
};

}  // namespace

FeatureRows VideoOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-video-prompt", 2, 6, false, {}, Placeholder::of_example(examples::VIDEO)},
  };
  static constexpr BusyRow BUSY[] = {
      {"video", [](const Desktop& d) { return gen_job::job_running(d, GenKind::Video); }},
  };
  // A running video job is stopped by the clear and its engine job cancelled.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::video, ClearPlace::Frame,
       [](Desktop& d) { d.get<VideoOps>().clear(); }, [](const Desktop&) { return false; }},
  };
  static constexpr ExampleRow EXAMPLES[] = {
      {examples::VIDEO, VIDEO_ZH, VIDEO_EN, "input-video-prompt",
       [](const Desktop& d) { return d.get<VideoOps>().state().job.running; }},
  };
  return {.inputs = INPUTS, .busy = BUSY, .clears = CLEARS, .examples = EXAMPLES};
}

}  // namespace vestral_desktop::app
