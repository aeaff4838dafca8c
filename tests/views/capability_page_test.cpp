// The capability page frame offscreen, driven by element id: the back link, every sub-ability tab
// of every page, the gate banner's buttons in their states, the degraded engine's restart against
// the double with its failure note, the switch error on its folded page; and a gallery of every
// page frame and of the banners in both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QStyleHints>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/asr_batch/ops.h"
#include "app/capability/rules.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/duplex/ops.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/logs/ops.h"
#include "app/models/ops.h"
#include "app/notice/ops.h"
#include "app/ocr/ops.h"
#include "app/research/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/translate/ops.h"
#include "app/tts/ops.h"
#include "app/window_size/rules.h"
#include "app/write/ops.h"
#include "common/profile.h"
#include "data/engine_defaults.h"
#include "fit_probe.h"
#include "looks_probe.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "state_access.h"
#include "sweep.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/theme.h"
#include "views/capability/tabs.h"
#include "views/frame.h"
#include "views/text.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using data::domain::Domain;

struct CapabilityPage : views_test::WindowTest {
  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 900);
    flush();
  }
  void TearDown() override {
    d.get<app::DownloadsOps>().cancel_download();
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }
  bool wait(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(20);
    }
    flush();
    return done();
  }
  // The visible element with this id (pages hidden behind the current one keep theirs).
  // The text an element paints (a one-line cut as cut), empty when it is not shown.
  QString painted(const QString& id) {
    QWidget* x = find(id);
    if (auto* l = qobject_cast<QLabel*>(x)) return l->text();
    if (auto* f = dynamic_cast<fit_text::FitText*>(x)) return f->shown();
    if (auto* b = qobject_cast<QAbstractButton*>(x)) return b->text();
    return {};
  }
  QString subtitle() {
    for (auto* f : w.findChildren<fit_text::FitText*>())
      if (f->isVisible() && dynamic_cast<ui::PageHead*>(f->parentWidget()) &&
          f == static_cast<ui::PageHead*>(f->parentWidget())->subtitle())
        return f->text();
    return {};
  }
  void translate_model(bool supported = true) {
    data::CatalogModel m;
    m.id = "tr-7b";
    m.category = "translate";
    m.params = "7B";
    m.engine_supported = supported;
    app_test::edit(d.get<app::CatalogOps>()).models = {m};
  }
  void save(const std::string& name, bool light, bool en) {
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "capability";
    std::filesystem::create_directories(out);
    const std::string file = name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png";
    EXPECT_TRUE(w.grab().save(QString::fromStdString((out / file).string())));
    looks_probe::check_looks(&w, file);
  }
};

TEST_F(CapabilityPage, BackLinkReturnsToTheCapabilities) {
  d.navigate(nav::Page::Translate);
  flush();
  ASSERT_TRUE(shown("cap-back"));
  click("cap-back");
  EXPECT_EQ(d.page(), nav::Page::Capabilities);
}

TEST_F(CapabilityPage, EveryTabOfEveryPageSwitchesItsSubAbility) {
  for (Domain root : {Domain::asr, Domain::ocr, Domain::write, Domain::research, Domain::image}) {
    d.navigate(nav::page_of(root));
    flush();
    const auto rows = app::selection::shown_subs(root);
    ASSERT_GT(rows.size(), 1u) << data::domain::key(root);
    EXPECT_TRUE(shown("sub-tabs"));
    for (const auto& row : rows) {
      const QString id =
          QStringLiteral("sub-tab-") + QString::fromUtf8(row.id.data(), row.id.size());
      click(id);
      EXPECT_TRUE(app::selection::sub_is_active(row, views::capability::sub_selection(d)))
          << id.toStdString();
      EXPECT_EQ(d.page(), nav::page_of(root));
    }
  }
  // The music tab switches the media page to its music feature.
  d.navigate(nav::Page::Image);
  flush();
  click("sub-tab-music");
  EXPECT_EQ(d.get<app::SelectionOps>().state().media_sub, 2);
  i18n::EN.store(true);
  d.look_changed();
  flush();
  EXPECT_EQ(subtitle(), "Describe the style, add lyrics, and make a full song on your machine");
  i18n::EN.store(false);
  d.look_changed();
  // Pages with one sub-ability draw no strip.
  for (nav::Page p :
       {nav::Page::Translate, nav::Page::Chat, nav::Page::Embed, nav::Page::Decision}) {
    d.navigate(p);
    flush();
    EXPECT_FALSE(shown("sub-tabs")) << int(p);
  }
}

TEST_F(CapabilityPage, BusyDotsFollowFeaturesThePageDoesNotOtherwiseWatch) {
  // Each run changes nothing but its own feature's state; its tab alone shows the dot, and a
  // run in progress hides the note that the tab cannot run here.
  using WM = data::write_mode::WriteMode;
  struct Case {
    nav::Page page;
    const char* tab;
    const char* quiet_tab;  // a tab of the same page that must stay without a dot
    std::function<void(bool)> run;
  };
  const Case cases[] = {
      {nav::Page::Asr, "transcribe", "tts",
       [&](bool on) { app_test::edit(d.get<app::AsrBatchOps>()).running = on; }},
      {nav::Page::Asr, "tts", "full_duplex",
       [&](bool on) { app_test::edit(d.get<app::TtsOps>()).running = on; }},
      {nav::Page::Asr, "full_duplex", "transcribe",
       [&](bool on) {
         auto& duplex = app_test::edit(d.get<app::DuplexOps>());
         duplex.started = true;  // it stays set after the session, to keep its words readable
         duplex.phase = on ? app::DuplexPhase::Live : app::DuplexPhase::Idle;
       }},
      {nav::Page::Research, "prove", "deep_research",
       [&](bool on) { app_test::edit(d.get<app::ResearchOps>()).prove_busy = on; }},
      {nav::Page::Write, "typeset", "proofread",
       [&](bool on) {
         auto& write = app_test::edit(d.get<app::WriteOps>());
         write.mode = WM::Typeset;
         write.running = on;
       }},
      {nav::Page::Ocr, "ocr", "vision_qa",
       [&](bool on) { app_test::edit(d.get<app::OcrOps>()).busy = on; }},
      {nav::Page::Ocr, "vision_qa", "ocr",
       [&](bool on) {
         app_test::edit(d.get<app::ConvoOps>()).convos[size_t(nav::Pane::Vision)].pending = on;
       }},
  };
  for (const Case& c : cases) {
    const QString tab = QString::fromUtf8(c.tab);
    d.navigate(c.page);
    flush();
    ASSERT_TRUE(shown("sub-tab-" + tab)) << c.tab;
    EXPECT_FALSE(shown("sub-busy-" + tab)) << c.tab;
    c.run(true);
    flush();
    EXPECT_TRUE(shown("sub-busy-" + tab)) << c.tab;
    EXPECT_FALSE(shown(QStringLiteral("sub-busy-") + c.quiet_tab)) << c.tab;
    for (const char* look : {"dark", "light"}) {
      // The dot is the accent of the look, not the green of a running engine.
      d.get<app::SettingsOps>().set_theme(look);
      flush();
      QWidget* dot = w.findChild<QWidget*>("sub-busy-" + tab);
      const QColor centre = dot->grab().toImage().pixelColor(3, 3);
      EXPECT_EQ(centre.name().toStdString(), theme::PRIMARY.pick().name().toStdString())
          << c.tab << " " << look;
    }
    c.run(false);
    flush();
    EXPECT_FALSE(shown("sub-busy-" + tab)) << c.tab;
  }
}

