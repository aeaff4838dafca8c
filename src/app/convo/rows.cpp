// What the conversation feature adds to the shell's tables: the three conversation inputs, what
// entering the chat page shows, the input a page focuses, the sessions read at start and the busy
// dots of the conversation tabs.
#include "app/convo/ops.h"
#include "app/core/desktop.h"

namespace vestral_desktop::app {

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
      {"input-chat", 1, 6, true, {}, Placeholder::of_example(3), send_chat},
      {"input-vision", 1, 6, true, {}, Placeholder::of_key("app.placeholder.vision"), send_chat},
      {"input-science", 1, 6, true, {}, Placeholder::of_example(7), send_chat},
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
  return {
      .inputs = INPUTS, .page_entries = ENTRIES, .focus = FOCUS, .startup = STARTUP, .busy = BUSY};
}

}  // namespace vestral_desktop::app
