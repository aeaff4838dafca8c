// The client's pages as a typed id and one table of their plain facts: element id, navigation
// group, the workspace page a capability sub-page folds onto, the capability a workspace page
// opens with and the text input that takes focus there. The shell, the sidebar and the tray all
// read this table; a new page adds one value and one row here and nothing else below the views.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "data/domain.h"

namespace vestral_desktop::nav {

// The capability pages keep the capabilities' wire order, so a page and its capability line up.
enum class Page : uint8_t {
  Translate = 0,
  Asr = 1,
  Ocr = 2,
  Chat = 3,
  Write = 4,
  Embed = 5,
  CodeAgent = 6,
  Research = 7,
  Image = 8,
  Vision = 9,
  Tts = 10,
  Duplex = 11,
  Decision = 12,
  LifeScience = 13,
  Video = 14,
  Music = 15,
  Engine = 16,
  Capabilities = 17,
  Models = 19,
  Finetune = 20,
  Integrations = 21,
  Account = 22,
  Settings = 23,
};

enum class Group : uint8_t {
  Engine,
  Capabilities,
  Workspace,
  Models,
  Finetune,
  Integrations,
  Account,
  Settings
};

// The three conversation panes of the chat, vision and science workspaces.
enum class Pane : uint8_t { Chat = 0, Vision = 1, Science = 2 };
inline constexpr size_t PANE_COUNT = 3;

enum class SettingsTab : uint8_t { General = 0, Engine = 1, Storage = 2, About = 3 };
inline constexpr size_t SETTINGS_TAB_COUNT = 4;

enum class MediaTab : uint8_t { Image = 0, Video = 1, Music = 2 };

struct PageRow {
  Page page;
  std::string_view element_id;
  Group group;
  Page shown_on;  // the page that shows it: capability sub-pages fold onto their workspace
  std::optional<data::domain::Domain> capability;  // the capability of a workspace page
};

std::span<const PageRow> pages();
const PageRow& row(Page page);

// The first page the window shows.
inline constexpr Page HOME = Page::Engine;

// The page a target opens.
Page fold(Page target);
Group group_of(Page page);
// Whether moving from `from` to the folded `to` stays on the same page.
bool same_page(Page from, Page to);
bool is_workspace(Page page);
// The capability a workspace page opens with (its root); none off the workspaces.
std::optional<data::domain::Domain> root_capability(Page page);
// The page of a capability.
Page page_of(data::domain::Domain capability);
// A page id from its number (the tray's menu rows speak numbers); none for an unknown number.
std::optional<Page> from_number(uint8_t number);

// The element id of the input that takes focus on `page` with the given conversation pane.
std::optional<std::string_view> focus_input(Page page, Pane pane);

}  // namespace vestral_desktop::nav
