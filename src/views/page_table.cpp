/*
 * Ties each page to the function that makes its widget, as one constant table that make_page
 * searches.
 */
#include "views/page_table.h"

#include <array>

#include "views/models/page.h"

namespace vestral_desktop::views {

namespace {

using P = nav::Page;
// Nine capability pages share make_workspace. The array size must follow the rows: with fewer rows
// than the size, the rest would be filled with null makers.
constexpr std::array<PageView, 16> PAGE_VIEWS{{
    {P::Translate, make_workspace},
    {P::Asr, make_workspace},
    {P::Ocr, make_workspace},
    {P::Chat, make_workspace},
    {P::Write, make_workspace},
    {P::Embed, make_workspace},
    {P::Research, make_workspace},
    {P::Image, make_workspace},
    {P::Decision, make_workspace},
    {P::Engine, make_engine},
    {P::Capabilities, make_capabilities},
    {P::Models, make_models},
    {P::Finetune, make_finetune},
    {P::Integrations, make_integrations},
    {P::Account, make_account},
    {P::Settings, make_settings},
}};
}  // namespace

std::span<const PageView> page_views() { return PAGE_VIEWS; }

}  // namespace vestral_desktop::views
