// The Desktop state's operations: coalesced rendering, navigation, the modal host's closing rules,
// the popups, the terms prompt, the initial refreshes against the engine double, the window-size
// memory, the preferences save after a start without the file, and the tear-down.
#include "app/desktop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <csignal>
#include <fstream>

#include "app/examples.h"
#include "app_env.h"
#include "prefs/config.h"
#include "support/process.h"
#include "texts/i18n.h"
#include "ui/theme.h"

namespace {

using namespace vestral_desktop;
using app::Desktop;
using modal::Modal;

config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

struct Fixture : ::testing::Test {
  std::unique_ptr<Desktop> d = std::make_unique<Desktop>(fresh(), false);
  int scroll_resets = 0;
  void SetUp() override {
    d->scroll_content_to_top = [this] { ++scroll_resets; };
    app_test::settle();
  }
};

using DesktopState = Fixture;

TEST(DesktopStart, OpensOnTheEnginePageWithTheInitialValues) {
  auto d = std::make_unique<Desktop>(fresh(), false);
  EXPECT_EQ(d->page, 16);
  EXPECT_EQ(d->settings_tab, 0);
  EXPECT_FALSE(d->any_modal_open());
  EXPECT_EQ(d->settings.settings.version, "0.6.2");
  EXPECT_FALSE(d->settings.settings.autostart);
  EXPECT_EQ(d->defaults.retry_delay, std::chrono::seconds(30));
  EXPECT_EQ(d->defaults.offered.size(), 7u);
  EXPECT_EQ(d->input_sync.write_placeholder_mode, 0xFF);
  EXPECT_TRUE(d->input_sync.vision_placeholder_pending);
  EXPECT_EQ(d->discover.sort, "added");
  EXPECT_FALSE(d->discover.descending);
}

TEST(DesktopStart, DiscoverSortComesFromThePreferencesWithItsOrder) {
  config::DesktopPrefs p;
  p.discover_desc = true;
  Desktop without(config::Loaded{p, config::Source::File}, false);
  EXPECT_EQ(without.discover.sort, "added");
  EXPECT_FALSE(without.discover.descending) << "the order counts only with a stored sort";
  p.discover_sort = "size";
  Desktop with(config::Loaded{p, config::Source::File}, false);
  EXPECT_EQ(with.discover.sort, "size");
  EXPECT_TRUE(with.discover.descending);
}

TEST_F(DesktopState, ManyNotificationsInOneTurnRenderOnce) {
  const uint64_t before = d->render_count();
  d->notify();
  d->notify();
  d->navigate(17);
  EXPECT_EQ(d->render_count(), before);
  QCoreApplication::processEvents();
  EXPECT_EQ(d->render_count(), before + 1);
}

TEST_F(DesktopState, NavigationFoldsKeepsTheScrollOnTheSamePageAndClosesTheDeviceMenu) {
  struct Step {
    uint8_t target, stored;
    int resets;  // cumulative
    bool focus_pending;
  } steps[] = {{10, 1, 1, false},  {11, 1, 1, false},  {3, 3, 2, true},  {6, 3, 2, true},
               {16, 16, 3, false}, {16, 16, 3, false}, {9, 2, 4, false}, {23, 23, 5, false}};
  for (const auto& s : steps) {
    d->popups.device_menu_open = true;
    d->navigate(s.target);
    EXPECT_EQ(d->page, s.stored) << int(s.target);
    EXPECT_EQ(scroll_resets, s.resets) << int(s.target);
    EXPECT_EQ(d->focus.input_pending, s.focus_pending) << int(s.target);
    EXPECT_FALSE(d->popups.device_menu_open);
  }
}

TEST_F(DesktopState, EnteringTheEnginePageRefreshesItEachTime) {
  d->navigate(17);
  const auto gen = d->engine.refresh_gen.value;
  d->navigate(16);
  d->navigate(16);
  EXPECT_EQ(d->engine.refresh_gen.value, gen + 2);
}

TEST_F(DesktopState, ParamsPanelFoldsAListFirstAndAnOutsideClickKeepsUnsavedEdits) {
  d->modals.params = app::ParamsPanel{"m", true, true};
  EXPECT_TRUE(d->dismiss_modal(Modal::Params, false));
  ASSERT_TRUE(d->modals.params);
  EXPECT_FALSE(d->modals.params->select_open);
  EXPECT_TRUE(d->dismiss_modal(Modal::Params, true));
  EXPECT_TRUE(d->modals.params) << "an outside click must not discard edits";
  EXPECT_TRUE(d->dismiss_modal(Modal::Params, false));
  EXPECT_FALSE(d->modals.params) << "Escape closes even with unsaved edits";
  EXPECT_TRUE(d->dismiss_modal(Modal::Params, false))
      << "closing an absent panel still reports handled";
}

TEST_F(DesktopState, RunningBenchmarkRefusesToCloseAndOthersClose) {
  d->modals.bench = app::BenchUi{"m", true};
  EXPECT_FALSE(d->dismiss_modal(Modal::Bench, false));
  EXPECT_TRUE(d->modals.bench);
  d->modals.bench->running = false;
  EXPECT_TRUE(d->dismiss_modal(Modal::Bench, false));
  EXPECT_FALSE(d->modals.bench);
  d->modals.import_open = true;
  d->modals.selfcheck = app::SelfCheck{"m"};
  d->modals.notice = app::NoticePrompt{};
  EXPECT_TRUE(d->dismiss_modal(Modal::Import, false));
  EXPECT_TRUE(d->dismiss_modal(Modal::SelfCheck, false));
  EXPECT_TRUE(d->dismiss_modal(Modal::Notice, false));
  EXPECT_FALSE(d->any_modal_open());
}

TEST_F(DesktopState, NoticePromptOpensOnceClosesOtherModalsAndRespectsTheSelfCheck) {
  app::NoticePrompt gen;
  gen.generation = app::GenKind::Image;
  d->modals.selfcheck = app::SelfCheck{"big"};
  EXPECT_FALSE(d->open_notice_prompt(gen)) << "a generation prompt waits for the self-check";
  app::NoticePrompt download;
  download.model = "m1";
  d->modals.params = app::ParamsPanel{"p"};
  d->modals.import_open = true;
  EXPECT_TRUE(d->open_notice_prompt(download));
  EXPECT_FALSE(d->modals.selfcheck);
  EXPECT_FALSE(d->modals.params);
  EXPECT_FALSE(d->modals.import_open);
  app::NoticePrompt second;
  second.model = "m2";
  EXPECT_FALSE(d->open_notice_prompt(second));
  EXPECT_EQ(d->modals.notice->model, "m1");
}

TEST_F(DesktopState, AgreeingRunsThePendingActionUnlessADownloadIsInFlight) {
  int agreed = 0, downloads = 0;
  std::optional<app::GenKind> restarted;
  bool in_flight = true;
  d->agree_notice = [&](const app::NoticeText&) { ++agreed; };
  d->download_model_inner = [&](const app::NoticePrompt&) { ++downloads; };
  d->download_in_flight = [&] { return in_flight; };
  d->restart_generation = [&](app::GenKind k) { restarted = k; };
  app::NoticePrompt p;
  p.model = "m";
  ASSERT_TRUE(d->open_notice_prompt(p));
  d->agree_notice_and_download();
  EXPECT_TRUE(d->modals.notice) << "nothing changes while another download runs";
  EXPECT_EQ(agreed, 0);
  in_flight = false;
  d->agree_notice_and_download();
  EXPECT_FALSE(d->modals.notice);
  EXPECT_EQ(agreed, 1);
  EXPECT_EQ(downloads, 1);
  app::NoticePrompt g;
  g.generation = app::GenKind::Video;
  ASSERT_TRUE(d->open_notice_prompt(g));
  d->cancel_notice();
  EXPECT_FALSE(d->modals.notice);
  EXPECT_EQ(agreed, 1) << "cancel records no consent";
  ASSERT_TRUE(d->open_notice_prompt(g));
  d->agree_notice_and_download();
  EXPECT_EQ(restarted, app::GenKind::Video);
}

TEST_F(DesktopState, ModelPopupTogglesAndSwitchesInOneStep) {
  d->toggle_model_popup("a");
  EXPECT_EQ(d->popups.model_popup, "a");
  d->popups.confirm_remove = "a";
  d->popups.imported_cap_picker = "a";
  d->popups.card_slot_menu = "a";
  d->toggle_model_popup("b");
  EXPECT_EQ(d->popups.model_popup, "b");
  EXPECT_FALSE(d->popups.imported_cap_picker);
  EXPECT_FALSE(d->popups.card_slot_menu);
  d->toggle_model_popup("b");
  EXPECT_FALSE(d->popups.model_popup);
  EXPECT_FALSE(d->popups.confirm_remove);
  d->toggle_imported_cap_picker("x");
  d->toggle_imported_cap_picker("x");
  EXPECT_FALSE(d->popups.imported_cap_picker);
}

TEST_F(DesktopState, FailedCapabilityChangeShowsTheSwitchErrorAfterClosingAtOnce) {
  ::setenv("ORVALIS_DOUBLE_FAIL", "set-capability", 1);
  ::setenv("ORVALIS_DOUBLE_STDERR", "no such model", 1);
  d->popups.model_popup = "k";
  d->popups.imported_cap_picker = "k";
  d->set_imported_capability(data::domain::Domain::translate, "imp-1", "translate");
  EXPECT_FALSE(d->popups.model_popup);
  EXPECT_FALSE(d->popups.imported_cap_picker);
  EXPECT_TRUE(app_test::wait_until([&] { return d->popups.switch_err.has_value(); }));
  ::unsetenv("ORVALIS_DOUBLE_FAIL");
  ::unsetenv("ORVALIS_DOUBLE_STDERR");
  EXPECT_NE(d->popups.switch_err->find("no such model"), std::string::npos)
      << *d->popups.switch_err;
  EXPECT_EQ(d->popups.switch_err_domain, data::domain::Domain::translate);
}

TEST_F(DesktopState, ClickAwayLayersCloseTheirPopups) {
  d->popups.model_popup = "a";
  d->popups.confirm_remove = "a";
  d->dismiss_models_popup();
  EXPECT_FALSE(d->popups.model_popup);
  EXPECT_FALSE(d->popups.confirm_remove);
  d->active_pane = 2;
  d->popups.translate_picker = app::TranslatePicker::Target;
  d->popups.history_open = {true, true, true};
  d->popups.tts_lang_picker_open = true;
  d->dismiss_cap_popups();
  EXPECT_EQ(d->popups.translate_picker, app::TranslatePicker::None);
  EXPECT_EQ(d->popups.history_open, (std::array<bool, 3>{true, true, false}))
      << "only the active pane";
  EXPECT_FALSE(d->popups.tts_lang_picker_open);
  d->update.restart_pending = "1.2.3";
  d->dismiss_restart_pill();
  EXPECT_FALSE(d->update.restart_pending);
}

TEST_F(DesktopState, InitialRefreshesRunInOrderAndFillCatalogAndDefaults) {
  app_test::clear_double_log();
  d->run_initial_refreshes();
  EXPECT_EQ(d->refreshes_started.front(), "refresh_engine");
  EXPECT_EQ(d->refreshes_started[1], "refresh_catalog");
  EXPECT_EQ(d->refreshes_started.back(), "refresh_engine_defaults");
  ASSERT_TRUE(
      app_test::wait_until([&] { return d->catalog.loaded && d->defaults.table.loaded; }, 15000));
  EXPECT_FALSE(d->catalog.models.empty());
  // The double names an image model, so image joins the offered capabilities; decision does not.
  EXPECT_EQ(std::count(d->defaults.offered.begin(), d->defaults.offered.end(),
                       data::domain::Domain::image),
            1);
  EXPECT_EQ(std::count(d->defaults.offered.begin(), d->defaults.offered.end(),
                       data::domain::Domain::decision),
            0);
  app_test::settle();
  const auto calls = app_test::double_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "list --json"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "--json abilities"), calls.end());
  EXPECT_EQ(d->settings.download_source.empty(), false);
}

