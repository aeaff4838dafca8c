// The capability pages (chat, translation, writing, search, research, decision, life science) with
// the engine's catalog, defaults and configuration as users' engines really send them: model
// names long enough to wrap in both scripts, every model installed and none, and each key of the
// replies left out in turn or set to its ends. The model bar stays shown with its change link, no
// "Loading…" outlives its reply, and every state fits the window at its sizes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/kb/ops.h"
#include "app/settings/ops.h"
#include "app/write/ops.h"
#include "fit_probe.h"
#include "serve/runners.h"
#include "sweep.h"
#include "sweep_states.h"
#include "texts/i18n.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

constexpr nav::Page PAGES[] = {nav::Page::Chat,       nav::Page::Translate, nav::Page::Write,
                               nav::Page::Embed,      nav::Page::Research,  nav::Page::Decision,
                               nav::Page::LifeScience};

struct CapabilitySweep : views_test::WindowTest {
  CapabilitySweep() : WindowTest("capability-sweep") {}
  bool was_en = i18n::EN.load();
  std::filesystem::path home = std::getenv("HOME");

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 860);
    flush();
  }
  void TearDown() override {
    d.get<app::KbOps>().tear_down_all();
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    d.get<app::SettingsOps>().set_language(was_en ? "en" : "zh");
    i18n::EN = was_en;
  }
  // Reads the engine again the way the start does, with whatever rules are in force.
  void read_engine() {
    d.get<app::CatalogOps>().refresh();
    d.get<app::CatalogOps>().refresh_installed();
    d.get<app::DefaultsOps>().refresh();
    d.get<app::KbOps>().refresh_kbs();
    flush();
    flush();
  }
  void language(bool en) {
    i18n::EN = en;
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  }
  // Every page in turn: its bar is there with its change link, nothing is still loading, and
  // it fits.
  // `every_size`: at the smallest and a large window too, else at the window's own size.
  void check_pages(const std::string& state, bool every_size = true) {
    for (bool en : {false, true}) {
      language(en);
      for (nav::Page page : PAGES) {
        d.navigate(page);
        flush();
        const std::string where = state + (en ? " en " : " zh ") + std::to_string(int(page));
        SCOPED_TRACE(where);
        for (const auto& busy : sweep_states::busy_shown(&w)) ADD_FAILURE() << busy;
        if (page != nav::Page::Write) {
          EXPECT_TRUE(shown("cap-model-change")) << where;
        }
        if (every_size) {
          fit_probe::check_sizes(&w, where);
          if (page == nav::Page::Write) {
            // Every writing mode's slot with its model, then one slot's picker open.
            auto& write = d.get<app::WriteOps>();
            write.toggle_slots_open();
            flush();
            fit_probe::check_sizes(&w, where + " slots");
            write.toggle_slot_picker("write-general");
            flush();
            fit_probe::check_sizes(&w, where + " slot picker");
            write.toggle_slot_picker("write-general");
            write.toggle_slots_open();
            flush();
          }
        } else {
          fit_probe::settle();
          fit_probe::check_fits(&w, where);
        }
      }
    }
  }
};

TEST_F(CapabilitySweep, every_key_of_the_catalog_and_defaults_left_out_or_at_its_ends) {
  std::vector<sweep_states::State> states;
  {
    sweep::ReplyLog log(home / "capability-sweep-replies.log");
    read_engine();
    // "list --json" also names "kb list --json": its keys are the search page's, swept there.
    for (const std::string match : {"list --json", "--json abilities"}) {
      ASSERT_FALSE(log.replies(match).empty()) << match;
      for (auto& state : sweep_states::of_replies(log, match))
        if (state.rule.find("|/kbs") == std::string::npos) states.push_back(std::move(state));
    }
  }
  for (const auto& [name, rule] : states) {
    sweep::Edit edit(rule);
    read_engine();
    check_pages(name, false);
  }
}

}  // namespace
namespace {

// Outside texts in both scripts and as long as users' (model names, writing modes, language and
// knowledge-base names, the engine's fit message), and every model installed and none.
TEST_F(CapabilitySweep, long_names_and_every_model_installed_and_none_fit_every_page) {
  const std::vector<std::pair<std::string, std::string>> states = {
      {"long family zh", "list --json|/models/*/family|long:zh"},
      {"long family en", "list --json|/models/*/family|long:en"},
      {"long id mixed",
       "list --json|/models/*/family|drop\nlist --json|/models/*/id|long:mixed\n"
       "--json abilities|/abilities/*/run_id|long:mixed\n"
       "--json abilities|/abilities/*/features/*/run_id|long:mixed"},
      {"long modes and languages zh",
       "--json abilities|/abilities/*/features/*/label|long:zh\n"
       "list --json|/models/*/translation/langs/*/zh|long:zh\n"
       "list --json|/models/*/translation/langs/*/en|long:en\n"
       "list --json|/models/*/hostFit/message|long:zh\n"
       "list --json|/models/*/license/name|long:zh\n"
       "kb list|/kbs/*/folder|long:zh\nkb list|/kbs/*/embedModel|long:zh"},
      {"long modes and languages en",
       "--json abilities|/abilities/*/features/*/label|long:en\n"
       "list --json|/models/*/translation/langs/*/en|long:en\n"
       "list --json|/models/*/hostFit/message|long:en\n"
       "kb list|/kbs/*/folder|long:en\nkb list|/kbs/*/embedModel|long:mixed"},
      {"every model installed",
       "list --json|/models/*/installed|=true\nlist --json|/models/*/ready|=true\n"
       "--json abilities|/abilities/*/model_installed|=true"},
      {"no model installed",
       "list --json|/models/*/installed|=false\nlist --json|/models/*/ready|=false\n"
       "--json abilities|/abilities/*/model_installed|=false"},
      {"many knowledge bases", "kb list|/kbs|repeat:3\nkb list|/kbs/*/folder|long:mixed"},
  };
  for (const auto& [name, rule] : states) {
    sweep::Edit edit(rule);
    read_engine();
    check_pages(name);
  }
}

}  // namespace