TEST_F(CapabilityPage, ClearRowStandsAboveTheBodyExceptOnSelfClearingPages) {
  d.navigate(nav::Page::Translate);
  flush();
  EXPECT_TRUE(shown("transform-clear-translate"));
  d.input("input-translate-source")->set_text("hello");
  click("transform-clear-translate");
  EXPECT_TRUE(d.input("input-translate-source")->text().isEmpty());
  for (nav::Page p : {nav::Page::Write, nav::Page::Embed, nav::Page::Research, nav::Page::Chat}) {
    d.navigate(p);
    flush();
    EXPECT_FALSE(shown("cap-clear-row")) << int(p);
  }
  // The OCR page's vision tab is a conversation page: the panes and no clear button.
  d.navigate(nav::Page::Ocr);
  flush();
  EXPECT_TRUE(shown("transform-clear-ocr"));
  click("sub-tab-vision_qa");
  EXPECT_FALSE(shown("cap-clear-row"));
  EXPECT_TRUE(shown("vision-convo")) << "the vision pane's conversation body";
}

// A clear button that waits for a run is disabled: pointing at it changes no pixel, a click
// clears nothing, and it is drawn otherwise than when it may clear.
TEST_F(CapabilityPage, WaitingClearButtonIgnoresThePointer) {
  struct Case {
    nav::Page page;
    const char* button;
    const char* input;
    std::function<void(bool)> run;
  };
  const Case cases[] = {
      {nav::Page::Translate, "transform-clear-translate", "input-translate-source",
       [&](bool on) { app_test::edit(d.get<app::TranslateOps>()).running = on; }},
      {nav::Page::Write, "write-clear", "input-write-text",
       [&](bool on) { app_test::edit(d.get<app::WriteOps>()).running = on; }},
  };
  for (const Case& c : cases) {
    for (const char* look : {"dark", "light"}) {
      d.get<app::SettingsOps>().set_theme(look);
      d.navigate(c.page);
      flush();
      const QString id = QString::fromUtf8(c.button);
      QWidget* b = find(id);
      ASSERT_NE(b, nullptr) << c.button;
      looks_probe::point_at(b, false);
      const QImage ready = looks_probe::picture(b);
      c.run(true);
      flush();
      d.input(c.input)->set_text("kept");
      looks_probe::point_at(b, false);
      const QImage waiting = looks_probe::picture(b);
      EXPECT_NE(waiting, ready) << c.button << " " << look << ": drawn as waiting";
      looks_probe::point_at(b, true);
      EXPECT_EQ(looks_probe::picture(b), waiting) << c.button << " " << look << ": no hover";
      click(id);
      EXPECT_EQ(d.input(c.input)->text(), QStringLiteral("kept")) << c.button << " " << look;
      EXPECT_TRUE(shown(id)) << c.button;
      c.run(false);
      flush();
      click(id);
      EXPECT_TRUE(d.input(c.input)->text().isEmpty()) << c.button << " " << look;
    }
  }
}

TEST_F(CapabilityPage, GateBannerButtonsDoWhatTheySay) {
  translate_model();
  d.navigate(nav::Page::Translate);
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::translate;
  flush();
  ASSERT_TRUE(shown("model-gate-dl"));
  auto* detail = dynamic_cast<QLabel*>(find("model-gate-detail"));
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(detail->text().contains(QStringLiteral("tr-7b（7B）")));
  click("model-gate-cancel");
  EXPECT_FALSE(d.get<app::SelectionOps>().state().gate_awaiting);
  EXPECT_FALSE(shown("model-gate"));

  // Download starts the gate model's download and shows the downloading state.
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::translate;
  flush();
  click("model-gate-dl");
  EXPECT_EQ(d.get<app::DownloadsOps>().state().downloading, "tr-7b");
  EXPECT_FALSE(shown("model-gate-dl"));
  d.get<app::DownloadsOps>().cancel_download();
  flush();

  // The memory warning: cancel falls back to the prompt; download anyway starts at once.
  app_test::edit(d.get<app::DownloadsOps>()).downloading.reset();
  app_test::edit(d.get<app::DownloadsOps>()).warning = std::pair{std::string("tr-7b"), "20 GB"};
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::translate;
  flush();
  ASSERT_TRUE(shown("model-gate-warn-cancel"));
  click("model-gate-warn-cancel");
  EXPECT_TRUE(shown("model-gate-dl"));
  app_test::edit(d.get<app::DownloadsOps>()).warning = std::pair{std::string("tr-7b"), "20 GB"};
  flush();
  click("model-gate-dl-force");
  EXPECT_EQ(d.get<app::DownloadsOps>().state().downloading, "tr-7b");
  d.get<app::DownloadsOps>().cancel_download();
  flush();
  app_test::edit(d.get<app::DownloadsOps>()).downloading.reset();

  // A host block offers only OK.
  translate_model();
  app_test::edit(d.get<app::CatalogOps>()).models[0].host_block = data::HostBlock{"host_chip", ""};
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::translate;
  flush();
  EXPECT_FALSE(shown("model-gate-update"));
  click("model-gate-dismiss");
  EXPECT_FALSE(d.get<app::SelectionOps>().state().gate_awaiting);

  // Needs a newer engine: check for updates opens Settings › About.
  translate_model(false);
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::translate;
  flush();
  click("model-gate-update");
  EXPECT_FALSE(d.get<app::SelectionOps>().state().gate_awaiting);
  EXPECT_EQ(d.page(), nav::Page::Settings);
  EXPECT_EQ(d.get<app::SettingsOps>().state().tab, nav::SettingsTab::About);
}