TEST_F(DesktopState, EngineDefaultsRetryDelayDoublesUpToFiveMinutes) {
  ::setenv("ORVALIS_DOUBLE_FAIL", "abilities", 1);
  for (int expected : {60, 120, 240, 300, 300}) {
    d->refresh_engine_defaults();
    ASSERT_TRUE(app_test::wait_until([&] { return !d->defaults.inflight; }));
    EXPECT_EQ(d->defaults.retry_delay.count(), expected);
  }
  ::unsetenv("ORVALIS_DOUBLE_FAIL");
  EXPECT_FALSE(d->defaults.table.loaded);
}

TEST_F(DesktopState, AResultForAGoneStateIsDropped) {
  bool applied = false;
  app::run_in_background(
      d.get(), [] { return 1; }, [&](Desktop&, int) { applied = true; });
  d.reset();
  app_test::settle();
  EXPECT_FALSE(applied);
}

TEST_F(DesktopState, ASupersededResultIsDropped) {
  std::vector<int> applied;
  app::Generation gen;
  for (int i = 1; i <= 3; ++i) {
    const auto mine = gen.bump();
    app::run_in_background(
        d.get(), [i] { return i; }, [&](Desktop&, int v) { applied.push_back(v); },
        [&gen, mine](const Desktop&) { return gen.is(mine); });
  }
  app_test::settle();
  EXPECT_EQ(applied, std::vector<int>{3});
}

