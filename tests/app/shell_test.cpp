// The pure rules of the shell: page folding and groups, the focused input, the window size rule,
// the dialogs' stacking order and the gathered tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "app/core/records.h"
#include "app/core/tables.h"
#include "app/examples/examples.h"
#include "app/shell/features.h"
#include "app/shell/layers.h"
#include "app/window_size/rules.h"

namespace {

using namespace vestral_desktop;

// Checks the shell's pure rules and the tables it gathers from the features' rows, without opening
// a window. The page tests fold sub-pages onto workspaces and build on that for capabilities,
// same-page tests and the focused input. The window tests turn a display and a saved size into a
// start size. The table tests compare the gathered rows with complete expected lists, so adding,
// dropping or moving a row in such a table means changing the list here too.
TEST(PageRules, SubPagesFoldOntoTheirWorkspaceAndOthersStay) {
  using P = nav::Page;
  const std::pair<P, P> folds[] = {
      {P::CodeAgent, P::Chat},   {P::Vision, P::Ocr},           {P::Tts, P::Asr},
      {P::Duplex, P::Asr},       {P::LifeScience, P::Research}, {P::Video, P::Image},
      {P::Music, P::Image},      {P::Decision, P::Decision},    {P::Engine, P::Engine},
      {P::Settings, P::Settings}};
  for (const auto& [from, to] : folds) EXPECT_EQ(nav::fold(from), to) << int(from);
  for (const nav::PageRow& row : nav::pages()) {
    // Folding twice must equal folding once, since code may fold a page that is already folded.
    EXPECT_EQ(nav::fold(nav::fold(row.page)), nav::fold(row.page)) << "folding is final";
    // The number of a page must lead back to the same page.
    EXPECT_EQ(nav::from_number(uint8_t(row.page)), row.page);
    // Pages such as Settings have no capability, so the way back from capability to page is tested
    // only where there is one.
    if (row.capability) {
      EXPECT_EQ(nav::page_of(*row.capability), row.page);
    }
  }
  // A number that stands for no page gives nothing, not an invalid enum value.
  EXPECT_EQ(nav::from_number(18), std::nullopt);
}

TEST(PageRules, WorkspaceRootsAreTheFoldedPagesCapability) {
  using D = data::domain::Domain;
  // The capability is that of the workspace, not of the sub-page: Tts folds onto Asr and so
  // answers asr.
  EXPECT_EQ(nav::root_capability(nav::Page::Tts), D::asr);
  EXPECT_EQ(nav::root_capability(nav::Page::Music), D::image);
  EXPECT_EQ(nav::root_capability(nav::Page::Decision), D::decision);
  EXPECT_EQ(nav::root_capability(nav::Page::Settings), std::nullopt);
}

// The page kept is always a folded one and a target is folded before the test, as navigation
// does: sub-pages that share a workspace stay on it, sub-pages of two workspaces do not.
TEST(PageRules, SamePageNeedsTheSameGroupAndForWorkspacesTheSamePage) {
  using P = nav::Page;
  // Pages of one group can still differ: Chat and Asr are both workspaces, yet moving between them
  // is a change. Asr to Tts is none, because Tts folds onto Asr before the comparison.
  struct Case {
    P from, to;
    bool same;
  } cases[] = {{P::Engine, P::Engine, true},     {P::Chat, P::Chat, true},
               {P::Chat, P::Asr, false},         {P::Capabilities, P::Chat, false},
               {P::Settings, P::Settings, true}, {P::Account, P::Settings, false},
               {P::Asr, P::Tts, true},           {P::Asr, P::Duplex, true},
               {P::Image, P::Video, true},       {P::Image, P::Music, true},
               {P::Chat, P::CodeAgent, true},    {P::Asr, P::Video, false},
               {P::Research, P::Decision, false}};
  // Only the target is folded here, so each "from" in the table has to be a folded page already.
  for (const auto& c : cases)
    EXPECT_EQ(nav::same_page(c.from, nav::fold(c.to)), c.same) << int(c.from) << "->" << int(c.to);
  // Two sub-pages of one workspace: the one shown first was kept as the workspace itself.
  EXPECT_TRUE(nav::same_page(nav::fold(P::Tts), nav::fold(P::Duplex)));
  EXPECT_TRUE(nav::same_page(nav::fold(P::Video), nav::fold(P::Music)));
  // Tts folds onto Asr and Video onto Image, so these two lie in different workspaces.
  EXPECT_FALSE(nav::same_page(nav::fold(P::Tts), nav::fold(P::Video)));
}

TEST(PageRules, FocusedInputDependsOnPageAndActivePane) {
  using P = nav::Page;
  using Pane = nav::Pane;
  // The pane matters only on pages that share their space between two panes. Ocr has an input just
  // with the Vision pane and Research just with the Science pane, while Chat keeps its own input
  // even when the Science pane is named.
  struct Case {
    P page;
    Pane pane;
    std::optional<std::string_view> input;
  } cases[] = {{P::Translate, Pane::Chat, "input-translate-source"},
               {P::Ocr, Pane::Chat, std::nullopt},
               {P::Ocr, Pane::Vision, "input-vision"},
               {P::Chat, Pane::Science, "input-chat"},
               {P::Write, Pane::Chat, "input-write-text"},
               {P::Embed, Pane::Chat, "input-search"},
               {P::Research, Pane::Chat, std::nullopt},
               {P::Research, Pane::Science, "input-science"},
               {P::Asr, Pane::Chat, std::nullopt},
               {P::Engine, Pane::Chat, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(nav::focus_input(c.page, c.pane), c.input) << int(c.page) << "/" << int(c.pane);
}

TEST(WindowRule, DefaultAndMinimumFollowTheDisplay) {
  using app::window_rule::Size;
  // The default sizes fit 80% of the display at a ratio of 1.6, held between 960x600 and 1280x800.
  // For 1366x768 that is 614.4 high and 983.04 wide, giving 983x614; for 1280x720 the 576 is
  // raised to 600. Where the minimum itself does not fit, the display limits both: 1024x576 gives
  // 921x576, with 921.6 cut down rather than rounded.
  struct Case {
    std::optional<Size> display;
    // A saved size is used only if it is finite, no smaller than the minimum and no larger than
    // the display. So 900x700 is refused for its width and 2000x1200 for being too large on
    // 1920x1080, but 3000x2000 is kept when no display is known to measure it against.
    std::optional<std::pair<float, float>> saved;
    Size size, minimum;
  } cases[] = {
      {Size{1920, 1080}, std::nullopt, {1280, 800}, {960, 600}},
      {Size{1366, 768}, std::nullopt, {983, 614}, {960, 600}},
      {Size{1440, 900}, std::nullopt, {1152, 720}, {960, 600}},
      {Size{1280, 720}, std::nullopt, {960, 600}, {960, 600}},
      {Size{1024, 576}, std::nullopt, {921, 576}, {921, 576}},
      {Size{800, 600}, std::nullopt, {800, 500}, {800, 500}},
      {Size{1920, 1080}, std::pair{2000.f, 1200.f}, {1280, 800}, {960, 600}},
      {Size{1920, 1080}, std::pair{900.f, 700.f}, {1280, 800}, {960, 600}},
      {Size{1920, 1080}, std::pair{1500.f, 900.f}, {1500, 900}, {960, 600}},
      {std::nullopt, std::nullopt, {1280, 800}, {960, 600}},
      {std::nullopt, std::pair{3000.f, 2000.f}, {3000, 2000}, {960, 600}},
      {Size{1920, 1080},
       std::pair{std::numeric_limits<float>::infinity(), 900.f},
       {1280, 800},
       {960, 600}},
  };
  for (const auto& c : cases) {
    const auto got = app::window_rule::compute(c.display, c.saved);
    EXPECT_EQ(got.size, c.size) << got.size.w << "x" << got.size.h;
    EXPECT_EQ(got.minimum, c.minimum) << got.minimum.w << "x" << got.minimum.h;
  }
}

TEST(WindowRule, BoundsAreRoundedHalfAwayFromZeroAndCheckedAgainstTheSavedSize) {
  using app::window_rule::SizeStep;
  // A half goes up, so 800.5 becomes 801, while 1280.4 falls to 1280.
  EXPECT_EQ(app::window_rule::rounded(1280.4, 800.5), (app::window_rule::Size{1280, 801}));
  // Bounds equal to the saved size have nothing new to store, so they give Drop; a difference of
  // one pixel is enough for Schedule.
  EXPECT_EQ(app::window_rule::on_bounds({1280, 800}, std::pair{1280.f, 800.f}), SizeStep::Drop);
  EXPECT_EQ(app::window_rule::on_bounds({1281, 800}, std::pair{1280.f, 800.f}), SizeStep::Schedule);
  EXPECT_EQ(app::window_rule::on_bounds({1281, 800}, std::nullopt), SizeStep::Schedule);
  EXPECT_EQ(app::window_rule::on_bounds({0, 800}, std::nullopt), SizeStep::Ignore);
  EXPECT_EQ(app::window_rule::on_bounds({-5, 800}, std::nullopt), SizeStep::Ignore);
  // NaN needs its own case because every ordering comparison with it is false, so a test for "zero
  // or less" alone would let it through.
  EXPECT_EQ(app::window_rule::on_bounds({NAN, 800}, std::nullopt), SizeStep::Ignore);
}

TEST(DialogOrder, TheTermsNoticeLiesOnTopAndTheParametersLowest) {
  std::vector<std::string_view> ids;
  for (const app::DialogRow& row : app::dialog_rows()) ids.push_back(row.id);
  // The rows run from the lowest dialog to the topmost, and the comparison includes their order. A
  // new dialog has to be placed by what it must cover.
  EXPECT_EQ(ids, (std::vector<std::string_view>{"modal-params", "modal-import", "modal-selfcheck",
                                                "modal-bench", "modal-notice"}));
}

// The shell's tables are gathered from the features' own rows: none may be lost, named twice or
// put out of the order the shell gives.
TEST(ShellTables, GatheredRowsKeepTheShellsOrderAndNoIdTwice) {
  // A vector, not a set, because the order of the start-up steps is part of what is checked.
  std::vector<std::string_view> startup;
  for (const app::StartupRow& row : app::startup_rows()) startup.push_back(row.name);
  EXPECT_EQ(startup, (std::vector<std::string_view>{"refresh_engine",
                                                    "autostart_engine_on_launch",
                                                    "reattach_gen_jobs",
                                                    "refresh_auth",
                                                    "refresh_catalog",
                                                    "refresh_kbs",
                                                    "refresh_chat_kb_support",
                                                    "ft_refresh_models",
                                                    "imported_refresh_models",
                                                    "refresh_idle_toggle",
                                                    "refresh_copy_input_toggle",
                                                    "refresh_experimental",
                                                    "refresh_memory_guard",
                                                    "refresh_default_device",
                                                    "refresh_residency",
                                                    "refresh_download_source",
                                                    "refresh_models_dir",
                                                    "refresh_locations",
                                                    "refresh_api_key",
                                                    "refresh_engine_defaults",
                                                    "preload_convo_sessions",
                                                    "auto_update_check"}));
  std::vector<std::string_view> click_aways;
  for (const app::ClickAwayRow& row : app::click_away_rows()) click_aways.push_back(row.id);
  // This order is fixed as well, so swapping two rows fails just as losing one does.
  EXPECT_EQ(click_aways,
            (std::vector<std::string_view>{"models-popup-dismiss", "settings-device-dismiss",
                                           "cap-popup-dismiss"}));

  // Works on any table: the caller passes a function that picks the id from a row. insert()
  // reports false for an id already seen, which names the duplicate in the failure text.
  const auto once = [](std::string_view table, auto rows, auto id) {
    std::set<std::string_view> seen;
    for (const auto& row : rows)
      EXPECT_TRUE(seen.insert(id(row)).second) << table << ": " << id(row);
    // An empty table would pass the loop without a single check, so it is refused here.
    EXPECT_FALSE(seen.empty()) << table;
  };
  once("inputs", app::input_rows(), [](const app::InputRow& r) { return r.id; });
  once("dialogs", app::dialog_rows(), [](const app::DialogRow& r) { return r.id; });
  once("start-up", app::startup_rows(), [](const app::StartupRow& r) { return r.name; });
  // A set is enough here: neither the order nor a second row for the same page is checked, only
  // which pages have an entry step.
  std::set<nav::Page> entered;
  for (const app::PageEntryRow& row : app::page_entry_rows()) entered.insert(row.page);
  EXPECT_EQ(entered,
            (std::set<nav::Page>{nav::Page::Ocr, nav::Page::Chat, nav::Page::Engine,
                                 nav::Page::Research, nav::Page::Image, nav::Page::Models,
                                 nav::Page::Finetune, nav::Page::Account, nav::Page::Settings}));
}

// A capability page draws a clear button exactly when its row has the rule that disables it, and
// then its clear steps too; a row without a button may still clear (vision empties the OCR results
// it shares with its sibling tab).
TEST(ShellTables, EveryCapabilityHasOneClearRowAndEachTabItsBusyRule) {
  using data::domain::Domain;
  using P = app::ClearPlace;
  // Counts the rows as the features give them, before they are gathered, so that two rows for one
  // capability show up here. A capability with no row never enters this map; the size and position
  // checks on the gathered table cover that.
  std::map<Domain, int> given;
  for (const app::FeatureRows& rows : app::feature_rows())
    for (const app::ClearRow& row : rows.clears) ++given[row.feature];
  for (const auto& [feature, rows] : given) EXPECT_EQ(rows, 1) << "capability " << int(feature);
  const std::pair<Domain, P> places[] = {
      {Domain::translate, P::Frame}, {Domain::asr, P::Frame},          {Domain::ocr, P::Frame},
      {Domain::chat, P::None},       {Domain::write, P::Body},         {Domain::embed, P::Body},
      {Domain::code_agent, P::None}, {Domain::research, P::None},      {Domain::image, P::Frame},
      {Domain::vision, P::None},     {Domain::tts, P::Frame},          {Domain::duplex, P::Frame},
      {Domain::decision, P::Frame},  {Domain::life_science, P::Frame}, {Domain::video, P::Frame},
      {Domain::music, P::Frame}};
  const auto clears = app::clear_rows();
  // Must hold before going on, because the code below indexes the table by capability number.
  ASSERT_EQ(clears.size(), data::domain::ALL.size());
  for (size_t i = 0; i < clears.size(); ++i) {
    const app::ClearRow& row = clears[i];
    // The row at position i has to belong to capability i, since lookups use the enum value as the
    // index.
    EXPECT_EQ(size_t(row.feature), i);
    const bool button = row.place != P::None;
    // This goes both ways: a button without a rule fails, and so does a rule without a button.
    EXPECT_EQ(row.disabled != nullptr, button) << i;
    if (button) {
      EXPECT_NE(row.clear, nullptr) << i;
    }
  }
  for (const auto& [feature, place] : places)
    EXPECT_EQ(clears[size_t(feature)].place, place) << "capability " << int(feature);
  EXPECT_NE(clears[size_t(Domain::vision)].clear, nullptr);

  std::set<std::string_view> busy;
  // The insert catches an id given twice; the comparison after the loop then catches one that is
  // missing or unexpected.
  for (const app::BusyRow& row : app::busy_rows())
    EXPECT_TRUE(busy.insert(row.sub_id).second) << row.sub_id;
  EXPECT_EQ(busy,
            (std::set<std::string_view>{"proofread", "typeset", "slides", "science", "vision_qa",
                                        "ocr", "tts", "full_duplex", "life_science", "image",
                                        "video", "music", "transcribe", "prove", "deep_research"}));
}

// Every capability with built-in examples gives them in its own rows, beside the inputs they fill:
// each list and group once, every example placeholder naming a list that is there.
TEST(ShellTables, EachFeatureGivesTheExamplesOfItsOwnInputs) {
  namespace ex = app::examples;
  // Both maps collect over all features, so a number used by two different features is caught too.
  std::map<uint8_t, std::string_view> lists;
  std::map<uint8_t, std::vector<std::string_view>> groups;
  for (const app::FeatureRows& rows : app::feature_rows()) {
    // Built afresh for each feature and filled before its examples are looked at, so an example
    // that fills another feature's input fails.
    std::set<std::string_view> own;
    for (const app::InputRow& row : rows.inputs) own.insert(row.id);
    for (const app::ExampleRow& row : rows.examples) {
      // emplace() does not overwrite an entry, so a repeated list number is reported and the first
      // one stays for the comparison below.
      EXPECT_TRUE(lists.emplace(row.list, row.input).second) << "list " << int(row.list);
      EXPECT_TRUE(own.contains(row.input)) << row.input;
      EXPECT_NE(row.busy, nullptr) << row.input;
      // Both languages must have examples; one empty side is enough to fail.
      EXPECT_FALSE(row.zh.empty() || row.en.empty()) << row.input;
    }
    for (const app::ExampleGroupRow& row : rows.example_groups) {
      // The inputs are copied into a vector so that the whole map can be compared by value with
      // the expected one.
      EXPECT_TRUE(
          groups.emplace(row.group, std::vector(row.inputs.begin(), row.inputs.end())).second)
          << "group " << int(row.group);
      for (const std::string_view id : row.inputs) EXPECT_TRUE(own.contains(id)) << id;
      EXPECT_TRUE(row.busy && row.filled) << "group " << int(row.group);
      EXPECT_FALSE(row.zh.empty() || row.en.empty()) << "group " << int(row.group);
      // Each example group must hold one text for every input it fills: two for music, three for
      // decision. The same is asked of the English groups.
      for (const auto& group : row.zh) EXPECT_EQ(group.size(), row.inputs.size());
      for (const auto& group : row.en) EXPECT_EQ(group.size(), row.inputs.size());
    }
  }
  // The whole map is compared, so this fixes which input each list fills as well as which lists
  // exist.
  EXPECT_EQ(lists, (std::map<uint8_t, std::string_view>{{ex::IMAGE, "input-image-prompt"},
                                                        {ex::VIDEO, "input-video-prompt"},
                                                        {ex::TRANSLATE, "input-translate-source"},
                                                        {ex::CHAT, "input-chat"},
                                                        {ex::VISION, "input-vision"},
                                                        {ex::SEARCH, "input-search"},
                                                        {ex::TTS, "input-tts-text"},
                                                        {ex::SCIENCE, "input-science"}}));
  EXPECT_EQ(
      groups,
      (std::map<uint8_t, std::vector<std::string_view>>{
          {ex::MUSIC, {"input-music-prompt", "input-music-lyrics"}},
          {ex::DECISION,
           {"input-decision-context", "input-decision-question", "input-decision-options"}}}));
  // This has to come after the loop over the features, when all lists are known. Only placeholders
  // of the Example kind are looked up, because only their index is taken as a list number here.
  for (const app::InputRow& row : app::input_rows())
    if (row.placeholder.kind == app::Placeholder::Kind::Example) {
      EXPECT_TRUE(lists.contains(row.placeholder.index)) << row.id;
    }
}

}  // namespace
