// Desktop::navigate and the per-page refreshes it starts; the input a page focuses.
#include "app/desktop.h"
#include "app/pages.h"

namespace vestral_desktop::app {

TextInput* Desktop::route_input() const {
  const auto which = pages::route_input(page, active_pane);
  if (!which) return nullptr;
  switch (*which) {
    case pages::Input::TranslateSource:
      return input(InputId::TranslateSource);
    case pages::Input::ChatMessage:
      return input(InputId::ChatMessage);
    case pages::Input::VisionQuestion:
      return input(InputId::VisionQuestion);
    case pages::Input::ScienceMessage:
      return input(InputId::ScienceMessage);
    case pages::Input::WriteText:
      return input(InputId::WriteText);
    case pages::Input::SearchQuery:
      return input(InputId::SearchQuery);
  }
  return nullptr;
}

void Desktop::navigate(uint8_t target) {
  const uint8_t next = pages::fold(target);
  const bool changed = !pages::same_page(page, next);
  if (changed && scroll_content_to_top) scroll_content_to_top();
  page = next;
  // A live duplex conversation ends off the voice page once that feature exists.
  focus.input_pending = route_input() != nullptr;
  popups.device_menu_open = false;

  switch (pages::group_of(page)) {
    case pages::Group::Engine:
      refresh_engine();
      break;
    case pages::Group::Workspace:
      if ((page == 7 && active_pane == 0 && changed) || (page == 8 && changed))
        reload_gen_defaults();
      // Conversation sessions and knowledge bases refresh here once those features exist.
      break;
    case pages::Group::Models:
      refresh_engine_defaults();
      // Hardware, installed list, the first import scan (models_import_scanned, import_busy) and
      // memory figures start here with the models library.
      break;
    default:
      break;
  }
  notify();
}

void Desktop::set_settings_tab(uint8_t tab) {
  if (tab > 3) return;
  settings_tab = tab;
  popups.device_menu_open = false;
  notify();
}

}  // namespace vestral_desktop::app