TEST_F(CapabilityPage, DegradedRestartFailureShowsAndDismisses) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve restart");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: port busy");
  d.navigate(nav::Page::Translate);
  {
    auto& e = app_test::edit(d.get<app::EngineOps>());
    e.status = serve::EngineStatusSnapshot{};
    e.status->degraded = true;
  }
  flush();
  ASSERT_TRUE(shown("engine-degraded-restart"));
  click("engine-degraded-restart");
  EXPECT_TRUE(d.get<app::EngineOps>().state().engine_restarting ||
              d.get<app::EngineOps>().state().restart_error);
  ASSERT_TRUE(wait([&] { return !d.get<app::EngineOps>().state().engine_restarting; }, 30000));
  ASSERT_TRUE(d.get<app::EngineOps>().state().restart_error);
  // The restart ends with a refresh; its answer (no engine here) must land before the degraded
  // state is set again, or it would clear it under the assertions below.
  ASSERT_TRUE(wait([&] { return d.get<app::EngineOps>().state().refresh_inflight == 0; }, 30000));
  // The failed restart's note sits under the degraded banner until dismissed.
  if (!d.get<app::EngineOps>().state().status) {
    auto& e = app_test::edit(d.get<app::EngineOps>());
    e.status = serve::EngineStatusSnapshot{};
  }
  app_test::edit(d.get<app::EngineOps>()).status->degraded = true;
  flush();
  ASSERT_TRUE(shown("engine-restart-err-dismiss"));
  click("engine-restart-err-dismiss");
  EXPECT_FALSE(d.get<app::EngineOps>().state().restart_error);
  EXPECT_FALSE(shown("engine-restart-err-dismiss"));
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
}

// The card is as tall as the tab it shows, not as the tallest tab shown before.
TEST_F(CapabilityPage, MediaCardTakesTheHeightOfTheTabShown) {
  d.navigate(nav::Page::Image);
  flush();
  const auto rows = app::selection::shown_subs(Domain::image);
  ASSERT_GT(rows.size(), 1u);
  const auto tab = [&](size_t i) {
    return QStringLiteral("sub-tab-") + QString::fromUtf8(rows[i].id.data(), rows[i].id.size());
  };
  click(tab(0));
  QWidget* card = find("cap-card");
  ASSERT_NE(card, nullptr);
  const int first = card->height();
  for (size_t i = 1; i < rows.size(); ++i) click(tab(i));
  click(tab(0));
  EXPECT_EQ(card->height(), first);
}

TEST_F(CapabilityPage, SwitchErrorShowsOnItsFoldedPageOnly) {
  auto& s = app_test::edit(d.get<app::SelectionOps>());
  s.switch_error = "模型切换失败：engine said no";
  s.switch_error_domain = Domain::video;
  s.media_sub = 0;
  d.navigate(nav::Page::Image);
  flush();
  EXPECT_TRUE(shown("switch-err-dismiss"));
  d.navigate(nav::Page::Translate);
  flush();
  EXPECT_FALSE(shown("switch-err-dismiss"));
  d.navigate(nav::Page::Image);
  flush();
  click("switch-err-dismiss");
  EXPECT_FALSE(d.get<app::SelectionOps>().state().switch_error);
  EXPECT_FALSE(shown("switch-err-dismiss"));
}

TEST_F(CapabilityPage, ModelBarChangeOpensTheLibraryForTheCapability) {
  translate_model();
  d.navigate(nav::Page::Translate);
  flush();
  ASSERT_TRUE(shown("cap-model-name"));
  EXPECT_TRUE(shown("cap-model-dl")) << "a missing model offers its download";
  const auto task = [&] { return d.get<app::CatalogOps>().state().discover.query.task; };
  app_test::edit(d.get<app::CatalogOps>()).discover.query.task = "chat";
  click("cap-model-change");
  EXPECT_EQ(d.page(), nav::Page::Models);
  EXPECT_EQ(task(), std::optional<std::string>("translate"));
  EXPECT_TRUE(shown("models-discover")) << "the library opens on the catalog, not on my models";

  // Also when the user left the library on its own side with a copied note showing, and the
  // filter is already the one asked for.
  d.get<app::ModelsOps>().choose_side(false);
  d.get<app::LogsOps>().flash_models_copied("mine-x", true);
  d.navigate(nav::Page::Translate);
  flush();
  click("cap-model-change");
  EXPECT_TRUE(shown("models-discover"));
  EXPECT_FALSE(shown("models-mine"));
  EXPECT_FALSE(d.get<app::LogsOps>().state().models_copied);

  // A sub-page's bar opens the library filtered to its workspace's class.
  app_test::edit(d.get<app::SelectionOps>()).media_sub = 1;
  d.navigate(nav::Page::Video);
  flush();
  click("cap-model-change");
  EXPECT_EQ(d.page(), nav::Page::Models);
  EXPECT_EQ(task(), std::optional<std::string>("image"));
}

// A click on the model bar's link changes the page; the focus it leaves behind lands on the
// sidebar by itself, without a ring, since the user is on the mouse. Tab shows one.
TEST_F(CapabilityPage, ModelBarLinkClickedLeavesNoRing) {
  translate_model();
  d.navigate(nav::Page::Translate);
  flush();
  drive.click_seen("cap-model-change");
  ASSERT_EQ(d.page(), nav::Page::Models);
  EXPECT_EQ(looks_probe::ringed(&w), nullptr)
      << looks_probe::ringed(&w)->objectName().toStdString() << " shows a ring";
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  QTest::keyClick(focused, Qt::Key_Tab);
  QWidget* ring = looks_probe::ringed(&w);
  ASSERT_NE(ring, nullptr) << "Tab shows the ring";
  EXPECT_EQ(ring, QApplication::focusWidget());
}

