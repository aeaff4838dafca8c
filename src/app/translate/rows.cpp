// What the translate feature adds to the shell's tables: the source text and the language search,
// its clear and its examples.
#include "app/core/desktop.h"
#include "app/examples/examples.h"
#include "app/translate/ops.h"

namespace vestral_desktop::app {

namespace {

// Sentence for sentence the same as TRANSLATE_EN, twelve in each and in the same order: the fourth
// is the Shanghai trip in both.
constexpr std::string_view TRANSLATE_ZH[] = {
    "今天天气很好，我们下午去公园散步吧。",
    "请在周五之前把报告发给我，谢谢。",
    "这家餐厅的菜很好吃，就是排队的人太多了。",
    "我下周要去上海出差，大概待三天。",
    "会议改到明天上午十点，地点不变。",
    "这本书讲的是一个普通人如何改变自己的故事。",
    "请问附近有地铁站吗？",
    "我们的产品支持离线使用，数据不会离开你的电脑。",
    "春节期间快递可能会延迟几天送达。",
    "他每天早上六点起床跑步，已经坚持了三年。",
    "如果明天下雨，运动会就推迟到下周举行。",
    "感谢你的耐心等待，问题已经解决了。",
};
// Like the list above, views of string literals in a constant array, so the example row can refer
// to them for as long as the program runs.
constexpr std::string_view TRANSLATE_EN[] = {
    "The weather is lovely today. Let's take a walk in the park this afternoon.",
    "Please send me the report by Friday. Thank you.",
    "The food at this restaurant is great, but the line is always too long.",
    "I'm going on a business trip to Shanghai next week for about three days.",
    "The meeting has been moved to 10 a.m. tomorrow; the room stays the same.",
    "This book tells the story of an ordinary person who changes his life.",
    "Excuse me, is there a subway station nearby?",
    "Our app works offline, and your data never leaves your computer.",
    "Deliveries may take a few extra days during the holidays.",
    "He gets up at six every morning to go running and has kept it up for three years.",
    "If it rains tomorrow, the sports day will be postponed until next week.",
    "Thanks for your patience — the issue has been fixed.",
};

}  // namespace

// The tables are static, so what is returned may refer to them after the call. Their lambdas
// capture nothing and reach the feature through the Desktop they are given.
FeatureRows TranslateOps::rows() {
  // The search field has null where the source field starts a translation; its one handler just
  // calls notify().
  static constexpr InputRow INPUTS[] = {
      {"input-translate-source",
       4,
       14,
       true,
       {},
       Placeholder::of_example(examples::TRANSLATE),
       [](Desktop& d) { d.get<TranslateOps>().do_translate(); },
       [](Desktop& d) {
         TranslateOps& t = d.get<TranslateOps>();
         const TextInput* in = d.input("input-translate-source");
         // The same flip do_translate() makes, done here ahead of a run, so that call may find
         // nothing left to move. notify() follows only a target that really changed; a missing
         // input is passed over.
         if (in && t.auto_flip_target(in->text().toStdString())) d.notify();
       },
       nullptr,
       true},
      {"input-lang-search",
       1,
       1,
       false,
       {},
       Placeholder::of_key("cap.translate.lang_search_ph"),
       nullptr,
       [](Desktop& d) { d.notify(); }},
  };
  // A running translation is not cut short by a clear: the button waits for it.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::translate, ClearPlace::Frame,
       [](Desktop& d) { d.get<TranslateOps>().clear(); },
       [](const Desktop& d) { return d.get<TranslateOps>().state().running; }},
  };
  // The example button waits for a running translation.
  static constexpr ExampleRow EXAMPLES[] = {
      {examples::TRANSLATE, TRANSLATE_ZH, TRANSLATE_EN, "input-translate-source",
       [](const Desktop& d) { return d.get<TranslateOps>().state().running; }},
  };
  // Only these three tables are set; the feature names no busy row here, so its running state
  // reaches the shell through the clear and example rows.
  return {.inputs = INPUTS, .clears = CLEARS, .examples = EXAMPLES};
}

}  // namespace vestral_desktop::app
