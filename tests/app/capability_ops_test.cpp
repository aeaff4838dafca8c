// The workspace's operations on a Desktop: a tab click per kind of sub-ability, the clear of a
// page through its registered steps, and the gate banner's actions (dismissal, the update check
// that must not drop a waiting package).
#include <gtest/gtest.h>

#include <QTest>
#include <functional>

#include "app/capability/ops.h"
#include "app/capability/rows.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/ocr/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"
#include "app/write/ops.h"
#include "app_env.h"
#include "prefs/config.h"

namespace {

using namespace vestral_desktop;
using app::selection::SubAbility;
using app::selection::SubKind;
using data::domain::Domain;
using data::write_mode::WriteMode;

struct CapabilityOpsTest : ::testing::Test {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  app::CapabilityOps& ws = d.get<app::CapabilityOps>();
  const app::SelectionState& sel = d.get<app::SelectionOps>().state();
  void TearDown() override { app_test::settle(); }
};

TEST_F(CapabilityOpsTest, TabClicksSwitchTheirSubPageField) {
  ws.select_sub(SubAbility{SubKind::Voice, "full_duplex", "x", WriteMode::General, 2});
  EXPECT_EQ(sel.voice_sub, 2);
  ws.select_sub(SubAbility{SubKind::Media, "music", "x", WriteMode::General, 2});
  EXPECT_EQ(sel.media_sub, 2);
  ws.select_sub(SubAbility{SubKind::Vision, "vision_qa", "x", WriteMode::General, 1});
  EXPECT_EQ(sel.vision_tab, 1);
  ws.select_sub(SubAbility{SubKind::WriteMode, "typeset", "x", WriteMode::Typeset});
  EXPECT_EQ(d.get<app::WriteOps>().state().mode, WriteMode::Typeset);
  // The active write tab again changes nothing.
  const auto rev = d.get<app::WriteOps>().revision();
  ws.select_sub(SubAbility{SubKind::WriteMode, "typeset", "x", WriteMode::Typeset});
  EXPECT_EQ(d.get<app::WriteOps>().revision(), rev);
  // A research tab lets a research gate go.
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::life_science;
  ws.select_sub(SubAbility{SubKind::ResearchTab, "prove", "x"});
  EXPECT_EQ(sel.research_tab, "prove");
  EXPECT_FALSE(sel.gate_awaiting);
  ws.select_sub(SubAbility{SubKind::LifeScience, "life_science", "x"});
  EXPECT_EQ(sel.research_tab, "life_science");
  const auto before = d.get<app::SelectionOps>().revision();
  ws.select_sub(SubAbility{SubKind::Plain, "translate", "x"});
  EXPECT_EQ(d.get<app::SelectionOps>().revision(), before);
}

TEST_F(CapabilityOpsTest, ClearEmptiesTheRegisteredInputsOnly) {
  const std::pair<Domain, std::vector<const char*>> cases[] = {
      {Domain::translate, {"input-translate-source"}},
      {Domain::music, {"input-music-prompt", "input-music-lyrics"}},
      {Domain::decision,
       {"input-decision-context", "input-decision-question", "input-decision-options"}},
      {Domain::life_science, {"input-dna-seq"}},
  };
  for (const auto& [cap, ids] : cases) {
    for (const char* id : ids) d.input(id)->set_text("text");
    d.input("input-dna-bases")->set_text("900");
    d.input("input-chat")->set_text("keep");
    ws.clear_transform(cap);
    for (const char* id : ids) EXPECT_TRUE(d.input(id)->text().isEmpty()) << id;
    EXPECT_EQ(d.input("input-dna-bases")->text(), "900");
    EXPECT_EQ(d.input("input-chat")->text(), "keep");
  }
  // Chat only redraws.
  const auto renders = d.render_count();
  ws.clear_transform(Domain::chat);
  EXPECT_EQ(d.input("input-chat")->text(), "keep");
  app_test::settle();
  EXPECT_GT(d.render_count(), renders);
  EXPECT_FALSE(app::capability::clear_disabled(d, Domain::translate));
}

// Vision questions share the OCR page: a clear of either capability empties the same results,
// and the vision tab, a conversation page, still draws no button of its own.
TEST_F(CapabilityOpsTest, VisionClearEmptiesTheSharedOcrResults) {
  for (const Domain cap : {Domain::ocr, Domain::vision}) {
    auto& ocr = app_test::edit(d.get<app::OcrOps>());
    ocr.chosen = i18n::Message::verbatim("scan.png");
    ocr.markdown = "# text";
    ocr.segments.resize(2);
    ocr.items.resize(1);
    ocr.timings = timings::Timings{};
    ocr.incomplete = serve::transcribe::Incomplete::OutputLimit;
    ocr.progress = std::pair<uint64_t, uint64_t>{1, 3};
    ocr.started = std::chrono::steady_clock::now();
    ws.clear_transform(cap);
    const app::OcrState& s = d.get<app::OcrOps>().state();
    EXPECT_FALSE(s.chosen) << data::domain::key(cap);
    EXPECT_TRUE(s.markdown.empty()) << data::domain::key(cap);
    EXPECT_TRUE(s.segments.empty() && s.items.empty()) << data::domain::key(cap);
    EXPECT_FALSE(s.timings || s.progress || s.started) << data::domain::key(cap);
    EXPECT_EQ(s.incomplete, serve::transcribe::Incomplete::None) << data::domain::key(cap);
  }
  EXPECT_FALSE(app::capability::clear_disabled(d, Domain::vision));
}

// Write and search draw their own clear, research and the conversation pages have none; every
// other capability page has it in the frame.
TEST(CapabilityClearRows, EachCapabilityHasItsPlace) {
  using app::capability::ClearPlace;
  for (const Domain cap : data::domain::ALL) {
    ClearPlace want = ClearPlace::Frame;
    if (cap == Domain::write || cap == Domain::embed) want = ClearPlace::Body;
    if (cap == Domain::research || cap == Domain::chat || cap == Domain::code_agent ||
        cap == Domain::vision)
      want = ClearPlace::None;
    EXPECT_EQ(app::capability::clear_row(cap).place, want) << data::domain::key(cap);
  }
}

TEST_F(CapabilityOpsTest, GateDismissalClearsTheWaitAndTheFailure) {
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::chat;
  app_test::edit(d.get<app::DownloadsOps>()).error =
      std::pair{std::string("m"), i18n::Message::verbatim("boom")};
  app_test::edit(d.get<app::DownloadsOps>()).warning = std::pair{std::string("m"), "big"};
  ws.dismiss_memory_warning();
  EXPECT_FALSE(d.get<app::DownloadsOps>().state().warning);
  EXPECT_TRUE(sel.gate_awaiting) << "the warning's cancel falls back to the prompt";
  ws.dismiss_gate();
  EXPECT_FALSE(sel.gate_awaiting);
  EXPECT_FALSE(d.get<app::DownloadsOps>().state().error);
}

// Only a downloaded package that waits to be installed keeps the gate from asking again (a check
// would drop it); an earlier answer, an offer or a failure is asked afresh.
TEST_F(CapabilityOpsTest, CheckForUpdatesOpensAboutAndChecksUnlessAPackageWaits) {
  struct Case {
    const char* what;
    std::function<void(app::UpdateState&)> held;
    bool checks;  // a check runs: the update row turns busy
  };
  const Case cases[] = {
      {"nothing held", [](app::UpdateState&) {}, true},
      {"a package waiting",
       [](app::UpdateState& s) {
         s.downloaded = app::DownloadedPackage{"/tmp/pkg", "abc"};
       },
       false},
      {"a release on offer",
       [](app::UpdateState& s) {
         s.offered = app::OfferedRelease{"9.9.9", "u", "h"};
       },
       true},
      {"up to date", [](app::UpdateState& s) { s.status = i18n::Message::tr("update.up_to_date"); },
       true},
      {"a failed check", [](app::UpdateState& s) { s.status = i18n::Message::verbatim("offline"); },
       true},
  };
  for (const Case& c : cases) {
    d.navigate(nav::Page::Chat);
    app_test::edit(d.get<app::SettingsOps>()).tab = nav::SettingsTab::General;
    app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::chat;
    auto& up = app_test::edit(d.get<app::UpdateOps>());
    up = app::UpdateState{};
    c.held(up);
    const app::UpdateState before = d.get<app::UpdateOps>().state();
    ws.check_update_from_gate();
    EXPECT_FALSE(sel.gate_awaiting) << c.what;
    EXPECT_EQ(d.page(), nav::Page::Settings) << c.what;
    EXPECT_EQ(d.get<app::SettingsOps>().state().tab, nav::SettingsTab::About) << c.what;
    const app::UpdateState& now = d.get<app::UpdateOps>().state();
    EXPECT_EQ(now.busy, c.checks) << c.what;
    if (!c.checks) {
      EXPECT_EQ(now.downloaded, before.downloaded) << c.what;
      EXPECT_EQ(now.status.has_value(), before.status.has_value()) << c.what;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!d.get<app::UpdateOps>().state().busy, 20000);
  }
  // A version installed in the background: the check only says to restart into it.
  app_test::edit(d.get<app::UpdateOps>()) = app::UpdateState{};
  app_test::edit(d.get<app::UpdateOps>()).installed = "9.9.9";
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::chat;
  ws.check_update_from_gate();
  EXPECT_FALSE(d.get<app::UpdateOps>().state().busy);
  EXPECT_EQ(d.get<app::UpdateOps>().state().status,
            std::optional(i18n::Message::tr("update.installed_restart")));
}

}  // namespace