TEST_F(DesktopState, FirstFrameAppliesPlaceholdersAndALanguageSwitchReappliesThem) {
  app::examples::PH_LANG = 0;
  i18n::EN = false;
  d->render();
  const QString zh = d->input(app::InputId::ModelsSearch)->placeholder();
  EXPECT_EQ(zh.toStdString(), i18n::entry("models.search_ph").zh);
  EXPECT_EQ(d->input(app::InputId::VisionQuestion)->placeholder().toStdString(),
            i18n::entry("app.placeholder.vision").zh);
  EXPECT_EQ(d->input(app::InputId::WriteText)->placeholder().toStdString(),
            i18n::entry("cap.write.input_placeholder.proofread").zh)
      << "the general writing mode shows the proofreading placeholder too";
  i18n::EN = true;
  d->render();
  EXPECT_EQ(d->input(app::InputId::ModelsSearch)->placeholder().toStdString(),
            i18n::entry("models.search_ph").en);
  EXPECT_EQ(d->input(app::InputId::VisionQuestion)->placeholder().toStdString(),
            i18n::entry("app.placeholder.vision").en);
  i18n::EN = false;
  d->render();
}

TEST_F(DesktopState, LifeScienceDefaultsChangeOnlyUntouchedBoxes) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  d->input_sync.dna_pending = Params{{"temperature", "0.7"}};
  d->render();
  EXPECT_EQ(d->dna.boxes[0]->text(), "600");
  EXPECT_EQ(d->dna.boxes[1]->text(), "0.7");
  EXPECT_EQ(d->dna.boxes[2]->text(), "0");
  d->dna.boxes[1]->set_text("0.9");
  d->input_sync.dna_pending = Params{{"temperature", "0.8"}};
  d->render();
  EXPECT_EQ(d->dna.boxes[1]->text(), "0.9") << "the user's text stays";
  d->dna.boxes[1]->set_text("0.7");
  d->input_sync.dna_pending = Params{};
  d->render();
  EXPECT_EQ(d->dna.boxes[1]->text(), "1")
      << "an applied value no longer stored goes back to the default";
}

