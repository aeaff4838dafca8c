// The workspace's operations on a Desktop: a tab click per kind of sub-ability, the clear of a
// page through its registered steps, and the gate banner's actions (dismissal, the update check
// that must not drop a waiting package).
#include <gtest/gtest.h>

#include "app/desktop.h"
#include "app/downloads/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"
#include "app/workspace/ops.h"
#include "app/workspace/rows.h"
#include "app/write/ops.h"
#include "app_env.h"
#include "prefs/config.h"

namespace {

using namespace vestral_desktop;
using app::selection::SubAbility;
using app::selection::SubKind;
using data::domain::Domain;
using data::write_mode::WriteMode;

// Each test drives a fresh Desktop built from default preferences, with nothing loaded from disk.
// Calls go in through ws, and the effects are read back from the state of the ops that own them;
// sel refers to the live selection state, so it shows every change without being fetched again.
// Preconditions that would take a long path to reach are planted with app_test::edit. The member
// order matters: ws and sel are bound from d and need it built first. TearDown settles outstanding
// work while d still exists.
struct WorkspaceOpsTest : ::testing::Test {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  app::WorkspaceOps& ws = d.get<app::WorkspaceOps>();
  const app::SelectionState& sel = d.get<app::SelectionOps>().state();
  void TearDown() override { app_test::settle(); }
};

TEST_F(WorkspaceOpsTest, TabClicksSwitchTheirSubPageField) {
  // The last number is the sub-page index. Voice, media and vision tabs each store it in a field
  // of their own, so index 2 here must arrive in voice_sub.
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
  // An equal revision proves more than an equal mode would: setting Typeset over Typeset and still
  // announcing a change would raise it.
  ws.select_sub(SubAbility{SubKind::WriteMode, "typeset", "x", WriteMode::Typeset});
  EXPECT_EQ(d.get<app::WriteOps>().revision(), rev);
  // A research tab lets a research gate go.
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::life_science;
  // Research tabs are kept by their string id, not by an index, so no number is passed.
  ws.select_sub(SubAbility{SubKind::ResearchTab, "prove", "x"});
  EXPECT_EQ(sel.research_tab, "prove");
  EXPECT_FALSE(sel.gate_awaiting);
  // A different kind, yet it lands in the same research_tab field as the click on "prove" and
  // replaces it.
  ws.select_sub(SubAbility{SubKind::LifeScience, "life_science", "x"});
  EXPECT_EQ(sel.research_tab, "life_science");
  const auto before = d.get<app::SelectionOps>().revision();
  // A plain ability has no sub-page to remember, so the selection must not even be touched.
  ws.select_sub(SubAbility{SubKind::Plain, "translate", "x"});
  EXPECT_EQ(d.get<app::SelectionOps>().revision(), before);
}

TEST_F(WorkspaceOpsTest, ClearEmptiesTheRegisteredInputsOnly) {
  // Each page is listed with the inputs its clear must empty, from one for translate to three for
  // decision.
  const std::pair<Domain, std::vector<const char*>> cases[] = {
      {Domain::translate, {"input-translate-source"}},
      {Domain::music, {"input-music-prompt", "input-music-lyrics"}},
      {Domain::decision,
       {"input-decision-context", "input-decision-question", "input-decision-options"}},
      {Domain::life_science, {"input-dna-seq"}},
  };
  for (const auto& [cap, ids] : cases) {
    for (const char* id : ids) d.input(id)->set_text("text");
    // Two controls are refilled every round. The base count belongs beside the DNA sequence but
    // must survive even the life_science clear, and the chat input belongs to none of the listed
    // pages.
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
  // The redraw is not expected at once, so pending work is let through before the counts are
  // compared.
  app_test::settle();
  EXPECT_GT(d.render_count(), renders);
  // The loop left the translate source empty, and its clear still counts as enabled.
  EXPECT_FALSE(app::workspace::clear_disabled(d, Domain::translate));
}

TEST_F(WorkspaceOpsTest, GateDismissalClearsTheWaitAndTheFailure) {
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::chat;
  app_test::edit(d.get<app::DownloadsOps>()).error =
      std::pair{std::string("m"), i18n::Message::verbatim("boom")};
  app_test::edit(d.get<app::DownloadsOps>()).warning = std::pair{std::string("m"), "big"};
  // The warning goes first while the gate and the failure are also set, which shows that the two
  // dismissals are separate steps.
  ws.dismiss_memory_warning();
  EXPECT_FALSE(d.get<app::DownloadsOps>().state().warning);
  EXPECT_TRUE(sel.gate_awaiting) << "the warning's cancel falls back to the prompt";
  ws.dismiss_gate();
  EXPECT_FALSE(sel.gate_awaiting);
  EXPECT_FALSE(d.get<app::DownloadsOps>().state().error);
}

TEST_F(WorkspaceOpsTest, CheckForUpdatesOpensAboutAndKeepsAWaitingPackage) {
  // Both rounds share one Desktop, so page, tab, gate and update state are put back at the top of
  // each.
  for (const bool waiting : {true, false}) {
    d.navigate(nav::Page::Chat);
    app_test::edit(d.get<app::SettingsOps>()).tab = nav::SettingsTab::General;
    app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = Domain::chat;
    auto& up = app_test::edit(d.get<app::UpdateOps>());
    up.busy = false;
    up.status.reset();
    if (waiting)
      up.downloaded = app::DownloadedPackage{"/tmp/pkg", "abc"};
    else
      up.downloaded.reset();
    ws.check_update_from_gate();
    EXPECT_FALSE(sel.gate_awaiting);
    EXPECT_EQ(d.page(), nav::Page::Settings);
    EXPECT_EQ(d.get<app::SettingsOps>().state().tab, nav::SettingsTab::About);
    // Only a check started without a waiting package marks the update row busy.
    EXPECT_EQ(d.get<app::UpdateOps>().state().busy, !waiting) << waiting;
    EXPECT_EQ(d.get<app::UpdateOps>().state().downloaded.has_value(), waiting);
    // The round without a package has really started a check; it must end before the test does.
    app_test::settle();
  }
}

}  // namespace
