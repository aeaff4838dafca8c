// What the knowledge search feature adds to the shell's tables: the search input, the
// knowledge-base reads on the chat page and at start, the search's clear and its examples.
#include "app/core/desktop.h"
#include "app/examples/examples.h"
#include "app/kb/ops.h"

namespace vestral_desktop::app {

namespace {

constexpr std::string_view SEARCH_ZH[] = {
    "绿萝多久浇一次水",         "去年的年度总结里提到了哪些目标", "合同里关于违约金的条款",
    "项目的上线时间是什么时候", "会议纪要里谁负责测试",           "报销需要哪些材料",
    "产品说明书里的保修期",     "读书笔记中关于习惯养成的内容",   "旅行计划里订的是哪家酒店",
    "家里路由器的管理地址",
};
constexpr std::string_view SEARCH_EN[] = {
    "How often should I water a pothos",
    "Which goals were listed in last year's review",
    "The late-payment clause in the contract",
    "When is the project launch date",
    "Who is responsible for testing in the meeting notes",
    "What documents are needed for an expense claim",
    "The warranty period in the product manual",
    "Notes about building habits",
    "Which hotel was booked in the travel plan",
    "The admin address of the home router",
};

}  // namespace

FeatureRows KbOps::rows() {
  // The knowledge search's Enter runs the search.
  static constexpr InputRow INPUTS[] = {
      {"input-search",
       1,
       4,
       true,
       {},
       Placeholder::of_example(examples::SEARCH),
       [](Desktop& d) { d.get<KbOps>().do_search(); }},
  };
  // Chat with knowledge bases follows the engine's abilities and the knowledge-base list.
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Chat,
       [](Desktop& d, bool) {
         d.get<KbOps>().refresh_chat_kb_support();
         d.get<KbOps>().refresh_kbs();
       }},
  };
  static constexpr StartupRow STARTUP[] = {
      {"refresh_kbs", [](Desktop& d) { d.get<KbOps>().refresh_kbs(); }},
      {"refresh_chat_kb_support", [](Desktop& d) { d.get<KbOps>().refresh_chat_kb_support(); }},
  };
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::embed, ClearPlace::Body,
       [](Desktop& d) {
         if (TextInput* in = d.input("input-search")) in->set_text({});
         d.get<KbOps>().clear_search();
       },
       [](const Desktop& d) { return d.get<KbOps>().state().search_busy; }},
  };
  // The example button waits for the search's results.
  static constexpr ExampleRow EXAMPLES[] = {
      {examples::SEARCH, SEARCH_ZH, SEARCH_EN, "input-search",
       [](const Desktop& d) { return d.get<KbOps>().state().search_busy; }},
  };
  return {.inputs = INPUTS,
          .page_entries = ENTRIES,
          .startup = STARTUP,
          .clears = CLEARS,
          .examples = EXAMPLES};
}

}  // namespace vestral_desktop::app
