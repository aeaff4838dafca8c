// What the decision feature adds to the shell's tables: the context, the question and the options,
// its clear and its example groups.
#include "app/core/desktop.h"
#include "app/decision/ops.h"
#include "app/examples/examples.h"

namespace vestral_desktop::app {

namespace {

// Decision groups: situation; question; options, one per line.
constexpr std::string_view DECISION_ZH[][3] = {
    {"这个周末想去爬山，天气预报说周六有雷阵雨，周日晴转多云。", "哪天去更合适？", "周六\n周日"},
    {"我有两份工作邀请：一份离家近但工资低一些，另一份工资高但通勤要一个半小时。",
     "应该接受哪一份？", "离家近的\n工资高的"},
    {"家里想养一只宠物，平时白天都在上班，周末有空。", "养什么更合适？", "猫\n狗\n鱼"},
    {"手机用了四年，电池不太耐用了，但其他功能都正常。", "该怎么办？", "换电池\n换新手机"},
    {"下个月有一个长假，预算有限，想出去放松一下。", "去哪里比较好？", "周边小城\n海边\n在家休息"},
    {"晚上想学点新东西，每周大概有五个小时。", "学什么更值得？", "英语\n编程\n乐器"},
    {"朋友约我周六聚餐，但我那天本来打算加班赶项目。", "怎么安排？", "去聚餐\n加班\n改约时间"},
    {"想开始锻炼身体，家附近有健身房，也有一个公园。", "选哪种方式？", "办健身卡\n公园跑步"},
    {"孩子想报一个兴趣班，他喜欢画画，也喜欢踢球。", "报哪个班？", "美术班\n足球班"},
};
// Same columns as the Chinese table, but the two need not have the same number of groups: there
// are seven here and nine above. The third column is split by option_lines, so "Saturday\nSunday"
// becomes two options. Each group needs at least two different ones, or build_request refuses it
// as a choice.
constexpr std::string_view DECISION_EN[][3] = {
    {"I want to go hiking this weekend. The forecast says thunderstorms on Saturday and sunny to "
     "partly cloudy on Sunday.",
     "Which day is better?", "Saturday\nSunday"},
    {"I have two job offers: one is close to home but pays less, the other pays more but means a "
     "90-minute commute.",
     "Which one should I take?", "The one close to home\nThe better-paid one"},
    {"We'd like a pet. We work during the day and are free on weekends.",
     "Which pet suits us best?", "A cat\nA dog\nFish"},
    {"My phone is four years old. The battery drains fast, but everything else works.",
     "What should I do?", "Replace the battery\nBuy a new phone"},
    {"I have a long holiday next month and a small budget, and I want to relax.",
     "Where should I go?", "A nearby small town\nThe beach\nStay home"},
    {"I have about five free hours a week in the evenings to learn something new.",
     "What is most worth learning?", "A language\nProgramming\nAn instrument"},
    {"A friend invited me to dinner on Saturday, but I planned to work on a deadline that day.",
     "How should I handle it?", "Go to dinner\nWork\nReschedule"},
};
// Built at compile time from the tables above, so a change to a table reaches the example rows
// without another edit.
constexpr auto DECISION_ZH_GROUPS = examples::groups_of(DECISION_ZH);
constexpr auto DECISION_EN_GROUPS = examples::groups_of(DECISION_EN);
// In the order of the table columns: context, question, options. The ids must match the input rows
// below and the ones start_decision() and clear_decision() look up; an id that differs would read
// as empty text there.
constexpr std::string_view DECISION_INPUTS[] = {"input-decision-context", "input-decision-question",
                                                "input-decision-options"};

}  // namespace

// The tables are static, so their storage outlives the call that returns them. Their callbacks
// capture nothing and reach the feature through the Desktop they are given.
FeatureRows DecisionOps::rows() {
  // Shared by the three inputs, so an edit in one of them drops a shown answer or error. Whether
  // something was dropped does not matter here, and the returned bool is ignored.
  constexpr auto edited = [](Desktop& d) { d.get<DecisionOps>().on_input_edited(); };
  static constexpr InputRow INPUTS[] = {
      {"input-decision-context",
       3,
       10,
       false,
       {},
       Placeholder::of_key("app.placeholder.decision_context"),
       nullptr,
       edited},
      {"input-decision-question", 1, 1, false, {}, Placeholder::of_group(1), nullptr, edited},
      {"input-decision-options", 2, 10, false, {}, Placeholder::of_group(2), nullptr, edited},
  };
  // A running decision job is stopped and reaped by the clear.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::decision, ClearPlace::Frame,
       [](Desktop& d) { d.get<DecisionOps>().clear_decision(); },
       [](const Desktop&) { return false; }},
  };
  // The example button waits for a running decision; an example is a choice between its options.
  static constexpr ExampleGroupRow GROUPS[] = {
      {examples::DECISION, DECISION_ZH_GROUPS, DECISION_EN_GROUPS, DECISION_INPUTS,
       [](const Desktop& d) { return d.get<DecisionOps>().state().running; },
       [](Desktop& d) {
         DecisionOps& decision = d.get<DecisionOps>();
         // Changing the kind already drops an old answer, but set_decision_kind returns early when
         // the kind is Choice already. The call after it covers that case, so an answer to the
         // previous text does not stay beside the example.
         decision.set_decision_kind(decision::DecisionKind::Choice);
         decision.on_input_edited();
       }},
  };
  // Fields of FeatureRows that are not named here keep their defaults.
  return {.inputs = INPUTS, .clears = CLEARS, .example_groups = GROUPS};
}

}  // namespace vestral_desktop::app