TEST_F(DesktopState, ThePaletteFollowsTheDesktopOnlyWithTheSystemTheme) {
  struct Step {
    const char* theme;
    bool desktop_light;
    bool flag_after;
    bool renders;
  } steps[] = {{"light", false, true, false},
               {"dark", false, true, false},
               {"system", false, false, true},
               {"system", false, false, false},
               {"system", true, true, true}};
  vestral_desktop::theme::LIGHT = true;
  for (const Step& s : steps) {
    d->settings.settings.theme = s.theme;
    const auto before = d->render_count();
    d->on_appearance_changed(s.desktop_light);
    QCoreApplication::processEvents();
    EXPECT_EQ(vestral_desktop::theme::LIGHT.load(), s.flag_after)
        << s.theme << " " << s.desktop_light;
    EXPECT_EQ(d->render_count() > before, s.renders) << s.theme << " " << s.desktop_light;
  }
  vestral_desktop::theme::LIGHT = true;
}

TEST_F(DesktopState, ModelsSearchTypingScrollsToTheTopAndRedraws) {
  d->discover.page_index = 2;
  const auto before = d->render_count();
  const int resets = scroll_resets;
  d->input(app::InputId::ModelsSearch)->set_text("q");
  EXPECT_EQ(scroll_resets, resets + 1);
  EXPECT_EQ(d->discover.page_index, 0u) << "the library goes back to its first page";
  QCoreApplication::processEvents();
  EXPECT_GT(d->render_count(), before);
}