// The search page names its model by the knowledge bases in scope: one model by its name, two
// different ones as each library's own.
TEST_F(CapabilityPage, SearchModelBarFollowsTheLibrariesInScope) {
  auto kb = [](int64_t id, const char* model) {
    data::kb::KbEntry e;
    e.id = id;
    e.status = "ready";
    e.embed_model = model;
    return e;
  };
  app_test::edit(d.get<app::KbOps>()).kbs = {kb(1, "emb-a"), kb(2, "emb-b")};
  d.get<app::SettingsOps>().set_language("en");
  d.navigate(nav::Page::Embed);
  flush();
  auto* name = dynamic_cast<fit_text::FitText*>(find("cap-model-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Each library's own model");
  app_test::edit(d.get<app::KbOps>()).search_scope = 2;
  flush();
  EXPECT_EQ(name->text(), "emb-b");
  d.get<app::SettingsOps>().set_language("zh");
}

// The vision page picks its model in the engine's vision slot: the bar's link opens that slot's
// picker instead of the library, a choice waiting for its download is what the bar names, and
// the slot's note shows under the bar.
TEST_F(CapabilityPage, VisionModelBarOpensItsSlotPicker) {
  app_test::edit(d.get<app::DefaultsOps>()).table =
      data::engine_defaults::EngineDefaults::parse(
          R"({"abilities":[{"ability":"vision","slot":"vision-main","run_id":"vis-1",)"
          R"("model_installed":true}]})")
          .value();
  d.get<app::SettingsOps>().set_language("en");
  d.navigate(nav::Page::Ocr);
  flush();
  click("sub-tab-vision_qa");
  EXPECT_FALSE(shown("cap-model-change"));
  ASSERT_TRUE(shown("cap-model-slot"));
  click("cap-model-slot");
  EXPECT_EQ(d.get<app::WriteOps>().state().slot_picker, "vision-main");
  EXPECT_TRUE(shown("write-slot-picker-vision-main"));
  EXPECT_EQ(dynamic_cast<QAbstractButton*>(find("cap-model-slot"))->text(), "Hide");
  click("cap-model-slot");
  EXPECT_FALSE(shown("write-slot-picker-vision-main"));

  auto& write = app_test::edit(d.get<app::WriteOps>());
  write.slot_pending["vision-main"] = "vis-2";
  write.slot_notes["vision-main"] = "The engine refused the change.";
  flush();
  EXPECT_EQ(dynamic_cast<fit_text::FitText*>(find("cap-model-name"))->text(), "vis-2");
  EXPECT_TRUE(shown("cap-model-not-downloaded"));
  EXPECT_TRUE(shown("cap-model-slot-note"));
  d.get<app::SettingsOps>().set_language("zh");
}

// The research page's bar names the model of the open tab: a tab whose engine slot has nothing
// to run has no model, whatever the deep-research model is.
TEST_F(CapabilityPage, ResearchModelBarNamesTheOpenTabsModel) {
  app_test::edit(d.get<app::DefaultsOps>()).table =
      data::engine_defaults::EngineDefaults::parse(
          R"({"abilities":[{"ability":"research","slot":"research","run_id":"sage",)"
          R"("model_installed":true,"features":[)"
          R"({"feature":"deep_research","slot":"research-deep","run_id":"sage"},)"
          R"({"feature":"prove","slot":"research-prove"}]}]})")
          .value();
  d.get<app::SettingsOps>().set_language("en");
  const auto name = [&] { return painted("cap-model-name"); };
  d.navigate(nav::Page::Research);
  d.get<app::ResearchOps>().set_research_tab("deep_research");
  flush();
  EXPECT_EQ(name(), "sage");
  d.get<app::ResearchOps>().set_research_tab("prove");
  flush();
  EXPECT_EQ(name(), "No model yet");
  EXPECT_FALSE(shown("cap-model-dl"));
  EXPECT_TRUE(shown("cap-model-change")) << "a page without a model still offers the library";
  d.get<app::SettingsOps>().set_language("zh");
}

// The bar's download action is the writing slots' one: it tells a model that waits for another
// download, is downloading, needs a newer engine or cannot run here, and otherwise starts the
// download.
TEST_F(CapabilityPage, ModelBarDownloadSaysWhatTheWritingSlotsSay) {
  d.get<app::SettingsOps>().set_language("en");
  struct Case {
    const char* what;
    std::function<void(data::CatalogModel&)> model;
    std::optional<std::string> downloading;
    QString says;  // empty: a link that starts the download
  };
  const Case cases[] = {
      {"another download runs", [](data::CatalogModel&) {}, "other-1b",
       views::qtr("cap.write.slots.download_wait")},
      {"its own download runs", [](data::CatalogModel&) {}, "tr-7b",
       views::qtr("cap.write.slots.downloading")},
      {"needs a newer engine", [](data::CatalogModel& m) { m.engine_supported = false; },
       std::nullopt, views::qtr("models.needs_engine_update")},
      {"cannot run here",
       [](data::CatalogModel& m) {
         m.host_block = data::HostBlock{"host_memory", ""};
       },
       std::nullopt, "Not enough memory on this computer (needs 16 GB)"},
      {"free to download", [](data::CatalogModel&) {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    translate_model();
    auto& m = app_test::edit(d.get<app::CatalogOps>()).models.front();
    m.min_memory_gb = 16;
    c.model(m);
    app_test::edit(d.get<app::DownloadsOps>()).downloading = c.downloading;
    d.navigate(nav::Page::Translate);
    flush();
    QWidget* action = find("cap-model-dl");
    ASSERT_NE(action, nullptr) << c.what;
    if (!c.says.isEmpty()) {
      auto* label = qobject_cast<QLabel*>(action);
      ASSERT_NE(label, nullptr) << c.what << ": a note, not a button";
      EXPECT_EQ(label->text(), c.says) << c.what;
      continue;
    }
    ASSERT_NE(qobject_cast<QAbstractButton*>(action), nullptr) << c.what;
    click("cap-model-dl");
    EXPECT_EQ(d.get<app::DownloadsOps>().state().downloading, "tr-7b");
    flush();
    auto* label = qobject_cast<QLabel*>(find("cap-model-dl"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), views::qtr("cap.write.slots.downloading"));
    d.get<app::DownloadsOps>().cancel_download();
    flush();
  }
  app_test::edit(d.get<app::DownloadsOps>()).downloading.reset();
  d.get<app::SettingsOps>().set_language("zh");
}

// A download started from the bar tells how it went in the page's gate banner: the engine's
// memory warning with its Download anyway, and a failure with its retry; not silence.
TEST_F(CapabilityPage, ModelBarDownloadShowsItsWarningAndFailureInTheGateBanner) {
  const auto fixtures = std::filesystem::path(getenv("HOME")) / "bar-download-fixtures";
  std::filesystem::create_directories(fixtures);
  {
    std::ofstream(fixtures / "download-check.json")
        << R"({"fits": false, "frontier": false, "message": "Needs about 24 GB of memory."})";
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", fixtures.string());
  // The double's own catalog and defaults, which the refresh after a download reads again: its
  // music model is not installed.
  d.get<app::CatalogOps>().refresh();
  d.get<app::DefaultsOps>().refresh();
  ASSERT_TRUE(wait([&] { return d.get<app::DefaultsOps>().state().table.loaded; }, 10000));
  app_test::edit(d.get<app::SelectionOps>()).media_sub = 2;
  d.navigate(nav::Page::Image);
  flush();
  ASSERT_FALSE(shown("model-gate"));
  click("cap-model-dl");
  ASSERT_TRUE(wait([&] { return shown("model-gate-dl-force"); }, 10000));
  EXPECT_EQ(painted("model-gate-detail"), "Needs about 24 GB of memory.");
  EXPECT_EQ(d.get<app::SelectionOps>().state().gate_awaiting, Domain::music);
  click("model-gate-warn-cancel");
  click("model-gate-cancel");
  EXPECT_FALSE(shown("model-gate"));

  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_ERROR", "download_failed");
  click("cap-model-dl");
  ASSERT_TRUE(wait([&] { return shown("model-gate-failed"); }, 10000));
  EXPECT_TRUE(shown("model-gate-dl")) << "the banner offers the download again";
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_ERROR", std::nullopt);
  click("model-gate-cancel");
}

// A fine-tuned or imported model chosen for a capability runs as its file, and the bar names it
// as the model lists do, by its own name, never by the file's path; the tooltip holds the same.
TEST_F(CapabilityPage, ModelBarNamesAChosenModelFileByItsName) {
  data::finetune::FtModel tuned;
  tuned.id = "ft-contracts";
  tuned.name = "合同翻译 · Contract translator, tuned on two thousand four hundred clauses";
  tuned.category = "translate";
  tuned.installed = true;
  tuned.path = "/models/finetuned/contracts-translator-2400-clauses-q4_k_m.gguf";
  app_test::edit(d.get<app::FinetuneOps>()).ft_models = {tuned};
  serve::finetune::ImportedModel own;
  own.id = "imp-notes";
  own.name = "我的笔记助手 · Notes helper";
  own.installed = true;  // no category: an imported model counts as a chat model
  own.gguf_path = "/models/imported/notes-helper-8b.gguf";
  app_test::edit(d.get<app::ImportOps>()).imported = {own};
  app_test::edit(d.get<app::SettingsOps>()).record.model_overrides = {{"translate", tuned.path},
                                                                      {"chat", own.gguf_path}};
  const struct {
    nav::Page page;
    std::string name, path;
  } cases[] = {{nav::Page::Translate, tuned.name, tuned.path},
               {nav::Page::Chat, own.name, own.gguf_path}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.navigate(c.page);
    flush();
    auto* name = dynamic_cast<fit_text::FitText*>(find("cap-model-name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), c.name);
    EXPECT_TRUE(name->toolTip().contains(QString::fromStdString(c.name)))
        << name->toolTip().toStdString();
    EXPECT_FALSE(name->toolTip().contains(QString::fromStdString(c.path)))
        << name->toolTip().toStdString();
  }
}

// The terms of the OCR model are due while another confirmation is open: the download gives way,
// and the gate says why, and what to do, instead of claiming the download failed.
TEST_F(CapabilityPage, AGateDownloadWhoseTermsMeetAnotherOpenPromptSaysSo) {
  data::CatalogModel ocr;
  ocr.id = "ocr-reader-2b";
  ocr.category = "ocr";
  ocr.params = "2B";
  app_test::edit(d.get<app::CatalogOps>()).models = {ocr};
  app_test::edit(d.get<app::CatalogOps>()).installed_ids.clear();
  d.navigate(nav::Page::Ocr);
  flush();
  drive.click_seen("btn-ocr");
  ASSERT_TRUE(shown("model-gate-dl")) << "no model: the gate offers the download";

  // The download job stops for the model's terms.
  serve::engine::set_env_var("ORVALIS_DOUBLE_DOWNLOAD_NOTICE", "1");
  // Pressed where the user sees it, and, before the job could answer, another feature opens a
  // confirmation of its own.
  QWidget* download = find("model-gate-dl");
  const QPoint at = download->mapTo(&w, download->visibleRegion().boundingRect().center());
  QWidget* top = w.childAt(at);
  ASSERT_NE(top, nullptr);
  QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&w, at));
  ASSERT_EQ(d.get<app::DownloadsOps>().state().downloading, "ocr-reader-2b");
  app::NoticePrompt other;
  other.model = "voice-maker-1";
  other.notice.title = "Before you use the voice maker";
  other.notice.items = {{"Use", "Personal use only."}};
  ASSERT_TRUE(d.get<app::NoticeOps>().open(other));
  ASSERT_TRUE(wait(
      [&] {
        const auto& dl = d.get<app::DownloadsOps>().state();
        return !dl.downloading && dl.error;
      },
      10000));
  serve::engine::set_env_var("ORVALIS_DOUBLE_DOWNLOAD_NOTICE", std::nullopt);
  EXPECT_EQ(d.get<app::NoticeOps>().state().prompt->model, "voice-maker-1")
      << "the open confirmation stays";

  // The user deals with the other confirmation and reads the gate.
  drive.click_seen("notice-cancel");
  ASSERT_FALSE(d.get<app::NoticeOps>().state().prompt);
  for (const char* language : {"zh", "en"}) {
    SCOPED_TRACE(language);
    d.get<app::SettingsOps>().set_language(language);
    flush();
    EXPECT_EQ(painted("model-gate-failed").toStdString(), i18n::tr("models.notice.another_open"));
    EXPECT_TRUE(shown("model-gate-dl")) << "the download is offered again";
  }
  d.get<app::SettingsOps>().set_language("zh");
  flush();
}

// The model's name takes the room the bar leaves it: a long name shows whole in a wide window and
// is cut at the room there is in the smallest one, not at a fixed width.
TEST_F(CapabilityPage, ModelBarNameUsesTheRoomThereIs) {
  translate_model();
  const std::string long_id = "translator-" + std::string(90, 'x') + "-7b";
  auto& cat = app_test::edit(d.get<app::CatalogOps>());
  cat.models.front().id = long_id;
  cat.installed_ids = {long_id};
  w.resize(1800, 900);
  d.navigate(nav::Page::Translate);
  flush();
  QWidget* name = find("cap-model-name");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(painted("cap-model-name").startsWith(QString::fromStdString(long_id)))
      << "the whole name fits a wide window";
  EXPECT_TRUE(name->toolTip().contains(QString::fromStdString(long_id)));
  const auto smallest = app::window_rule::compute(std::nullopt, std::nullopt).minimum;
  w.resize(int(smallest.w), int(smallest.h));
  flush();
  const QString cut = painted("cap-model-name");
  EXPECT_TRUE(cut.endsWith(QChar(fit_text::ELLIPSIS))) << cut.toStdString();
  QWidget* bar = find("cap-model-bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_LE(name->mapTo(bar, QPoint(name->width(), 0)).x(), bar->width());
  EXPECT_LE(name->fontMetrics().horizontalAdvance(cut), name->width());
  w.resize(1280, 900);
  flush();
}

// A model whose download has just finished reads as downloaded until the engine defaults have
// been read again since; then the defaults' own answer counts.
TEST_F(CapabilityPage, ModelBarTakesAJustDownloadedModelAsDownloaded) {
  translate_model();
  d.navigate(nav::Page::Translate);
  flush();
  EXPECT_TRUE(shown("cap-model-not-downloaded"));
  d.get<app::CatalogOps>().note_download("tr-7b");
  flush();
  EXPECT_FALSE(shown("cap-model-not-downloaded"));
  EXPECT_TRUE(shown("cap-model-state"));
  app_test::edit(d.get<app::DefaultsOps>()).download_epoch =
      d.get<app::CatalogOps>().state().download_counter;
  flush();
  EXPECT_TRUE(shown("cap-model-not-downloaded")) << "the re-read defaults still lack the model";
}

// A render after a change that leaves the screen as it was repaints nothing: every element is set
// to what it already shows, and one hidden and shown again within a render would be drawn again,
// with every translucent layer beneath it. A downloaded model, so that the model bar shows its
// state.
TEST_F(CapabilityPage, ARenderThatChangesNothingRepaintsNothing) {
  struct Painted : QObject {
    std::vector<std::string> widgets;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint)
        widgets.push_back(o->metaObject()->className() + (" " + o->objectName().toStdString()));
      return false;
    }
  };
  // No caret blinks in between.
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  QGuiApplication::styleHints()->setCursorFlashTime(0);
  translate_model();
  d.get<app::CatalogOps>().note_download("tr-7b");
  for (int n = 0; n <= int(nav::Page::Settings); ++n) {
    const auto page = nav::Page(n);
    if (n == 18) continue;  // no page has this number
    d.navigate(page);
    flush();
    flush();
    Painted painted;
    qApp->installEventFilter(&painted);
    // Touched without a change, as an engine poll that read the same answer again does.
    app_test::edit(d.get<app::EngineOps>());
    app_test::edit(d.get<app::CatalogOps>());
    app_test::edit(d.get<app::SelectionOps>());
    app_test::edit(d.get<app::DefaultsOps>());
    app_test::edit(d.get<app::DownloadsOps>());
    d.render();
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&painted);
    EXPECT_TRUE(painted.widgets.empty()) << "page " << n << " repainted " << painted.widgets.size()
                                         << " widgets, down to " << painted.widgets.back();
  }
  QGuiApplication::styleHints()->setCursorFlashTime(flash);
}

TEST_F(CapabilityPage, Gallery) {
  struct Frame {
    nav::Page page;
    uint8_t voice = 0, media = 0, vision = 0;
    const char* name;
  };
  const Frame frames[] = {
      {nav::Page::Translate, 0, 0, 0, "translate"}, {nav::Page::Asr, 0, 0, 0, "voice-asr"},
      {nav::Page::Asr, 1, 0, 0, "voice-tts"},       {nav::Page::Ocr, 0, 0, 0, "vision-ocr"},
      {nav::Page::Chat, 0, 0, 0, "general"},        {nav::Page::Write, 0, 0, 0, "write"},
      {nav::Page::Embed, 0, 0, 0, "search"},        {nav::Page::Research, 0, 0, 0, "research"},
      {nav::Page::Image, 0, 2, 0, "media-music"},   {nav::Page::Decision, 0, 0, 0, "decision"},
  };
  translate_model();
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      for (const Frame& f : frames) {
        auto& s = app_test::edit(d.get<app::SelectionOps>());
        s.voice_sub = f.voice;
        s.media_sub = f.media;
        s.vision_tab = f.vision;
        d.navigate(f.page);
        flush();
        save(std::string("frame-") + f.name, light, en);
      }
      // The gate banner's five states on the translation page.
      d.navigate(nav::Page::Translate);
      app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::translate;
      // Each change goes through its own edit, which marks the downloads as changed.
      const auto dl = [&]() -> auto& { return app_test::edit(d.get<app::DownloadsOps>()); };
      dl().error = std::pair{std::string("tr-7b"), i18n::Message::verbatim("x")};
      flush();
      const auto gate_look = [&] {
        QWidget* gate = find("model-gate");
        return gate ? gate->grab().toImage() : QImage();
      };
      const QImage prompt = gate_look();
      save("gate-prompt", light, en);
      dl().error.reset();
      dl().warning =
          std::pair{std::string("tr-7b"),
                    std::string("This model needs about 20 GB; this computer has 16 GB.")};
      flush();
      const QImage warning = gate_look();
      save("gate-memory-warning", light, en);
      dl().warning.reset();
      dl().downloading = "tr-7b";
      dl().progress = std::pair{std::string("42"), std::string("3.1")};
      flush();
      const QImage downloading = gate_look();
      EXPECT_FALSE(prompt.isNull());
      EXPECT_NE(warning, prompt) << "the memory warning has its own banner";
      EXPECT_NE(downloading, prompt) << "a download shows its progress line";
      save("gate-downloading", light, en);
      dl().downloading.reset();
      dl().progress.reset();
      app_test::edit(d.get<app::CatalogOps>()).models[0].host_block =
          data::HostBlock{"host_memory", "本机内存不足"};
      app_test::edit(d.get<app::CatalogOps>()).models[0].min_memory_gb = 16;
      flush();
      save("gate-host-block", light, en);
      translate_model(false);
      flush();
      save("gate-needs-update", light, en);
      translate_model();
      app_test::edit(d.get<app::SelectionOps>()).gate_awaiting.reset();
      // Engine banners and the switch error.
      {
        auto& e = app_test::edit(d.get<app::EngineOps>());
        e.status = serve::EngineStatusSnapshot{};
        e.status->degraded = true;
        e.restart_error = i18n::Message::verbatim("Error: port busy");
        e.status->safe_mode = serve::SafeMode{"引擎处于安全模式", std::nullopt, std::nullopt};
        e.status->safe_mode->until_ms = kelvarn_common::now_millis() + 5 * 60'000 - 1;
      }
      auto& s = app_test::edit(d.get<app::SelectionOps>());
      s.switch_error = "切换失败：engine said no";
      s.switch_error_domain = Domain::translate;
      flush();
      save("banners-degraded-safe-mode-switch-error", light, en);
      app_test::edit(d.get<app::EngineOps>()) = app::EngineState{};
      app_test::edit(d.get<app::SelectionOps>()).switch_error.reset();
      app_test::edit(d.get<app::SelectionOps>()).switch_error_domain.reset();
    }
  d.get<app::SettingsOps>().set_theme("light");
  d.get<app::SettingsOps>().set_language("zh");
  flush();
}

}  // namespace

