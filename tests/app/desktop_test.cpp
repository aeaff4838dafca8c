// The Desktop state's operations: coalesced rendering, navigation, the modal host's closing rules,
// the popups, the initial refreshes against the engine double, the preferences save after a start
// without the file, the tear-down, and the reader's place kept over a change of layout.
#include "app/core/desktop.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <csignal>
#include <fstream>

#include "app/account/ops.h"
#include "app/bench/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/reading_place.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/examples/examples.h"
#include "app/finetune/ops.h"
#include "app/gen_defaults/ops.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/model_params/ops.h"
#include "app/models/ops.h"
#include "app/models_dir/ops.h"
#include "app/notice/ops.h"
#include "app/selection/ops.h"
#include "app/selfcheck/ops.h"
#include "app/settings/ops.h"
#include "app/shell/layers.h"
#include "app/speech/ops.h"
#include "app/translate/ops.h"
#include "app/update/ops.h"
#include "app/window_size/ops.h"
#include "app/write/ops.h"
#include "app_env.h"
#include "desktop_fixture.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "support/process.h"
#include "texts/i18n.h"
#include "ui/theme.h"

namespace desktop_test {

namespace {

using namespace vestral_desktop;
using app::Desktop;
using app_test::edit;
using nav::Page;

// Closes the dialog of `id` as Escape or a click outside (`guard`) would.
bool dismiss(Desktop& d, std::string_view id, bool guard) {
  // Row functions carry the closing rules. They return true when the request was handled, which
  // can also mean folding a list or keeping a panel open, and false when the dialog refuses.
  for (const app::DialogRow& row : app::dialog_rows())
    if (row.id == id) return row.dismiss(d, guard);
  // False is also a legitimate answer, the one a running benchmark gives, so a mistyped id has to
  // be reported here. Without it, an EXPECT_FALSE on the result would pass for a dialog that does
  // not exist.
  ADD_FAILURE() << "no dialog " << id;
  return false;
}

// The same start as the fixture's, for tests that must control the Desktop's lifetime themselves
// or look at it before anything has settled.
config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

using DesktopState = app_test::DesktopFixture;

// No event is processed between the construction and the checks, so the values read are those the
// constructor leaves, before any background answer can be applied. That is why this test does not
// use the settled fixture.
TEST(DesktopStart, OpensOnTheEnginePageWithTheInitialValues) {
  auto d = std::make_unique<Desktop>(fresh(), false);
  EXPECT_EQ(d->page(), Page::Engine);
  const auto& settings = d->get<app::SettingsOps>().state();
  EXPECT_EQ(settings.tab, nav::SettingsTab::General);
  EXPECT_FALSE(d->any_modal_open());
  EXPECT_EQ(settings.record.version, "0.6.2");
  EXPECT_FALSE(settings.record.autostart);
  EXPECT_EQ(settings.record.memory_guard, "balanced") << "placeholders until the engine answers";
  const auto& defaults = d->get<app::DefaultsOps>().state();
  EXPECT_EQ(defaults.retry_delay, std::chrono::seconds(30));
  EXPECT_EQ(defaults.offered.size(), 7u);
  const auto& discover = d->get<app::CatalogOps>().state().discover;
  EXPECT_EQ(discover.query.sort, "added");
  EXPECT_FALSE(discover.reversed);
}

// The same preferences start two Desktops. With the descending flag alone, the sort stays at
// "added" and is not reversed; once "size" is stored too, the flag takes effect and both come from
// the preferences.
TEST(DesktopStart, DiscoverSortComesFromThePreferencesWithItsOrder) {
  config::DesktopPrefs p;
  p.discover_desc = true;
  Desktop without(config::Loaded{p, config::Source::File}, false);
  EXPECT_EQ(without.get<app::CatalogOps>().state().discover.query.sort, "added");
  EXPECT_FALSE(without.get<app::CatalogOps>().state().discover.reversed)
      << "the order counts only with a stored sort";
  p.discover_sort = "size";
  Desktop with(config::Loaded{p, config::Source::File}, false);
  EXPECT_EQ(with.get<app::CatalogOps>().state().discover.query.sort, "size");
  EXPECT_TRUE(with.get<app::CatalogOps>().state().discover.reversed);
}

// Three requests, two plain notifications and one navigation, fall into one turn of the event
// loop. A caller may therefore notify as often as it likes within an operation, but cannot expect
// a frame before control returns to the loop.
TEST_F(DesktopState, ManyNotificationsInOneTurnRenderOnce) {
  const uint64_t before = d->render_count();
  d->notify();
  d->notify();
  d->navigate(Page::Capabilities);
  // The count must not have moved yet: a render made inside notify or navigate would show here,
  // and the later comparison alone could not tell which of the calls had caused it.
  EXPECT_EQ(d->render_count(), before);
  QCoreApplication::processEvents();
  EXPECT_EQ(d->render_count(), before + 1);
}

// Some targets have no page of their own and fold into another: Tts and Duplex show Asr, CodeAgent
// shows Chat, Vision shows Ocr. The scroll goes to the top when the page shown changes, not when
// the target does.
TEST_F(DesktopState, NavigationFoldsKeepsTheScrollOnTheSamePageAndClosesTheDeviceMenu) {
  struct Step {
    Page target, shown;
    int resets;  // cumulative
    bool focuses_an_input;
  } steps[] = {{Page::Tts, Page::Asr, 1, false},       {Page::Duplex, Page::Asr, 1, false},
               {Page::Chat, Page::Chat, 2, true},      {Page::CodeAgent, Page::Chat, 2, true},
               {Page::Engine, Page::Engine, 3, false}, {Page::Engine, Page::Engine, 3, false},
               {Page::Vision, Page::Ocr, 4, false},    {Page::Settings, Page::Settings, 5, false}};
  // The steps depend on their order, as each starts on the page the one before left. From Engine,
  // Tts gives reset 1; Duplex folds to the same Asr and stays at 1; Chat gives 2, CodeAgent keeps
  // 2, the first Engine gives 3 and the second keeps it.
  for (const auto& s : steps) {
    // The menu is opened again before each step, so the steps that stay on the same page also have
    // to close it. edit gives a test write access to the state that state() hands out for reading.
    edit(d->get<app::SettingsOps>()).device_menu_open = true;
    d->navigate(s.target);
    EXPECT_EQ(d->page(), s.shown) << int(s.target);
    EXPECT_EQ(scroll_resets, s.resets) << int(s.target);
    // Chat is the one page in this table with an input to focus. For the others route_input must
    // be null, including Ocr and Settings.
    EXPECT_EQ(d->route_input() != nullptr, s.focuses_an_input) << int(s.target);
    EXPECT_FALSE(d->get<app::SettingsOps>().state().device_menu_open);
  }
}

TEST_F(DesktopState, EnteringTheEnginePageRefreshesItEachTime) {
  // The Desktop starts on the engine page, so it is left first; the generation is read after that.
  // The two navigations that follow are then a real entry and a repeat on the page already shown,
  // and each must raise the number by one.
  d->navigate(Page::Capabilities);
  const auto gen = d->get<app::EngineOps>().state().refresh_gen.value;
  d->navigate(Page::Engine);
  d->navigate(Page::Engine);
  EXPECT_EQ(d->get<app::EngineOps>().state().refresh_gen.value, gen + 2);
}

// Dismissal works in layers. The first request folds the open list and leaves the panel, the
// guarded one is handled yet keeps the panel because of its edits, and the unguarded one drops the
// panel. The order matters, since an open list would absorb any of the later requests.
TEST_F(DesktopState, ParamsPanelFoldsAListFirstAndAnOutsideClickKeepsUnsavedEdits) {
  app::ParamsPanel panel{.model = "m"};
  panel.open_select = "thinking";
  // A field with a typed value is what the guarded dismissal below has to protect.
  panel.fields.push_back({"temperature", "models.params.temperature", "0.9"});
  edit(d->get<app::ModelParamsOps>()).panel = panel;
  // This refers to the optional inside the state, not to a copy, so the checks below see each
  // dismissal take effect. It has to be tested for a value before it is read through.
  const auto& params = d->get<app::ModelParamsOps>().state().panel;
  EXPECT_TRUE(dismiss(*d, "modal-params", false));
  ASSERT_TRUE(params);
  EXPECT_FALSE(params->open_select);
  EXPECT_TRUE(dismiss(*d, "modal-params", true));
  EXPECT_TRUE(params) << "an outside click must not discard edits";
  EXPECT_TRUE(dismiss(*d, "modal-params", false));
  EXPECT_FALSE(params) << "Escape closes even with unsaved edits";
  EXPECT_TRUE(dismiss(*d, "modal-params", false))
      << "closing an absent panel still reports handled";
}

// The benchmark's model is what marks its dialog as open. While running is set, the dismissal
// returns false and the model stays; with the flag cleared, the same request succeeds and empties
// it.
TEST_F(DesktopState, RunningBenchmarkRefusesToCloseAndOthersClose) {
  {
    auto& bench = edit(d->get<app::BenchOps>());
    bench.model = "m";
    bench.running = true;
  }
  EXPECT_FALSE(dismiss(*d, "modal-bench", false));
  EXPECT_TRUE(d->get<app::BenchOps>().state().model);
  edit(d->get<app::BenchOps>()).running = false;
  EXPECT_TRUE(dismiss(*d, "modal-bench", false));
  EXPECT_FALSE(d->get<app::BenchOps>().state().model);
  d->get<app::ImportOps>().open();
  d->get<app::SelfCheckOps>().open("m");
  edit(d->get<app::NoticeOps>()).prompt = app::NoticePrompt{};
  // Escape walks the dialogs from the top: notice, self-check, import.
  std::vector<std::string_view> closed;
  // The topmost dialog is looked up again after each dismissal, because the row found before has
  // just closed. The loop counts on every dismissal really removing its dialog, as a null top is
  // what ends it.
  while (const app::DialogRow* top = app::topmost_dialog(*d)) {
    closed.push_back(top->id);
    EXPECT_TRUE(top->dismiss(*d, false));
  }
  EXPECT_EQ(closed,
            (std::vector<std::string_view>{"modal-notice", "modal-selfcheck", "modal-import"}));
  EXPECT_FALSE(d->any_modal_open());
}

// Toggling with another id moves the popup straight from "a" to "b" and closes the menus that
// belonged to "a". Toggling with the id already open closes the popup and withdraws the pending
// removal, so a confirmation cannot outlive the popup it was asked in.
TEST_F(DesktopState, ModelPopupTogglesAndSwitchesInOneStep) {
  auto& models = d->get<app::ModelsOps>();
  const auto& s = models.state();
  models.toggle_model_popup("a");
  EXPECT_EQ(s.model_popup, "a");
  edit(models).confirm_remove = "a";
  edit(models).imported_cap_picker = "a";
  edit(models).card_slot_menu = "a";
  models.toggle_model_popup("b");
  EXPECT_EQ(s.model_popup, "b");
  EXPECT_FALSE(s.imported_cap_picker);
  EXPECT_FALSE(s.card_slot_menu);
  models.toggle_model_popup("b");
  EXPECT_FALSE(s.model_popup);
  EXPECT_FALSE(s.confirm_remove);
  // The picker follows the same rule as the popup: a second toggle with the same id closes it.
  models.toggle_imported_cap_picker("x");
  models.toggle_imported_cap_picker("x");
  EXPECT_FALSE(s.imported_cap_picker);
}

TEST_F(DesktopState, FailedCapabilityChangeShowsTheSwitchErrorAfterClosingAtOnce) {
  // These variables steer the engine double: the first names the command that shall fail, the
  // second the text it puts on its error output. They must be set before the change is requested,
  // since the command is started from there.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "set-capability");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "no such model");
  auto& models = d->get<app::ModelsOps>();
  const auto& s = models.state();
  edit(models).model_popup = "k";
  edit(models).imported_cap_picker = "k";
  models.set_imported_capability(data::domain::Domain::translate, "imp-1", "translate");
  // No event has been processed since the request, so these two checks show that the popup and the
  // picker close at once, without waiting for the engine to accept or refuse the change.
  EXPECT_FALSE(s.model_popup);
  EXPECT_FALSE(s.imported_cap_picker);
  // The failure is the capability switch error the page banners show, not a copy of it.
  const auto& sel = d->get<app::SelectionOps>().state();
  EXPECT_TRUE(app_test::wait_until([&] { return sel.switch_error.has_value(); }));
  // The environment belongs to the whole process. It may be cleared only after the failure has
  // arrived, or the command might still run without it, and it must be cleared before other tests
  // start the double.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
  EXPECT_NE(sel.switch_error->find("no such model"), std::string::npos) << *sel.switch_error;
  EXPECT_EQ(sel.switch_error_domain, data::domain::Domain::translate);
}

TEST_F(DesktopState, ClickAwayLayersShowWithTheirPopupsAndCloseThem) {
  // An unknown id is reported as a failure, because a plain false would satisfy the checks that a
  // layer is hidden. The click helper below has no such report; the ids given to it have each gone
  // through this one first.
  auto shown = [&](std::string_view id) {
    for (const app::ClickAwayRow& row : app::click_away_rows())
      if (row.id == id) return row.shown(*d);
    ADD_FAILURE() << id;
    return false;
  };
  auto click = [&](std::string_view id) {
    for (const app::ClickAwayRow& row : app::click_away_rows())
      if (row.id == id) row.dismiss(*d);
  };
  auto& models = d->get<app::ModelsOps>();
  // The Desktop is still on its starting page here, so this layer goes by the popup's state alone,
  // unlike the device menu's layer further down, which also asks for the page and the tab.
  edit(models).model_popup = "a";
  edit(models).confirm_remove = "a";
  EXPECT_TRUE(shown("models-popup-dismiss"));
  click("models-popup-dismiss");
  EXPECT_FALSE(models.state().model_popup);
  EXPECT_FALSE(models.state().confirm_remove);

  // The device menu's layer belongs to the engine tab of the settings page only.
  edit(d->get<app::SettingsOps>()).device_menu_open = true;
  EXPECT_FALSE(shown("settings-device-dismiss"));
  d->navigate(Page::Settings);
  d->get<app::SettingsOps>().set_tab(nav::SettingsTab::Engine);
  // Navigation closes the device menu, so the flag set before it is gone by now and has to be set
  // again.
  edit(d->get<app::SettingsOps>()).device_menu_open = true;
  EXPECT_TRUE(shown("settings-device-dismiss"));
  click("settings-device-dismiss");
  EXPECT_FALSE(d->get<app::SettingsOps>().state().device_menu_open);

  // The research page's science tab shows the science pane.
  d->get<app::SelectionOps>().set_research_tab("science");
  d->navigate(Page::Research);
  // The history flags are kept per pane, and the layer closes the flag of the active pane. The
  // expected result below, with the third flag cleared, holds only if the science pane is the
  // active one, hence the ASSERT.
  ASSERT_EQ(d->get<app::ConvoOps>().active_convo(), nav::Pane::Science);
  // Three popups of different operations are opened under one layer. A single click has to close
  // them all: the language picker of the translation, the history of the active pane and the
  // speech language picker. After it the layer itself is no longer shown.
  d->get<app::TranslateOps>().open_picker(app::TranslatePicker::Target);
  edit(d->get<app::ConvoOps>()).history_open = {true, true, true};
  d->get<app::SpeechOps>().set_tts_lang_picker(true);
  EXPECT_TRUE(shown("cap-popup-dismiss"));
  click("cap-popup-dismiss");
  EXPECT_EQ(d->get<app::TranslateOps>().state().picker, app::TranslatePicker::None);
  EXPECT_EQ(d->get<app::ConvoOps>().state().history_open, (std::array<bool, 3>{true, true, false}))
      << "only the active pane";
  EXPECT_FALSE(d->get<app::SpeechOps>().state().tts_lang_picker_open);
  EXPECT_FALSE(shown("cap-popup-dismiss"));
  edit(d->get<app::UpdateOps>()).installed = "1.2.3";
  // Dismissing the pill forgets the installed version, which is the value that stood for it in the
  // state.
  d->get<app::UpdateOps>().dismiss_restart_pill();
  EXPECT_FALSE(d->get<app::UpdateOps>().state().installed);
}

TEST_F(DesktopState, InitialRefreshesRunInOrderAndFillCatalogAndDefaults) {
  // The log of the double is emptied first, so that the calls looked for at the end come from
  // these refreshes and not from the fixture's start.
  app_test::clear_double_log();
  d->run_initial_refreshes();
  // The names are recorded as the refreshes are started, so the order can be read at once, without
  // waiting for their results. The first eight and the last are fixed here; what lies between them
  // is left open.
  EXPECT_EQ(d->refreshes_started.front(), "refresh_engine");
  EXPECT_EQ(d->refreshes_started[1], "autostart_engine_on_launch");
  EXPECT_EQ(d->refreshes_started[2], "reattach_gen_jobs");
  EXPECT_EQ(d->refreshes_started[3], "refresh_auth");
  EXPECT_EQ(d->refreshes_started[4], "refresh_catalog");
  EXPECT_EQ(d->refreshes_started[5], "refresh_kbs");
  EXPECT_EQ(d->refreshes_started[6], "refresh_chat_kb_support");
  EXPECT_EQ(d->refreshes_started[7], "ft_refresh_models");
  EXPECT_EQ(d->refreshes_started.back(), "auto_update_check");
  const auto& catalog = d->get<app::CatalogOps>().state();
  const auto& defaults = d->get<app::DefaultsOps>().state();
  // The catalog and the defaults are filled by separate background results that may arrive in
  // either order, so both flags are awaited before either content is read.
  ASSERT_TRUE(app_test::wait_until([&] { return catalog.loaded && defaults.table.loaded; }));
  EXPECT_FALSE(catalog.models.empty());
  // The double names an image model, so image joins the offered capabilities; decision does not.
  EXPECT_EQ(
      std::count(defaults.offered.begin(), defaults.offered.end(), data::domain::Domain::image), 1);
  EXPECT_EQ(
      std::count(defaults.offered.begin(), defaults.offered.end(), data::domain::Domain::decision),
      0);
  // The two loaded flags say nothing about the other refreshes, which may still be running. The
  // log is therefore read after everything has settled.
  app_test::settle();
  const auto calls = app_test::double_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "list --json --refresh"), calls.end())
      << "the first catalog read asks the engine to refresh it";
  EXPECT_NE(std::find(calls.begin(), calls.end(), "--json abilities"), calls.end());
  EXPECT_FALSE(d->get<app::SettingsOps>().state().record.download_source.empty());
}

