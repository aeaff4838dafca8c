#include "app/page_entry.h"

#include <array>

#include "app/account/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/defaults/ops.h"
#include "app/desktop.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/gen_defaults/ops.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/models/ops.h"

namespace vestral_desktop::app {

namespace {
constexpr std::array<PageEntryRow, 7> ROWS{{
    // Chat with knowledge bases follows the engine's abilities and the knowledge-base list.
    {nav::Page::Chat,
     [](Desktop& d, bool) {
       d.get<KbOps>().refresh_chat_kb_support();
       d.get<KbOps>().refresh_kbs();
     }},
    {nav::Page::Engine, [](Desktop& d, bool) { d.get<EngineOps>().refresh(); }},
    {nav::Page::Research,
     [](Desktop& d, bool changed) {
       if (changed && d.get<ConvoOps>().active_convo() == nav::Pane::Chat)
         d.get<GenDefaultsOps>().reload();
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
}};
}  // namespace

std::span<const PageEntryRow> page_entry_rows() { return ROWS; }

}  // namespace vestral_desktop::app