namespace {

// The vision page's slot picker and the bar above it with the engine's model names as long as
// users' in both scripts: every row, the bar's name, its state and the slot's note fit the
// window at its smallest and at a large size, the picker open and closed.
TEST_F(CapabilityPage, VisionSlotPickerAndNoteFitWithLongNamesInBothScripts) {
  const std::string long_zh(
      "视觉问答模型超长名称视觉问答模型超长名称视觉问答模型超长名称视觉问答模型超长名称");
  serve::engine::set_env_var("ORVALIS_DOUBLE_REPLY_EDIT",
                             "list --json|/models/*/id|long:mixed\n"
                             "list --json|/models/*/family|long:zh\n"
                             "--json abilities|/abilities/*/run_id|long:mixed");
  d.get<app::CatalogOps>().refresh();
  d.get<app::DefaultsOps>().refresh();
  ASSERT_TRUE(wait([&] { return d.get<app::DefaultsOps>().state().table.loaded; }, 10000));
  ASSERT_TRUE(wait([&] { return !d.get<app::CatalogOps>().state().models.empty(); }, 10000));
  for (const char* lang : {"en", "zh"}) {
    d.get<app::SettingsOps>().set_language(lang);
    d.navigate(nav::Page::Ocr);
    flush();
    click("sub-tab-vision_qa");
    auto& write = app_test::edit(d.get<app::WriteOps>());
    write.slot_notes["vision"] = long_zh +
                                 " The engine refused the change because of "
                                 "a very long reason that takes more than one line.";
    flush();
    fit_probe::check_sizes(&w, std::string("bar ") + lang);
    click("cap-model-slot");
    flush();
    fit_probe::check_sizes(&w, std::string("picker ") + lang);
    click("cap-model-slot");
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_REPLY_EDIT", std::nullopt);
}

}  // namespace

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The engine banners of a capability page as the engine's own status replies bring them, with an
// engine message and a failed restart's words as long as real ones: the banners come and go with
// each reply, the restart is clicked through the window, the failure's note stays under the
// degraded banner, and every state fits the window at its sizes in both languages. The engine
// server runs (the slow banners and the CPU note are for a running engine) and stops at the end.
struct EngineBanners : views_test::WindowTest {
  EngineBanners() : WindowTest("capability-engine-banners") {}
  bool was_en = i18n::EN.load();