// The background work returns a value, but its receiver is destroyed before the event loop has had
// a turn to deliver it. The apply step must then be skipped, since it would be handed a Desktop
// that no longer exists.
TEST_F(DesktopState, AResultForAGoneStateIsDropped) {
  bool applied = false;
  app::run_in_background(
      d.get(), [] { return std::optional(1); },
      [&](Desktop&, std::optional<int>) { applied = true; });
  d.reset();
  app_test::settle();
  EXPECT_FALSE(applied);
}

// Each job takes a number from the shared generation, and its last argument decides on delivery
// whether that number is still the current one. All three are started before the loop runs, so by
// then the third bump has made the first two stale and only the value 3 is applied.
TEST_F(DesktopState, ASupersededResultIsDropped) {
  std::vector<int> applied;
  app::Generation gen;
  for (int i = 1; i <= 3; ++i) {
    // The number is captured by value and the generation by reference: a job must remember its own
    // number but compare it with the latest. The generation therefore has to live until settle has
    // returned.
    const auto mine = gen.bump();
    app::run_in_background(
        d.get(), [i] { return std::optional(i); },
        [&](Desktop&, std::optional<int> v) { applied.push_back(*v); },
        [&gen, mine](const Desktop&) { return gen.is(mine); });
  }
  app_test::settle();
  EXPECT_EQ(applied, std::vector<int>{3});
}

