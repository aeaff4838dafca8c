// What entering a page starts (the refreshes that keep a page current when it is opened) and the
// input each page focuses.
#include <array>
#include <optional>
#include <string_view>

#include "app/account/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/gen_defaults/ops.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/models/ops.h"
#include "app/residents/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"

namespace vestral_desktop::app {

namespace {

// The conversation the page now shows, if any: its saved sessions are read again and the
// transcript follows its end. The pane is read off the page it landed on, so every way in (a
// sub-page that folds onto the page, the page itself, the page again) gives the same.
bool show_active_pane(Desktop& d) {
  ConvoOps& convo = d.get<ConvoOps>();
  const nav::Pane p = convo.active_convo();
  const bool shown = d.page() == nav::Page::Chat || p != nav::Pane::Chat;
  if (shown) convo.pane_shown(p);
  return shown;
}

constexpr std::array<PageEntryRow, 9> ENTRY_ROWS{{
    // The vision page shows a conversation on its question tab only.
    {nav::Page::Ocr, [](Desktop& d, bool) { show_active_pane(d); }},
    // Chat with knowledge bases follows the engine's abilities and the knowledge-base list.
    {nav::Page::Chat,
     [](Desktop& d, bool) {
       show_active_pane(d);
       d.get<KbOps>().refresh_chat_kb_support();
       d.get<KbOps>().refresh_kbs();
     }},
    {nav::Page::Engine, [](Desktop& d, bool) { d.get<EngineOps>().refresh(); }},
    // The science tab is a conversation; the other research tabs read the generation defaults.
    {nav::Page::Research,
     [](Desktop& d, bool changed) {
       if (!show_active_pane(d) && changed) d.get<GenDefaultsOps>().reload();
     }},
    {nav::Page::Image,
     [](Desktop& d, bool changed) {
       if (changed) d.get<GenDefaultsOps>().reload();
     }},
    // Hardware, the installed list, the first import scan and memory figures join here with the
    // models library.
    {nav::Page::Models,
     [](Desktop& d, bool) {
       d.get<DefaultsOps>().refresh();
       d.get<EngineOps>().refresh_hardware();
       d.get<ImportOps>().auto_scan();
       d.get<CatalogOps>().refresh_installed();
       d.get<CatalogOps>().refresh_mem_stats();
       if (d.get<ModelsOps>().state().models_discover) d.get<CatalogOps>().ensure_discover_loaded();
     }},
    // The sign-in state is re-read on every visit, also when the page is already shown.
    {nav::Page::Finetune,
     [](Desktop& d, bool) {
       d.get<AccountOps>().refresh_auth();
       d.get<FinetuneOps>().ft_open();
     }},
    {nav::Page::Account, [](Desktop& d, bool) { d.get<AccountOps>().refresh_auth(); }},
    // The settings page reopens on the tab last chosen; opening it on the engine tab enters that
    // tab, whose residency may have been changed from the command line meanwhile, and on the
    // general tab reads the terminal command's state again, which may have changed from outside.
    {nav::Page::Settings,
     [](Desktop& d, bool) {
       const nav::SettingsTab tab = d.get<SettingsOps>().state().tab;
       if (tab == nav::SettingsTab::Engine) d.get<ResidentsOps>().refresh_residency();
       if (tab == nav::SettingsTab::General) d.get<UpdateOps>().refresh_cli_status();
     }},
}};
}  // namespace

std::span<const PageEntryRow> page_entry_rows() { return ENTRY_ROWS; }

std::optional<std::string_view> page_focus_input(const Desktop& d) {
  return nav::focus_input(d.page(), d.get<ConvoOps>().active_convo());
}

}  // namespace vestral_desktop::app
