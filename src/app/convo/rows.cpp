// What the conversation feature adds to the shell's tables: the three conversation inputs, what
// entering the chat page shows, the input a page focuses, the sessions read at start and the busy
// dots of the conversation tabs and the panes' examples.
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/examples/examples.h"

namespace vestral_desktop::app {

namespace {

constexpr std::string_view CHAT_ZH[] = {
    "帮我想三个周末在家就能做的放松活动",
    "用简单的话解释一下什么是复利",
    "给我写一封请假一天的邮件，语气礼貌一点",
    "推荐几本适合睡前读的小说",
    "怎么做一道简单的番茄炒蛋？",
    "帮我把这周的待办事项排个优先级：写报告、买菜、健身、回邮件",
    "给一个刚开始学编程的人一些建议",
    "用三句话介绍一下太阳系",
};
constexpr std::string_view CHAT_EN[] = {
    "Suggest three relaxing things I can do at home this weekend",
    "Explain compound interest in simple words",
    "Write a polite email asking for a day off",
    "Recommend a few novels that are good to read before bed",
    "How do I make a simple tomato and egg stir-fry?",
    "Help me prioritise this week: write a report, buy groceries, work out, answer emails",
    "Give some advice to someone who just started learning to code",
    "Describe the solar system in three sentences",
    "What are some good questions to ask at the end of a job interview?",
};

constexpr std::string_view VISION_ZH[] = {
    "这张图里有什么？用一句话描述",
    "图里的文字写的是什么？",
    "这张照片是在什么季节拍的？为什么？",
    "图中有几个人？他们在做什么？",
    "帮我看看这道菜可能是怎么做的",
    "这张图表说明了什么趋势？",
    "这是什么植物？怎么养护？",
    "给这张照片起一个标题",
    "图里的东西摆放有什么可以改进的地方？",
};
constexpr std::string_view VISION_EN[] = {
    "What's in this picture? Describe it in one sentence",
    "What does the text in this image say?",
    "What season was this photo taken in, and why do you think so?",
    "How many people are in the picture, and what are they doing?",
    "What trend does this chart show?",
    "What plant is this, and how should I care for it?",
    "Suggest a title for this photo",
    "How could the items in this picture be arranged better?",
};

constexpr std::string_view SCIENCE_ZH[] = {
    "证明根号 2 是无理数，并说明每一步用到了什么",
    "为什么天空是蓝色的？用散射的原理解释",
    "求函数 f(x) = x³ − 3x 的极值点",
    "解释一下光合作用中光反应和暗反应的区别",
    "一个球从 20 米高处自由落下，落地时速度是多少？",
};
constexpr std::string_view SCIENCE_EN[] = {
    "Prove that the square root of 2 is irrational, and say what each step relies on",
    "Why is the sky blue? Explain it with light scattering",
    "Find the extreme points of f(x) = x³ − 3x",
    "Explain the difference between the light and dark reactions of photosynthesis",
    "A ball falls freely from 20 m. How fast is it going when it hits the ground?",
};

}  // namespace

bool ConvoOps::show_active_pane() {
  const nav::Pane p = active_convo();
  const bool shown = d_.page() == nav::Page::Chat || p != nav::Pane::Chat;
  if (shown) pane_shown(p);
  return shown;
}

FeatureRows ConvoOps::rows() {
  constexpr auto send_chat = [](Desktop& d) { d.get<ConvoOps>().do_chat(); };
  // Enter in the three conversation inputs sends the question.
  static constexpr InputRow INPUTS[] = {
      {"input-chat", 1, 6, true, {}, Placeholder::of_example(examples::CHAT), send_chat},
      {"input-vision", 1, 6, true, {}, Placeholder::of_key("app.placeholder.vision"), send_chat},
      {"input-science", 1, 6, true, {}, Placeholder::of_example(examples::SCIENCE), send_chat},
  };
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Chat, [](Desktop& d, bool) { d.get<ConvoOps>().show_active_pane(); }},
  };
  // The input a page focuses depends on the conversation pane it shows (the vision input only on
  // the vision tab, the science input only on the science tab).
  static constexpr FocusRow FOCUS[] = {
      {[](const Desktop& d) {
        return nav::focus_input(d.page(), d.get<ConvoOps>().active_convo());
      }},
  };
  static constexpr StartupRow STARTUP[] = {
      {"preload_convo_sessions", [](Desktop& d) { d.get<ConvoOps>().preload_convo_sessions(); }},
  };
  static constexpr BusyRow BUSY[] = {
      {"science",
       [](const Desktop& d) { return d.get<ConvoOps>().pane(nav::Pane::Science).pending; }},
      {"vision_qa",
       [](const Desktop& d) { return d.get<ConvoOps>().pane(nav::Pane::Vision).pending; }},
  };
  // Each pane's example button waits for the pane's reply.
  static constexpr ExampleRow EXAMPLES[] = {
      {examples::CHAT, CHAT_ZH, CHAT_EN, "input-chat",
       [](const Desktop& d) { return d.get<ConvoOps>().pane(nav::Pane::Chat).pending; }},
      {examples::VISION, VISION_ZH, VISION_EN, "input-vision",
       [](const Desktop& d) { return d.get<ConvoOps>().pane(nav::Pane::Vision).pending; }},
      {examples::SCIENCE, SCIENCE_ZH, SCIENCE_EN, "input-science",
       [](const Desktop& d) { return d.get<ConvoOps>().pane(nav::Pane::Science).pending; }},
  };
  return {.inputs = INPUTS,
          .page_entries = ENTRIES,
          .focus = FOCUS,
          .startup = STARTUP,
          .busy = BUSY,
          .examples = EXAMPLES};
}

}  // namespace vestral_desktop::app