TEST_F(DesktopState, FirstFrameAppliesPlaceholdersAndALanguageSwitchReappliesThem) {
  // The language flag is global to the process, so it is set here instead of relying on what an
  // earlier test left behind.
  i18n::EN = false;
  // Placeholders are put in place during a render. Calling it directly gives the test a frame at a
  // known moment, without going through the event loop.
  d->render();
  const auto placeholder = [&](std::string_view id) {
    return d->input(id)->placeholder().toStdString();
  };
  EXPECT_EQ(placeholder("input-models-search"), i18n::entry("models.search_ph").zh);
  EXPECT_EQ(placeholder("input-vision"), i18n::entry("app.placeholder.vision").zh);
  EXPECT_EQ(placeholder("input-write-text"),
            i18n::entry("cap.write.input_placeholder.proofread").zh)
      << "the general writing mode shows the proofreading placeholder too";
  d->get<app::SettingsOps>().set_language("en");
  d->render();
  EXPECT_EQ(placeholder("input-models-search"), i18n::entry("models.search_ph").en);
  EXPECT_EQ(placeholder("input-vision"), i18n::entry("app.placeholder.vision").en);
  EXPECT_EQ(placeholder("input-write-text"),
            i18n::entry("cap.write.input_placeholder.proofread").en);
  d->get<app::SettingsOps>().set_language("zh");
  d->render();
  EXPECT_EQ(placeholder("input-models-search"), i18n::entry("models.search_ph").zh);
}