  static void stop_server() {
    serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    for (int i = 0; i < 100 && serve::status::health_within(100ms); ++i)
      std::this_thread::sleep_for(50ms);
  }
  void SetUp() override {
    stop_server();
    ASSERT_FALSE(serve::status::health_within(100ms)) << "an earlier server is still up";
    // The translation model's family named at length, so the slow banners' model name wraps.
    serve::engine::set_env_var("ORVALIS_DOUBLE_REPLY_EDIT",
                               "list --json|/models/0/family|long:mixed");
    serve::engine::start_detached({"serve", "--port", std::to_string(serve::port())});
    bool up = false;
    for (int i = 0; i < 250 && !(up = serve::status::health_within(200ms)); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(up) << "the double did not start";
    show_window(1280, 860);
    d.get<app::CatalogOps>().refresh();
    d.get<app::DefaultsOps>().refresh();
    flush();
    d.navigate(nav::Page::Translate);
    flush();
  }
  void TearDown() override {
    stop_server();
    for (const char* name : {"ORVALIS_DOUBLE_REPLY_EDIT", "ORVALIS_DOUBLE_STATUS_JSON",
                             "ORVALIS_DOUBLE_FAIL", "ORVALIS_DOUBLE_STDERR"})
      serve::engine::set_env_var(name, std::nullopt);
    d.get<app::SettingsOps>().set_language(was_en ? "en" : "zh");
    i18n::EN = was_en;
  }
  void language(bool en) {
    i18n::EN = en;
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  }
  // The engine answers its status with `status` from now on; the page reads it as a poll does.
  void engine_says(const json& status) {
    serve::engine::set_env_var("ORVALIS_DOUBLE_STATUS_JSON", status.dump());
    const auto& e = d.get<app::EngineOps>().state();
    d.get<app::EngineOps>().refresh();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          flush();
          return e.refresh_inflight == 0;
        },
        60'000));
    flush();
  }
  // Every text the element with `id` and its children show, joined.
  QString texts_of(const char* id) {
    QWidget* x = find(QString::fromLatin1(id));
    if (!x) return {};
    QString all;
    for (auto* l : x->findChildren<QLabel*>())
      if (l->isVisible()) all += l->text() + QStringLiteral("\n");
    return all;
  }
  void expect_shown(const std::string& where, std::initializer_list<const char*> on,
                    std::initializer_list<const char*> off) {
    for (const char* id : on) EXPECT_TRUE(shown(QString::fromLatin1(id))) << where << ": " << id;
    for (const char* id : off) EXPECT_FALSE(shown(QString::fromLatin1(id))) << where << ": " << id;
  }
};

TEST_F(EngineBanners, come_and_go_with_the_engines_replies_and_fit) {
  const std::string model = "lingo-mt-1.8b";
  const json loaded = {{"running", true}, {"loaded", model}, {"residents", json::array()}};
  const auto with = [&](json extra) {
    json s = loaded;
    s.update(extra);
    return s;
  };
  const uint64_t in_90_min = kelvarn_common::now_millis() + 90 * 60'000;
  struct State {
    std::string name;
    json status;
    std::initializer_list<const char*> on, off;
    // A text the banners must show, per language (empty: none to look for).
    std::string zh_text, en_text;
  };
  const std::vector<State> states = {
      {"safe mode and both slow notices",
       with({{"on_cpu", true},
             {"safe_mode",
              {{"message", sweep::long_text(true) + " " + sweep::long_text(false)},
               {"until_ms", in_90_min}}},
             {"offload_degraded", {{{"model", model}}}},
             {"cpu_fallback", {{{"model", model}}}}}),
       {"engine-safe-mode", "engine-slow", "engine-slow-restart"},
       {"engine-degraded", "engine-cpu-note"},
       "约 90 分钟后自动解除",
       "about 90 min"},
      {"offload only, safe mode for a stated time",
       with({{"safe_mode", {{"message", "Safe mode"}, {"until_text", "21:30"}}},
             {"offload_degraded", {{{"model", model}}}}}),
       {"engine-safe-mode", "engine-slow"},
       {"engine-degraded", "engine-cpu-note"},
       "21:30 后恢复",
       "after 21:30"},
      {"on the CPU, a slow notice for another model",
       with({{"on_cpu", true}, {"cpu_fallback", {{{"model", "other-model"}}}}}),
       {"engine-cpu-note"},
       {"engine-slow", "engine-safe-mode", "engine-degraded"},
       "本机以 CPU 运行",
       "Running on CPU"},
      {"degraded with a slow notice",
       with({{"on_cpu", false}, {"degraded", true}, {"cpu_fallback", {{{"model", model}}}}}),
       {"engine-degraded", "engine-degraded-restart"},
       {"engine-slow", "engine-cpu-note", "engine-safe-mode"},
       "",
       ""},
  };
  for (const State& st : states) {
    SCOPED_TRACE(st.name);
    engine_says(st.status);
    for (bool en : {false, true}) {
      language(en);
      const std::string where = st.name + (en ? " en" : " zh");
      expect_shown(where, st.on, st.off);
      const std::string& want = en ? st.en_text : st.zh_text;
      if (!want.empty()) {
        EXPECT_TRUE(texts_of("cap-banners").contains(QString::fromStdString(want)))
            << where << ": " << texts_of("cap-banners").toStdString();
      }
      fit_probe::check_sizes(&w, where);
    }
  }

  // The restart, clicked where the user sees it, fails with the engine's long words: the button
  // waits, then the failure shows under the degraded banner until dismissed.
  const std::string words = sweep::long_text(false) + " " + sweep::long_text(true);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve restart");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: " + words);
  language(false);
  drive.click_seen("engine-degraded-restart");
  const auto& e = d.get<app::EngineOps>().state();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return !e.engine_restarting && e.refresh_inflight == 0;
      },
      60'000));
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  engine_says(with({{"degraded", true}}));
  for (bool en : {false, true}) {
    language(en);
    const std::string where = std::string("failed restart") + (en ? " en" : " zh");
    expect_shown(where, {"engine-degraded", "engine-restart-err-dismiss"}, {});
    EXPECT_TRUE(texts_of("cap-banners").contains(QString::fromStdString(sweep::long_text(false))))
        << texts_of("cap-banners").toStdString();
    fit_probe::check_sizes(&w, where);
  }
  drive.click_seen("engine-restart-err-dismiss");
  EXPECT_FALSE(e.restart_error);
  EXPECT_FALSE(shown("engine-restart-err-dismiss"));

  // The engine stops: its status says so, and the running engine's banners go with it.
  stop_server();
  engine_says({{"running", false}, {"loaded", nullptr}, {"residents", json::array()}});
  expect_shown("stopped", {},
               {"engine-degraded", "engine-safe-mode", "engine-slow", "engine-cpu-note",
                "engine-restart-err-dismiss"});
}

}  // namespace

