/*
 * Answers navigation questions from two constant tables, one of page facts and one of the inputs
 * that take focus. Each lookup is a linear scan, so the functions keep no state and need no call
 * order. fold() maps a target to the page that shows it. same_page() and focus_input() compare the
 * ids as they are given, so a sub-page has to be folded before it is passed to them.
 */
#include "nav/page.h"

#include <array>

namespace vestral_desktop::nav {

namespace {
using D = data::domain::Domain;

// The position of a row is not its page number: the ids skip 18, so Models is number 19 but stands
// at index 18. Look a page up with row() or from_number(), not by index.
constexpr std::array<PageRow, 23> PAGES{{
    {Page::Translate, "page-translate", Group::Workspace, Page::Translate, D::translate},
    {Page::Asr, "page-asr", Group::Workspace, Page::Asr, D::asr},
    {Page::Ocr, "page-ocr", Group::Workspace, Page::Ocr, D::ocr},
    {Page::Chat, "page-chat", Group::Workspace, Page::Chat, D::chat},
    {Page::Write, "page-write", Group::Workspace, Page::Write, D::write},
    {Page::Embed, "page-embed", Group::Workspace, Page::Embed, D::embed},
    {Page::CodeAgent, "page-code-agent", Group::Workspace, Page::Chat, D::code_agent},
    {Page::Research, "page-research", Group::Workspace, Page::Research, D::research},
    {Page::Image, "page-image", Group::Workspace, Page::Image, D::image},
    {Page::Vision, "page-vision", Group::Workspace, Page::Ocr, D::vision},
    {Page::Tts, "page-tts", Group::Workspace, Page::Asr, D::tts},
    {Page::Duplex, "page-duplex", Group::Workspace, Page::Asr, D::duplex},
    {Page::Decision, "page-decision", Group::Workspace, Page::Decision, D::decision},
    {Page::LifeScience, "page-life-science", Group::Workspace, Page::Research, D::life_science},
    {Page::Video, "page-video", Group::Workspace, Page::Image, D::video},
    {Page::Music, "page-music", Group::Workspace, Page::Image, D::music},
    {Page::Engine, "page-engine", Group::Engine, Page::Engine, std::nullopt},
    {Page::Capabilities, "page-capabilities", Group::Capabilities, Page::Capabilities,
     std::nullopt},
    {Page::Models, "page-models", Group::Models, Page::Models, std::nullopt},
    {Page::Finetune, "page-finetune", Group::Finetune, Page::Finetune, std::nullopt},
    {Page::Integrations, "page-integrations", Group::Integrations, Page::Integrations,
     std::nullopt},
    {Page::Account, "page-account", Group::Account, Page::Account, std::nullopt},
    {Page::Settings, "page-settings", Group::Settings, Page::Settings, std::nullopt},
}};

struct FocusRow {
  Page page;
  std::optional<Pane> only_in;  // the pane the input belongs to, when the page has panes
  std::string_view input;
};
constexpr std::array<FocusRow, 6> FOCUS{{
    {Page::Translate, std::nullopt, "input-translate-source"},
    {Page::Ocr, Pane::Vision, "input-vision"},
    {Page::Chat, std::nullopt, "input-chat"},
    {Page::Write, std::nullopt, "input-write-text"},
    {Page::Embed, std::nullopt, "input-search"},
    {Page::Research, Pane::Science, "input-science"},
}};
}  // namespace

std::span<const PageRow> pages() { return PAGES; }

const PageRow& row(Page page) {
  for (const PageRow& r : PAGES)
    if (r.page == page) return r;
  // Indexing by HOME works because Engine is number 16 and also stands at index 16, before the gap
  // in the ids.
  return PAGES[size_t(HOME)];  // unreachable for a valid id
}

Page fold(Page target) { return row(target).shown_on; }

Group group_of(Page page) { return row(page).group; }

bool is_workspace(Page page) { return group_of(page) == Group::Workspace; }

bool same_page(Page from, Page to) {
  const Group g = group_of(from);
  if (g != group_of(to)) return false;
  // Outside the workspaces a group holds a single page, so equal groups settle it. Translate and
  // Chat share Workspace and need the ids compared.
  return g != Group::Workspace || from == to;
}

std::optional<data::domain::Domain> root_capability(Page page) {
  // Folds first, so Vision gives ocr, the capability of the page that shows it, not its own.
  return row(fold(page)).capability;
}

Page page_of(data::domain::Domain capability) {
  // Rows without a capability hold nullopt, which equals no capability. The result is not folded:
  // code_agent gives CodeAgent, not Chat.
  for (const PageRow& r : PAGES)
    if (r.capability == capability) return r.page;
  return Page::Capabilities;
}

std::optional<Page> from_number(uint8_t number) {
  for (const PageRow& r : PAGES)
    if (uint8_t(r.page) == number) return r.page;
  // Number 18 ends here, as does anything above 23.
  return std::nullopt;
}

std::optional<std::string_view> focus_input(Page page, Pane pane) {
  // Ocr matches with Pane::Vision alone, while Chat matches whatever the pane.
  for (const FocusRow& f : FOCUS)
    if (f.page == page && (!f.only_in || *f.only_in == pane)) return f.input;
  return std::nullopt;
}

}  // namespace vestral_desktop::nav