// The inputs are made when first asked for. One made late gets its placeholder in the language
// of the moment, the inputs of one example group show parts of the same example, and the writing
// box made after a mode change shows that mode's placeholder once the next frame has run.
TEST_F(DesktopState, InputsAreMadeOnFirstUseWithThePlaceholdersOfTheMoment) {
  // The list has a place for each known input and holds null until that input is made.
  for (const app::TextInput* in : d->inputs()) EXPECT_EQ(in, nullptr) << "made before use";
  i18n::EN = false;
  d->render();
  d->get<app::SettingsOps>().set_language("en");
  d->render();
  // input_if_made only looks, whereas input makes the widget when it is missing. This check has to
  // come before the next line, which makes it.
  EXPECT_EQ(d->input_if_made("input-models-search"), nullptr) << "a frame made an input";
  EXPECT_EQ(d->input("input-models-search")->placeholder().toStdString(),
            i18n::entry("models.search_ph").en);
  EXPECT_EQ(d->input("input-dna-bases")->text(), "600") << "lost its first text";

  const app::TextInput* question = d->input("input-decision-question");
  // Asking for the question is enough to make the options as well. Were they made separately, each
  // could pick its own example and the pair shown would not belong together.
  const app::TextInput* options = d->input_if_made("input-decision-options");
  ASSERT_NE(options, nullptr) << "a group's input was made apart from the others";
  const std::string asked = question->placeholder().toStdString();
  const std::string offered = options->placeholder().toStdString();
  bool one_example = false;
  // The options must equal the example's third part exactly, while the question need only contain
  // the second part, as its placeholder may carry more words around it. Both have to match within
  // the same example.
  for (const auto& example : app::examples::group_list(app::examples::DECISION, true))
    one_example |= offered == example[2] && asked.find(example[1]) != std::string::npos;
  EXPECT_TRUE(one_example) << "question \"" << asked << "\" and options \"" << offered
                           << "\" come from different examples";

  d->get<app::WriteOps>().set_mode(data::write_mode::WriteMode::Typeset);
  d->render();
  // The box is made after the render that followed the mode change, so that frame could not have
  // given it the mode's placeholder. The wait below lets the event loop bring the next frame,
  // which does.
  const app::TextInput* write = d->input("input-write-text");
  const std::string typeset(i18n::entry("cap.write.input_placeholder.typeset").en);
  EXPECT_TRUE(app_test::wait_until([&] { return write->placeholder().toStdString() == typeset; }))
      << "shows \"" << write->placeholder().toStdString() << "\"";
  // Nothing is compared after this; it returns the language to the Chinese the test began with, as
  // the setting is shared by the whole process.
  d->get<app::SettingsOps>().set_language("zh");
  d->render();
}

// Entering a page starts the reads that page needs, also when it is shown already; the models
// library scans for importable files only on its first entry.
TEST_F(DesktopState, EnteringAPageStartsTheReadsItNeeds) {
  using Calls = std::vector<std::string>;
  struct Entry {
    Page page;
    Calls wanted;  // each started once
    Calls unwanted;
  } entries[] = {
      {Page::Capabilities, {}, {}},
      {Page::Engine, {"serve status --json", "list --json"}, {}},
      {Page::Models,
       {"--json abilities", "list --json", "--json log stats memory", "--json import scan"},
       {}},
      {Page::Models, {"--json abilities", "list --json"}, {"--json import scan"}},
      {Page::Finetune,
       {"auth status --json --local", "--json finetune recipes", "--json finetune models"},
       {}},
      {Page::Integrations, {}, {}},
      {Page::Account, {"auth status --json --local"}, {}},
      {Page::Account, {"auth status --json --local"}, {}},
      {Page::Settings, {}, {}},
  };
  // The table is one walk through the pages, so an entry depends on those before it. Models comes
  // twice in a row: the first entry scans for importable files, the second repeats the other reads
  // without the scan. Account comes twice to show that its read is repeated on a page already
  // shown.
  for (const Entry& e : entries) {
    SCOPED_TRACE(int(e.page));
    // The reads of the previous page have to finish before the log is cleared, or their late calls
    // would be counted for this one.
    ASSERT_TRUE(app_test::wait_quiet());
    app_test::clear_double_log();
    d->navigate(e.page);
    ASSERT_TRUE(app_test::wait_quiet());
    const Calls calls = app_test::double_calls();
    const auto count = [&](const std::string& c) {
      return std::count(calls.begin(), calls.end(), c);
    };
    // A wanted call must appear at least once; repeats and further calls pass. Only a page with an
    // empty wanted list is held to an exact result, no call at all.
    for (const std::string& c : e.wanted) EXPECT_GE(count(c), 1) << c;
    for (const std::string& c : e.unwanted) EXPECT_EQ(count(c), 0) << c;
    if (e.wanted.empty()) {
      EXPECT_EQ(calls, Calls{});
    }
  }
}

