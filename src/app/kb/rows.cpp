// What the knowledge search feature adds to the shell's tables: the search input, the
// knowledge-base reads on the chat page and at start, and the search's clear.
#include "app/core/desktop.h"
#include "app/kb/ops.h"

namespace vestral_desktop::app {

FeatureRows KbOps::rows() {
  // The knowledge search's Enter runs the search.
  static constexpr InputRow INPUTS[] = {
      {"input-search",
       1,
       4,
       true,
       {},
       Placeholder::of_example(5),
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
  return {.inputs = INPUTS, .page_entries = ENTRIES, .startup = STARTUP, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
