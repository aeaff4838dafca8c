// What the tts feature adds to the shell's tables: the text to speak, the tab's busy dot, its clear
// and its examples.
#include "app/core/desktop.h"
#include "app/examples/examples.h"
#include "app/tts/ops.h"

namespace vestral_desktop::app {

namespace {

constexpr std::string_view TTS_ZH[] = {
    "春天的早晨，阳光透过窗帘洒进房间，楼下传来几声鸟叫。",
    "各位旅客，开往北京的列车即将进站，请在黄线以外排队等候。",
    "欢迎收听今天的节目，我们聊一聊如何养成早睡的习惯。",
    "很久很久以前，在一座大山里，住着一位会讲故事的老人。",
    "今天的天气晴转多云，最高气温二十六度，适合出门散步。",
    "感谢您的来电，我们会在二十四小时内给您回复。",
    "生活不是等待风暴过去，而是学会在雨中跳舞。",
    "下一站是人民广场，请从左侧车门下车。",
    "晚安，愿你今晚有个好梦。",
    "这道菜的关键，是要先把锅烧热，再倒油。",
};
constexpr std::string_view TTS_EN[] = {
    "On a spring morning, sunlight spills through the curtains and birds sing outside.",
    "Attention passengers: the train to Boston is now arriving on platform two.",
    "Welcome to today's show, where we talk about building better sleep habits.",
    "Once upon a time, an old storyteller lived high up in the mountains.",
    "Today will be sunny with a few clouds and a high of seventy-eight degrees.",
    "Thank you for calling. We will get back to you within twenty-four hours.",
    "The next stop is Central Station. Please mind the gap.",
    "Good night, and sweet dreams.",
    "The secret to this dish is heating the pan before you add the oil.",
};

}  // namespace

FeatureRows TtsOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-tts-text", 3, 10, false, {}, Placeholder::of_example(examples::TTS)},
  };
  static constexpr BusyRow BUSY[] = {
      {"tts", [](const Desktop& d) { return d.get<TtsOps>().state().running; }},
  };
  // A running synthesis is stopped by the clear and its files go.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::tts, ClearPlace::Frame, [](Desktop& d) { d.get<TtsOps>().clear(); },
       [](const Desktop&) { return false; }},
  };
  // A running round has read the text already; the page shows the text it reads.
  static constexpr ExampleRow EXAMPLES[] = {
      {examples::TTS, TTS_ZH, TTS_EN, "input-tts-text",
       [](const Desktop& d) { return d.get<TtsOps>().state().running; }},
  };
  return {.inputs = INPUTS, .busy = BUSY, .clears = CLEARS, .examples = EXAMPLES};
}

}  // namespace vestral_desktop::app