TEST_F(DesktopState, ThePaletteFollowsTheDesktopOnlyWithTheSystemTheme) {
  using data::settings::Theme;
  struct Step {
    Theme theme;
    bool desktop_light;
    bool flag_after;
    bool renders;
  } steps[] = {{Theme::Light, false, true, false},
               {Theme::Dark, false, true, false},
               {Theme::System, false, false, true},
               {Theme::System, false, false, false},
               {Theme::System, true, true, true}};
  vestral_desktop::theme::LIGHT = true;
  // The flag starts light. With Light and Dark a change of the desktop's look leaves it alone.
  // With System, dark turns it off and renders, a second dark report changes nothing and renders
  // nothing, and light turns it on and renders again.
  for (const Step& s : steps) {
    const auto word = data::settings::word_of(data::settings::THEMES, s.theme);
    // The theme is written straight into the record, without the operation that would apply it.
    // This is why the flag is still light in the Dark step: what is tested is the reaction to the
    // desktop alone.
    edit(d->get<app::SettingsOps>()).record.theme = s.theme;
    // Lets any render still pending happen before the count is taken, so that a later increase can
    // only come from the appearance change.
    QCoreApplication::processEvents();
    const auto before = d->render_count();
    d->get<app::SettingsOps>().on_appearance_changed(s.desktop_light);
    QCoreApplication::processEvents();
    EXPECT_EQ(vestral_desktop::theme::LIGHT.load(), s.flag_after) << word << " " << s.desktop_light;
    EXPECT_EQ(d->render_count() > before, s.renders) << word << " " << s.desktop_light;
  }
  // The flag is global, so it goes back to light for the tests that follow.
  vestral_desktop::theme::LIGHT = true;
}

TEST_F(DesktopState, ModelsSearchTypingScrollsToTheTopAndRedraws) {
  // Starting on page 2 makes the return to the first page visible; on page 0 the check below would
  // hold without any reset.
  edit(d->get<app::CatalogOps>()).discover.page = 2;
  const auto before = d->render_count();
  const int resets = scroll_resets;
  // Setting the text counts as typing. The scroll reset and the return to the first page happen
  // within this call, whereas the redraw is only requested and comes with the next turn of the
  // event loop.
  d->input("input-models-search")->set_text("q");
  EXPECT_EQ(scroll_resets, resets + 1);
  EXPECT_EQ(d->get<app::CatalogOps>().state().discover.page, 0u)
      << "the library goes back to its first page";
  QCoreApplication::processEvents();
  EXPECT_GT(d->render_count(), before);
}

// The signal is sent for all three key presses and carries the modifiers, Shift as its first
// argument and Control as its second. The receiver can thus tell them apart, while the input
// itself decides whether a line break goes into the text.
TEST(TextInputKeys, EnterSubmitsShiftEnterBreaksTheLine) {
  app::TextInput chat("chat", 1, 6);
  chat.set_submits(true);
  QSignalSpy spy(&chat, &app::TextInput::enter);
  QTest::keyClick(&chat, Qt::Key_Return);
  QTest::keyClick(&chat, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClick(&chat, Qt::Key_Return, Qt::ControlModifier);
  // The arguments are read by index below, which needs all three signals to have been recorded.
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy[0][0].toBool(), false);
  EXPECT_EQ(spy[1][0].toBool(), true);
  EXPECT_EQ(spy[2][1].toBool(), true);
  EXPECT_EQ(chat.text(), "\n") << "only Shift+Enter inserts a line break";
  app::TextInput port("port", 1, 1);
  QTest::keyClick(&port, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(port.text(), "") << "a one-line field never breaks";
}

// Saving has to merge into the file. The Desktop holds default values for the theme and the
// language, yet the file keeps Dark and En, and only the setting changed in this session is
// written over it.
TEST(SavePrefs, AStartWithoutTheFileDoesNotOverwriteWhatTheUserSet) {
  config::DesktopPrefs on_disk;
  on_disk.theme = data::settings::Theme::Dark;
  on_disk.lang = data::settings::Lang::En;
  config::save(on_disk);
  // The file does exist by now; the Desktop is simply told that it started without one, so what it
  // holds in memory differs from what is on disk.
  Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::NoPath}, false);
  edit(d.get<app::SettingsOps>()).record.idle_sleep = false;
  d.get<app::SettingsOps>().save_prefs();
  const auto now = config::load();
  EXPECT_EQ(now.theme, data::settings::Theme::Dark);
  EXPECT_EQ(now.lang, data::settings::Lang::En);
  EXPECT_FALSE(now.idle_sleep);
}

TEST(TearDown, KillsAndReapsChildrenAndRemovesJobFiles) {
  // Both files lie in the same directory, but only the download log is handed to the Desktop. The
  // other one surviving shows that the tear-down removes the files it was given and does not sweep
  // the directory.
  const auto dir = app_test::home() / "jobs";
  std::filesystem::create_directories(dir);
  const auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
  const auto dl = dir / "orvalis-download-m.log", keep = dir / "other.log";
  for (const auto& p : {dl, keep}) touch(p);
  pid_t pid = 0;
  app_test::clear_double_log();
  {
    // The inner block ends the Desktop's life: its destructor does the work that is examined after
    // the closing brace.
    Desktop d(fresh(), false);
    // One engine call of this Desktop's own, so the log read below is shown to hold its calls.
    d.get<app::EngineOps>().refresh();
    ASSERT_TRUE(app_test::wait_until(
        [&] { return d.get<app::EngineOps>().state().refresh_inflight == 0; }));
    // A sleep of 30 seconds outlasts the test by far, so the child being gone afterwards means
    // that it was killed and did not just finish.
    dessaro_core::process::Command sleeper("sleep");
    sleeper.arg("30");
    auto child = dessaro_core::process::spawn(sleeper);
    ASSERT_TRUE(child);
    // The process id is noted before the child is moved into the download slot, which owns it from
    // then on.
    pid = child->pid();
    d.get<app::DownloadsOps>().slot.put(std::move(*child));
    edit(d.get<app::DownloadsOps>()).log = dl;
  }
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that nobody
  // has waited for still exists as a zombie, so -1 shows that it was reaped as well.
  EXPECT_EQ(::kill(pid, 0), -1) << "the child was killed and reaped";
  EXPECT_FALSE(std::filesystem::exists(dl));
  EXPECT_TRUE(std::filesystem::exists(keep));
  app_test::settle();
  const auto calls = app_test::double_calls();
  // Without at least one recorded call, the loop below would have nothing to look at and would
  // pass even if the log were broken.
  ASSERT_FALSE(calls.empty()) << "the refresh's calls are in the log";
  for (const std::string& call : calls)
    EXPECT_EQ(call.find("serve stop"), std::string::npos) << "quitting leaves the engine running";
}

