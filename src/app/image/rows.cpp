// What the image feature adds to the shell's tables: the prompt, what entering the page reads, the
// generation jobs followed again at start, the tab's busy dot, its clear and its examples.
#include "app/core/desktop.h"
#include "app/examples/examples.h"
#include "app/gen/remote_job.h"
#include "app/gen/runner.h"
#include "app/gen_defaults/ops.h"
#include "app/image/ops.h"

namespace vestral_desktop::app {

namespace {

constexpr std::string_view IMAGE_ZH[] = {
    "一家街角咖啡店的木质招牌，上面写着「晨光咖啡」四个大字，暖色调照片",
    "雨后的江南小巷，青石板路反着光，远处有一把红色油纸伞",
    "一只橘猫趴在洒满阳光的窗台上打盹，胶片质感",
    "雪山脚下的小木屋，烟囱冒着炊烟，夜空里满是星星",
    "水彩风格的一篮新鲜草莓，白色背景",
    "未来城市的空中花园，高楼之间架着绿色的步行桥",
    "一本摊开的旧书，书页上放着一副圆框眼镜和一杯热茶",
    "秋天的银杏大道，金黄的落叶铺满地面，一位老人在散步",
    "海边灯塔在黄昏中亮起灯光，海浪拍打礁石",
    "扁平插画风格的城市天际线，蓝色和橙色配色",
    "一碗热气腾腾的牛肉面，上面撒着葱花，俯拍",
};
constexpr std::string_view IMAGE_EN[] = {
    "A red bicycle leaning against a stone wall in a quiet old town street, morning sun",
    "A cozy reading nook by a rainy window, warm lamp light, watercolor style",
    "A golden retriever puppy running through a field of sunflowers",
    "A lighthouse on a rocky cliff at dusk, waves crashing below",
    "A bowl of fresh ramen with a soft-boiled egg, top-down photo",
    "A tiny cabin in a snowy forest under the northern lights",
    "A flat illustration of a city skyline in blue and orange",
    "An old wooden desk with a typewriter and a cup of coffee, film grain",
    "A hot air balloon floating over green hills at sunrise",
};

}  // namespace

FeatureRows ImageOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-image-prompt", 2, 6, false, {}, Placeholder::of_example(examples::IMAGE)},
  };
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Image,
       [](Desktop& d, bool changed) {
         if (changed) d.get<GenDefaultsOps>().reload();
       }},
  };
  // The generation jobs the engine still runs from an earlier session are followed again.
  static constexpr StartupRow STARTUP[] = {
      {"reattach_gen_jobs", [](Desktop& d) { gen_remote::reattach_gen_jobs(d); }},
  };
  static constexpr BusyRow BUSY[] = {
      {"image", [](const Desktop& d) { return gen_job::job_running(d, GenKind::Image); }},
  };
  // A running image or SVG job is stopped by the clear.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::image, ClearPlace::Frame,
       [](Desktop& d) { d.get<ImageOps>().clear(); }, [](const Desktop&) { return false; }},
  };
  static constexpr ExampleRow EXAMPLES[] = {
      {examples::IMAGE, IMAGE_ZH, IMAGE_EN, "input-image-prompt",
       [](const Desktop& d) { return d.get<ImageOps>().state().job.running; }},
  };
  return {.inputs = INPUTS,
          .page_entries = ENTRIES,
          .startup = STARTUP,
          .busy = BUSY,
          .clears = CLEARS,
          .examples = EXAMPLES};
}

}  // namespace vestral_desktop::app