namespace {

// The model gate of a page whose model the engine lists as not downloaded, with the model's
// size written at length and the engine's memory warning as long as real ones: the prompt, the
// warning and its cancel, a download that fails and one that runs, each reached by the buttons the
// user clicks, each fitting the window at its sizes in both languages.
TEST_F(EngineBanners, gate_states_with_long_texts_fit) {
  const std::string warning = sweep::long_text(true) + " " + sweep::long_text(false);
  serve::engine::set_env_var("ORVALIS_DOUBLE_REPLY_EDIT",
                             "list --json|/models/*/params|long:mixed\n"
                             "--check||=" +
                                 json{{"fits", false}, {"message", warning}}.dump());
  d.get<app::CatalogOps>().refresh();
  flush();
  app_test::edit(d.get<app::SelectionOps>()).vision_tab = 0;
  d.navigate(nav::Page::Ocr);
  flush();
  const auto fits = [&](const std::string& state) {
    for (bool en : {false, true}) {
      language(en);
      fit_probe::check_sizes(&w, state + (en ? " en" : " zh"));
    }
    language(false);
  };

  EXPECT_FALSE(d.get<app::SelectionOps>().ensure_model_or_prompt(Domain::ocr));
  flush();
  ASSERT_TRUE(shown("model-gate-dl")) << "the OCR model is not downloaded";
  EXPECT_TRUE(texts_of("model-gate").contains(QStringLiteral("glyph-ocr-1b（")))
      << texts_of("model-gate").toStdString();
  fits("prompt");

  drive.click_seen("model-gate-dl");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return shown("model-gate-dl-force");
      },
      60'000));
  EXPECT_TRUE(texts_of("model-gate").contains(QString::fromStdString(sweep::long_text(false))));
  fits("memory warning");
  drive.click_seen("model-gate-warn-cancel");
  EXPECT_TRUE(shown("model-gate-dl")) << "the warning's cancel returns to the prompt";

  // The download itself fails: the prompt comes back with its failure line.
  drive.click_seen("model-gate-dl");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return shown("model-gate-dl-force");
      },
      60'000));
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "download glyph-ocr-1b");
  drive.click_seen("model-gate-dl-force");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return shown("model-gate-failed");
      },
      60'000));
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  fits("download failed");

  // A download that runs: the one line with the model's label.
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "60000");
  drive.click_seen("model-gate-dl");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return shown("model-gate-dl-force");
      },
      60'000));
  drive.click_seen("model-gate-dl-force");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return shown("model-gate") && !shown("model-gate-dl") && !shown("model-gate-dl-force");
      },
      60'000));
  EXPECT_TRUE(texts_of("model-gate").contains(QStringLiteral("glyph-ocr-1b（")));
  fits("downloading");
  d.get<app::DownloadsOps>().cancel_download();
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
  flush();
}

}  // namespace