// The names deleted from `dir`, in the order the deletions happened.
std::vector<std::string> deletions(int fd) {
  std::vector<std::string> names;
  // The kernel writes inotify_event records into this buffer and they are read in place, so it
  // needs their alignment.
  alignas(inotify_event) char buf[16384];
  // The descriptor is expected to be non-blocking: once the queue is empty, read returns -1 and
  // the loop ends. On a blocking one it would wait for further deletions.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      // The name is padded with null bytes up to len, and taking it as a C string drops them.
      // Events about the watched directory itself have a len of 0 and carry no name.
      if ((ev->mask & IN_DELETE) && ev->len) names.emplace_back(ev->name);
      // Records vary in size, as len counts the name with its padding, so the next one starts
      // after the header plus len.
      at += ssize_t(sizeof(inotify_event) + ev->len);
    }
  return names;
}

TEST(TearDown, RemovesJobFilesInItsOrderAfterTheRunsEndAndTheUsersDataLast) {
  const auto dir = app_test::home() / "teardown-order";
  std::filesystem::create_directories(dir);
  const std::vector<std::string> order = {"orvalis-download-m.log",
                                          "orvalis-ft-download.log",
                                          "orvalis-kb-index.progress.jsonl",
                                          "orvalis-kb-index.log",
                                          "orvalis-migrate.log",
                                          "orvalis-bench.out",
                                          "orvalis-bench.err",
                                          "ft-data.jsonl"};
  for (const auto& name : order) std::ofstream(dir / name) << "x";
  // The watch has to be in place before the Desktop is destroyed. The kernel queues the deletions
  // in the order they happen, so they can be read afterwards in one go.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::inotify_add_watch(fd, dir.c_str(), IN_DELETE), 0);
  {
    Desktop d(fresh(), false);
    edit(d.get<app::DownloadsOps>()).log = dir / order[0];
    edit(d.get<app::FinetuneOps>()).ft_dl_log = (dir / order[1]).string();
    // Only the index log is handed over. The progress file, order[2], is nevertheless expected to
    // be deleted, and before the log, so the tear-down finds it by way of the log's path.
    edit(d.get<app::KbOps>()).kb_index_log = dir / order[3];
    edit(d.get<app::ModelsDirOps>()).migrate.log_path = dir / order[4];
    edit(d.get<app::BenchOps>()).temp_files = std::pair{dir / order[5], dir / order[6]};
    edit(d.get<app::FinetuneOps>()).ft_data_file = (dir / order[7]).string();
  }
  // Comparing the whole list demands more than the order: a file left behind, or one deleted
  // twice, would fail as well.
  EXPECT_EQ(deletions(fd), order);
  ::close(fd);
}

}  // namespace

