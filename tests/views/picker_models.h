// The installed models that make every page's pickers show: a translation model with three
// languages, a chat model and a speech model.
#pragma once

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "state_access.h"

namespace views_test {

inline void install_picker_models(vestral_desktop::app::Desktop& d) {
  using namespace vestral_desktop;
  auto& c = app_test::edit(d.get<app::CatalogOps>());
  data::CatalogModel tr;
  tr.id = "tr-7b";
  tr.category = "translate";
  tr.translation = data::kb::TranslationMeta{};
  tr.translation->langs = {{"zh", "中文", "Chinese", "zhongwen", "Z"},
                           {"en", "英语", "English", "yingyu", "Y"},
                           {"fr", "法语", "French", "fayu", "F"}};
  data::CatalogModel chat;
  chat.id = "chat-7b";
  chat.category = "chat";
  data::CatalogModel tts;
  tts.id = "tts-m";
  tts.category = "tts";
  c.models = {tr, chat, tts};
  c.installed_ids = {"tr-7b", "chat-7b", "tts-m"};
}

}  // namespace views_test