TEST(TextInputKeys, EnterSubmitsShiftEnterBreaksTheLine) {
  app::TextInput chat("chat", 1, 6);
  chat.set_submits(true);
  QSignalSpy spy(&chat, &app::TextInput::enter);
  QTest::keyClick(&chat, Qt::Key_Return);
  QTest::keyClick(&chat, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClick(&chat, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy[0][0].toBool(), false);
  EXPECT_EQ(spy[1][0].toBool(), true);
  EXPECT_EQ(spy[2][1].toBool(), true);
  EXPECT_EQ(chat.text(), "\n") << "only Shift+Enter inserts a line break";
  app::TextInput port("port", 1, 1);
  QTest::keyClick(&port, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(port.text(), "") << "a one-line field never breaks";
}

TEST(WindowSizeMemory, ABurstWritesTheLastSizeOnceAfterTheDebounce) {
  config::save(config::DesktopPrefs{});
  Desktop d(fresh(), false);
  d.on_window_resized(1000.4, 700.2);
  d.on_window_resized(1100.6, 720.5);
  d.on_window_resized(1200.5, 750.4);
  QTest::qWait(200);
  EXPECT_EQ(config::load().window_size, std::nullopt) << "nothing before 600 ms have passed";
  ASSERT_TRUE(app_test::wait_until([] { return config::load().window_size.has_value(); }, 3000));
  EXPECT_EQ(config::load().window_size, (std::pair{1201.f, 750.f}));
  EXPECT_EQ(d.window_size.saved, (std::pair{1201.f, 750.f}));
  // Away and back within the debounce: nothing new is written.
  config::save(config::DesktopPrefs{});
  d.on_window_resized(1300, 800);
  d.on_window_resized(1201, 750);
  QTest::qWait(900);
  app_test::settle();
  EXPECT_EQ(config::load().window_size, std::nullopt);
}

TEST(SavePrefs, AStartWithoutTheFileDoesNotOverwriteWhatTheUserSet) {
  config::DesktopPrefs on_disk;
  on_disk.theme = "dark";
  on_disk.lang = "en";
  config::save(on_disk);
  Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::NoPath}, false);
  d.settings.settings.idle_sleep = false;
  d.save_prefs();
  const auto now = config::load();
  EXPECT_EQ(now.theme, "dark");
  EXPECT_EQ(now.lang, "en");
  EXPECT_FALSE(now.idle_sleep);
}

TEST(TearDown, KillsAndReapsChildrenAndRemovesJobFiles) {
  const auto dir = app_test::home() / "jobs";
  std::filesystem::create_directories(dir);
  const auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
  const auto dl = dir / "orvalis-download-m.log", kb = dir / "orvalis-kb-index.log",
             kb_progress = dir / "orvalis-kb-index.progress.jsonl", keep = dir / "other.log";
  for (const auto& p : {dl, kb, kb_progress, keep}) touch(p);
  pid_t pid = 0;
  {
    Desktop d(fresh(), false);
    dessaro_core::process::Command sleeper("sleep");
    sleeper.arg("30");
    auto child = dessaro_core::process::spawn(sleeper);
    ASSERT_TRUE(child);
    pid = child->pid();
    d.jobs.download.put(std::move(*child));
    d.files.download_log = dl;
    d.files.kb_index_log = kb;
  }
  EXPECT_EQ(::kill(pid, 0), -1) << "the child was killed and reaped";
  EXPECT_FALSE(std::filesystem::exists(dl));
  EXPECT_FALSE(std::filesystem::exists(kb));
  EXPECT_FALSE(std::filesystem::exists(kb_progress));
  EXPECT_TRUE(std::filesystem::exists(keep));
  app_test::settle();
  for (const std::string& call : app_test::double_calls())
    EXPECT_EQ(call.find("serve stop"), std::string::npos) << "quitting leaves the engine running";
}

}  // namespace

namespace {

TEST(TextInputKeys, TabMovesTheFocusOutOfAnInput) {
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* first = new vestral_desktop::app::TextInput("first", 4, 14);
  auto* second = new vestral_desktop::app::TextInput("second", 1, 1);
  layout->addWidget(first);
  layout->addWidget(second);
  host.show();
  first->setFocus();
  QCoreApplication::processEvents();
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(second->hasFocus());
  EXPECT_EQ(first->text(), "") << "Tab does not indent";
  QTest::keyClick(second, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(first->hasFocus());
}

}  // namespace