namespace {

TEST(TextInputKeys, TabMovesTheFocusOutOfAnInput) {
  // The layout gives the inputs to the host as their parent, so they are destroyed with it and
  // need no delete.
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* first = new vestral_desktop::app::TextInput("first", 4, 14);
  auto* second = new vestral_desktop::app::TextInput("second", 1, 1);
  layout->addWidget(first);
  layout->addWidget(second);
  host.show();
  first->setFocus();
  QCoreApplication::processEvents();
  // A plain text edit takes Tab as text by default. These inputs must pass it on so that the
  // keyboard can leave them, also a tall one with several lines such as this.
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(second->hasFocus());
  EXPECT_EQ(first->text(), "") << "Tab does not indent";
  // Qt reports Shift+Tab as the key Backtab with Shift held, so that is what has to be sent to go
  // backwards.
  QTest::keyClick(second, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(first->hasFocus());
}

// record_anchor takes the offset and its maximum and keeps their ratio; restore_offset takes the
// anchor, the new maximum and the present offset. For 200 of 500 the ratio is 0.4, which gives 400
// in a range of 1000, provided the present offset is still about 200.
TEST(ReadingPosition, RestoresTheFractionUnlessTheReaderMoved) {
  using vestral_desktop::app::reading_place::record_anchor;
  using vestral_desktop::app::reading_place::restore_offset;
  EXPECT_FALSE(record_anchor(0, 500).present) << "at the top nothing is recorded";
  // A range of 0 has nothing to scroll and would make the ratio a division by zero, so no anchor
  // is recorded.
  EXPECT_FALSE(record_anchor(100, 0).present);
  const auto forty = record_anchor(200, 500);
  ASSERT_TRUE(forty.present);
  EXPECT_FLOAT_EQ(forty.ratio, 0.4f);
  // No result would read as -1 here, which is far from the expected offset, so a missing value
  // fails the comparison instead of being read through.
  EXPECT_NEAR(restore_offset(forty, 1000, 200).value_or(-1), 400.0, 0.01);
  EXPECT_NEAR(restore_offset(forty, 1000, 200.4).value_or(-1), 400.0, 0.01)
      << "within half a pixel";
  EXPECT_EQ(restore_offset(forty, 1000, 260), std::nullopt) << "the reader scrolled meanwhile";
  const auto end = record_anchor(500, 500);
  EXPECT_NEAR(restore_offset(end, 900, 500).value_or(-1), 900.0, 0.01) << "the end stays the end";
  // A recorded offset beyond the new range compares with the new maximum.
  EXPECT_NEAR(restore_offset(end, 300, 300).value_or(-1), 300.0, 0.01);

  // The page first shortens (a note above the text leaves), taking the reader at the end down
  // with it, then grows: the reader did not move and is put at the new end; one who scrolled
  // after the shortening is left where they went.
  using vestral_desktop::app::reading_place::follow_range;
  // The first follow_range lowers the noted offset from 502 to the new maximum 468, and the
  // second, to 1236, leaves it there. A reader found at 468 has thus not moved, and the ratio 1
  // puts them at 1236; one found at 300 has moved and gets no offset.
  auto shortened = record_anchor(502, 502);
  follow_range(shortened, 468);
  follow_range(shortened, 1236);
  EXPECT_NEAR(restore_offset(shortened, 1236, 468).value_or(-1), 1236.0, 0.01);
  EXPECT_EQ(restore_offset(shortened, 1236, 300), std::nullopt);
  auto grown = record_anchor(200, 500);
  follow_range(grown, 1000);
  EXPECT_NEAR(restore_offset(grown, 1000, 200).value_or(-1), 400.0, 0.01)
      << "a longer range leaves the offset alone";
  // A negative maximum counts as 0, which takes the noted offset down to 0 and not to -5.
  follow_range(grown, -5);
  EXPECT_EQ(grown.offset, 0.f) << "an empty range is no range below 0";
}

// Counts the paint events a widget receives.
struct PaintCount : QObject {
  int n = 0;
  // Returning false lets the event go on to the widget, so counting does not change what is
  // painted.
  bool eventFilter(QObject*, QEvent* e) override {
    n += e->type() == QEvent::Paint;
    return false;
  }
};

// A caret blink repaints a small rect of the lines' area. Where the box's fill is one opaque
// colour under the whole area, the lines paint that colour themselves and nothing beneath the box
// is painted again; where the rounding, a translucent fill or the dimmed look of a disabled box
// reaches into the area, what lies beneath still shows through. Either way the picture is the one
// the box paints itself.
TEST(TextInputPaint, ACaretBlinkRepaintsTheLinesAloneWhereTheFillIsOpaqueUnderThem) {
  struct Case {
    const char* what;
    const char* sheet;
    bool enabled;
    bool lines_alone;
  };
  // Each sheet is set between "QPlainTextEdit{" and "}". The last one uses this: it closes the
  // rule itself and opens a second one for the disabled state, which the final brace then closes.
  const Case cases[] = {
      {"padded rounded box",
       "background:#fdfdfd;border:1px solid #c0c0c0;border-radius:12px;"
       "padding:6px 10px;",
       true, true},
      {"rounding reaching into the lines",
       "background:#fdfdfd;border:1px solid #c0c0c0;"
       "border-radius:12px;padding:0;",
       true, false},
      {"translucent fill",
       "background:rgba(250,250,250,120);border:1px solid #c0c0c0;"
       "border-radius:12px;padding:6px 10px;",
       true, false},
      {"disabled and dimmed",
       "background:#fdfdfd;border:1px solid #c0c0c0;border-radius:12px;"
       "padding:6px 10px;}QPlainTextEdit:disabled{background:rgba(250,250,250,120);",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget host;
    // The strong red behind the box makes anything that shows through change the picture. The rule
    // names the host by its object name, so the colour is not passed on to the input.
    host.setStyleSheet("QWidget#host{background:#d04060;}");
    host.setObjectName("host");
    host.setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* input = new app::TextInput("input-probe", 2, 2);
    input->setStyleSheet(QString("QPlainTextEdit{%1}").arg(c.sheet));
    layout->addWidget(input);
    host.resize(320, 120);
    host.show();
    input->setEnabled(c.enabled);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // The counters are installed once the window has been exposed, so that the paints of its first
    // showing are not counted as the blink's.
    PaintCount beneath, lines;
    host.installEventFilter(&beneath);
    input->viewport()->installEventFilter(&lines);
    input->viewport()->update(QRect(1, 1, 2, 18));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.n > 0; }));
    // A parent is painted before its children, so by the time the lines have been painted, any
    // repaint of the host that belongs to it has been counted too.
    EXPECT_EQ(beneath.n == 0, c.lines_alone) << "paints beneath the box: " << beneath.n;

    const QImage picture = host.grab().toImage();
    // Switching off the fill of the lines' area lets the box paint its background on its own. The
    // two pictures must be equal, or the quicker way would alter the look.
    input->viewport()->setAutoFillBackground(false);
    const QImage plain = host.grab().toImage();
    EXPECT_EQ(picture, plain) << "the box as it paints itself";
  }
}

// A two-line input in a rounded, padded box of one opaque fill, alone in `host`, shown.
app::TextInput* boxed_input(QWidget& host, QSize size) {
  auto* layout = new QVBoxLayout(&host);
  auto* input = new app::TextInput("input-probe", 2, 2);
  input->setStyleSheet(
      "QPlainTextEdit{background:#fdfdfd;border:1px solid #c0c0c0;border-radius:12px;"
      "padding:6px 10px;}");
  layout->addWidget(input);
  host.resize(size);
  host.show();
  return input;
}

// Looking at the box's fill means drawing the box once. A page's render re-sends style events
// that change nothing, and hidden panes keep their inputs: neither may draw the box again; an
// input that shows is looked at then.
TEST(TextInputPaint, TheFillIsLookedAtOnlyWhenTheBoxShowsOrChanged) {
  QWidget host;
  app::TextInput* input = boxed_input(host, QSize(320, 120));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  // The rest of the test is about this state being kept and later renewed, so it has to hold at
  // the start.
  ASSERT_TRUE(input->viewport()->autoFillBackground()) << "the opaque fill was found";
  PaintCount drawn;
  input->installEventFilter(&drawn);
  const auto restyled = [&] {
    for (int i = 0; i < 3; ++i) {
      // A style event is what a page's render sends again. sendEvent delivers it at once, so if
      // the input drew itself to look at its fill, the count would have risen before this function
      // returns.
      QEvent style(QEvent::StyleChange);
      QCoreApplication::sendEvent(input, &style);
    }
    return drawn.n;  // read before any repaint the events may have asked for
  };
  EXPECT_EQ(restyled(), 0) << "nothing changed";
  input->hide();
  // The new size and the new sheet both make the old finding about the fill outdated while the box
  // is hidden. The input has to note that and put off the look until it is shown.
  input->resize(300, 60);
  EXPECT_EQ(restyled(), 0) << "hidden";
  input->setStyleSheet(
      "QPlainTextEdit{background:rgba(250,250,250,120);border:1px solid #c0c0c0;"
      "border-radius:12px;padding:6px 10px;}");
  EXPECT_EQ(drawn.n, 0) << "a hidden box is not looked at";
  input->show();
  // No event has been processed since show, so the drawing counted here comes from the look at the
  // fill itself and not from an ordinary repaint.
  EXPECT_GT(drawn.n, 0) << "looked at as it shows";
  EXPECT_FALSE(input->viewport()->autoFillBackground()) << "its new fill is translucent";
}

