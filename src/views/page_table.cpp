#include "views/page_table.h"

#include <array>

namespace vestral_desktop::views {

namespace {
template <nav::Page P>
std::unique_ptr<Page> frame_only(app::Desktop&);

// Pages whose bodies come with their features show their heading meanwhile.
template <>
std::unique_ptr<Page> frame_only<nav::Page::Models>(app::Desktop&) {
  return std::make_unique<FramePage>(nav::Page::Models, "models.title", "models.subtitle", 1264);
}

using P = nav::Page;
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
    {P::Models, frame_only<P::Models>},
    {P::Finetune, make_finetune},
    {P::Integrations, make_integrations},
    {P::Account, make_account},
    {P::Settings, make_settings},
}};
}  // namespace

std::span<const PageView> page_views() { return PAGE_VIEWS; }

}  // namespace vestral_desktop::views