// The input draws its placeholder from lines laid out once instead of leaving it to the toolkit,
// which shapes it again on every caret blink. It must look exactly as the toolkit's own
// placeholder, for every text, font and width, and after each of them changes.
TEST(TextInputPaint, ThePlaceholderLooksAsTheToolkitsOwn) {
  struct Case {
    const char* what;
    QString text;
    int lines;
    int width;
    int font_px;
  };
  const Case cases[] = {
      {"Chinese", QString::fromUtf8("输入消息，Enter 发送，Shift+Enter 换行"), 2, 320, 14},
      {"wrapping past a one-line box",
       "Ask anything about the documents in this knowledge base, in any words", 1, 160, 14},
      {"breaks and tabs", "first line\nsecond\tline\r\nthird line", 4, 260, 14},
      {"a large font in a narrow box", QString::fromUtf8("描述你想要的画面，越具体越好"), 3, 140,
       22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* input = new app::TextInput("input-probe", c.lines, c.lines);
    // A stock text edit serves as the model. Everything that affects its layout is copied from the
    // input, so that the one difference left is who draws the placeholder.
    auto* plain = new QPlainTextEdit;
    const QString sheet =
        "QPlainTextEdit{background:#fdfdfd;border:1px solid #c0c0c0;"
        "border-radius:12px;padding:6px 10px;}";
    QFont font = input->font();
    font.setPixelSize(c.font_px);
    for (QPlainTextEdit* box : {static_cast<QPlainTextEdit*>(input), plain}) {
      box->setStyleSheet(sheet);
      box->setFont(font);
      box->setFixedWidth(c.width);
      box->setFocusPolicy(Qt::NoFocus);  // no caret
      layout->addWidget(box);
    }
    plain->setLineWrapMode(input->lineWrapMode());
    plain->setHorizontalScrollBarPolicy(input->horizontalScrollBarPolicy());
    plain->setFixedHeight(input->height());
    input->set_placeholder(c.text);
    plain->setPlaceholderText(c.text);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto same = [&](const char* step) {
      SCOPED_TRACE(step);
      // A new text, font or width may change the height the input gives itself, so the model takes
      // it over before each comparison.
      plain->setFixedHeight(input->height());
      QCoreApplication::processEvents();
      // The input sets the palette and the fill of its own lines' area. The stock box does not do
      // so, and its background would differ for reasons that have nothing to do with the
      // placeholder.
      plain->viewport()->setPalette(input->viewport()->palette());
      plain->viewport()->setAutoFillBackground(input->viewport()->autoFillBackground());
      const QSize size = input->viewport()->size();
      // An ASSERT leaves only this lambda, so the later steps still run. Pictures of different
      // sizes would differ in any case and say nothing about the text.
      ASSERT_EQ(size, plain->viewport()->size());
      EXPECT_EQ(input->viewport()->grab().toImage(), plain->viewport()->grab().toImage());
      // A repaint of part of the box, as a caret blink or a keystroke asks.
      for (const QRect part : {QRect(0, 0, 7, size.height()), QRect(size.width() / 3, 5, 9, 11),
                               QRect(size.width() - 20, size.height() - 14, 20, 14)})
        EXPECT_EQ(input->viewport()->grab(part).toImage(), plain->viewport()->grab(part).toImage())
            << "part at " << part.x() << "," << part.y();
    };
    same("as first drawn");
    // Each change from here on touches one thing the kept lines depend on: the text, the font, the
    // width and the colour. Lines not laid out or coloured anew would show in the comparison that
    // follows.
    const QString other = c.text.left(c.text.size() / 2) + " +";
    input->set_placeholder(other);
    plain->setPlaceholderText(other);
    same("another text");
    font.setPixelSize(c.font_px + 3);
    input->setFont(font);
    plain->setFont(font);
    same("a larger font");
    // 37 pixels less moves the points where the text wraps, without a change of text or font.
    input->setFixedWidth(c.width - 37);
    plain->setFixedWidth(c.width - 37);
    same("narrower");
    QPalette other_look = input->palette();
    other_look.setColor(QPalette::PlaceholderText, QColor(200, 30, 60));
    input->setPalette(other_look);
    plain->setPalette(other_look);
    same("another placeholder colour");
  }
}

// Typing into an empty input takes its placeholder off the screen, all of it, not only where the
// typed text is drawn; emptying it brings the placeholder back.
TEST(TextInputPaint, ThePlaceholderLeavesTheScreenAsTheFirstKeyIsTyped) {
  QWidget host;
  app::TextInput* input = boxed_input(host, QSize(420, 120));
  input->set_placeholder("A placeholder long enough to reach well past the first typed letters");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  input->setFocus();
  PaintCount lines;
  input->viewport()->installEventFilter(&lines);
  // Right of the typed letter and the caret, on screen and as the input draws itself whole.
  const auto on_screen_matches_whole = [&] {
    // The comparison starts 40 pixels into the lines, past the typed letter and the caret, and is
    // expressed in the host's coordinates because both pictures are of the host.
    const QRect part(input->viewport()->mapTo(&host, QPoint(40, 0)),
                     input->viewport()->size() - QSize(40, 0));
    // The first picture is what stands on the screen, the second is drawn afresh by grab. If the
    // key press repainted only the letter's own rect, the rest of the old placeholder would remain
    // in the first and be missing from the second.
    const QImage screen = host.screen()->grabWindow(host.winId()).toImage().copy(part);
    const QImage whole = host.grab().toImage().copy(part);
    return screen == whole;
  };
  for (const int key : {int(Qt::Key_X), int(Qt::Key_Backspace)}) {
    SCOPED_TRACE(key == Qt::Key_X ? "typed" : "emptied");
    // Paints from the focus change or from the step before are dropped, so the wait below ends
    // with a repaint that follows this key.
    lines.n = 0;
    QTest::keyClick(input, Qt::Key(key));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.n > 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(on_screen_matches_whole());
  }
  EXPECT_EQ(input->text(), "");
}

}  // namespace

}  // namespace desktop_test
