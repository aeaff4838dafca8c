// The pure rules of the shell: page folding and groups, the focused input, the window size rule,
// the dialogs' stacking order and the small view decisions.
#include "app/window_size/rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/records.h"
#include "app/shell/layers.h"
#include "app/shell/view_rules.h"
#include "serve/engine.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;

// Saves the language before changing it and puts that value back at the end, so a failed assertion
// that leaves the test early cannot leak it into the next one. It needs a named variable; a
// temporary would restore the language at once.
struct EnglishScope {
  explicit EnglishScope(bool en) : old(i18n::EN.load()) { i18n::EN = en; }
  ~EnglishScope() { i18n::EN = old; }
  bool old;
};

TEST(PageRules, SubPagesFoldOntoTheirWorkspaceAndOthersStay) {
  using P = nav::Page;
  const std::pair<P, P> folds[] = {
      {P::CodeAgent, P::Chat},   {P::Vision, P::Ocr},           {P::Tts, P::Asr},
      {P::Duplex, P::Asr},       {P::LifeScience, P::Research}, {P::Video, P::Image},
      {P::Music, P::Image},      {P::Decision, P::Decision},    {P::Engine, P::Engine},
      {P::Settings, P::Settings}};
  for (const auto& [from, to] : folds) EXPECT_EQ(nav::fold(from), to) << int(from);
  // These rules run over the whole page table, so a newly added page is covered too: folding twice
  // changes nothing, and a page's number leads back to the same page.
  for (const nav::PageRow& row : nav::pages()) {
    EXPECT_EQ(nav::fold(nav::fold(row.page)), nav::fold(row.page)) << "folding is final";
    EXPECT_EQ(nav::from_number(uint8_t(row.page)), row.page);
    if (row.capability) {
      // The lookup by capability has to be the inverse of the row, or opening a capability would
      // land on another page.
      EXPECT_EQ(nav::page_of(*row.capability), row.page);
    }
  }
  // A number outside the table gives no page instead of an invalid enum value.
  EXPECT_EQ(nav::from_number(18), std::nullopt);
}

TEST(PageRules, WorkspaceRootsAreTheFoldedPagesCapability) {
  using D = data::domain::Domain;
  // Tts has no root of its own: it folds onto Asr, whose capability is the answer. Settings has no
  // capability even after folding.
  EXPECT_EQ(nav::root_capability(nav::Page::Tts), D::asr);
  EXPECT_EQ(nav::root_capability(nav::Page::Music), D::image);
  EXPECT_EQ(nav::root_capability(nav::Page::Decision), D::decision);
  EXPECT_EQ(nav::root_capability(nav::Page::Settings), std::nullopt);
}

// The page kept is always a folded one and a target is folded before the test, as navigation
// does: sub-pages that share a workspace stay on it, sub-pages of two workspaces do not.
TEST(PageRules, SamePageNeedsTheSameGroupAndForWorkspacesTheSamePage) {
  using P = nav::Page;
  // The first page is passed as it is and only the second is folded, so every first page here must
  // already be a workspace. Asr to Tts is the same page because Tts folds to Asr.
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
  for (const auto& c : cases)
    EXPECT_EQ(nav::same_page(c.from, nav::fold(c.to)), c.same) << int(c.from) << "->" << int(c.to);
  // Two sub-pages of one workspace: the one shown first was kept as the workspace itself.
  EXPECT_TRUE(nav::same_page(nav::fold(P::Tts), nav::fold(P::Duplex)));
  EXPECT_TRUE(nav::same_page(nav::fold(P::Video), nav::fold(P::Music)));
  // These fold to Asr and Image, two different workspaces.
  EXPECT_FALSE(nav::same_page(nav::fold(P::Tts), nav::fold(P::Video)));
}

TEST(PageRules, FocusedInputDependsOnPageAndActivePane) {
  using P = nav::Page;
  using Pane = nav::Pane;
  // The pane matters on pages that hold several: Ocr has an input only in its vision pane and
  // Research only in its science pane. Chat keeps its own input even while another pane is the
  // active one.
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
  // The unsaved rows fit 80 percent of the display's height at a ratio of 1.6, capped at 1280x800
  // and cut to whole pixels. For 1366x768 that is 614.4 high and 983.04 wide, so 983x614. For
  // 1280x720 it gives 576, which the minimum raises to 600.
  struct Case {
    std::optional<Size> display;
    std::optional<std::pair<float, float>> saved;
    // The minimum shrinks on displays that cannot hold 960x600: 576 rows allow a width of 921.6,
    // cut to 921, and 800 columns allow a height of 500.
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
  // A saved size is taken whole or not at all: 2000x1200 exceeds the display and 900x700 is
  // narrower than the minimum, so both fall back to the default. With no display known, even
  // 3000x2000 is kept. An infinite width is refused.
  for (const auto& c : cases) {
    const auto got = app::window_rule::compute(c.display, c.saved);
    EXPECT_EQ(got.size, c.size) << got.size.w << "x" << got.size.h;
    EXPECT_EQ(got.minimum, c.minimum) << got.minimum.w << "x" << got.minimum.h;
  }
}

TEST(WindowRule, BoundsAreRoundedHalfAwayFromZeroAndCheckedAgainstTheSavedSize) {
  using app::window_rule::SizeStep;
  // 1280.4 goes down to 1280, while the exact half in 800.5 goes up to 801.
  EXPECT_EQ(app::window_rule::rounded(1280.4, 800.5), (app::window_rule::Size{1280, 801}));
  // Bounds equal to the saved size leave nothing new to store, so no save is scheduled.
  EXPECT_EQ(app::window_rule::on_bounds({1280, 800}, std::pair{1280.f, 800.f}), SizeStep::Drop);
  EXPECT_EQ(app::window_rule::on_bounds({1281, 800}, std::pair{1280.f, 800.f}), SizeStep::Schedule);
  EXPECT_EQ(app::window_rule::on_bounds({1281, 800}, std::nullopt), SizeStep::Schedule);
  EXPECT_EQ(app::window_rule::on_bounds({0, 800}, std::nullopt), SizeStep::Ignore);
  EXPECT_EQ(app::window_rule::on_bounds({-5, 800}, std::nullopt), SizeStep::Ignore);
  // NaN compares false with every number, so a plain test for zero or less would let it through.
  EXPECT_EQ(app::window_rule::on_bounds({NAN, 800}, std::nullopt), SizeStep::Ignore);
}

TEST(DialogOrder, TheTermsNoticeLiesOnTopAndTheParametersLowest) {
  // The table runs from the lowest dialog to the topmost, so its order is the stacking order and
  // moving a row changes what covers what.
  std::vector<std::string_view> ids;
  for (const app::DialogRow& row : app::dialog_rows()) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"modal-params", "modal-import", "modal-selfcheck",
                                                "modal-bench", "modal-notice"}));
}

TEST(ViewRules, EnginePillShowsThePortAfterAMiddleDot) {
  EnglishScope en(true);
  // The escape is the middle dot, which keeps the expected text independent of the source file's
  // encoding. With the engine off, the port is left out.
  EXPECT_EQ(app::rules::engine_pill_text(true, 11435), "Running \u00b7 11435");
  EXPECT_EQ(app::rules::engine_pill_text(false, 11435), "Engine off");
}

TEST(ViewRules, ImageAndDecisionCardsOpenOnlyWhenTheEngineNamesAModel) {
  const data::engine_defaults::EngineDefaults empty;
  const auto& cards = app::rules::cap_cards();
  int enabled = 0;
  for (const auto& c : cards) {
    const bool on = app::rules::cap_card_enabled(c, empty);
    // The boolean adds 0 or 1, so this counts the open cards.
    enabled += on;
    if (c.target == data::domain::Domain::image || c.target == data::domain::Domain::decision) {
      EXPECT_FALSE(on);
    }
  }
  // Seven cards open without any table from the engine; the image and decision cards are not among
  // them.
  EXPECT_EQ(enabled, 7);
  // The engine double names a model for every ability except decision.
  const auto reply = serve::engine::engine_cmd_capture({"--json", "abilities"});
  ASSERT_TRUE(reply);
  const auto table = data::engine_defaults::EngineDefaults::parse(*reply);
  ASSERT_TRUE(table);
  for (const auto& c : cards) {
    if (c.target == data::domain::Domain::image) {
      EXPECT_TRUE(app::rules::cap_card_enabled(c, *table));
    }
    // Having a table is not enough: this card stays shut because the reply names no model for
    // decision.
    if (c.target == data::domain::Domain::decision) {
      EXPECT_FALSE(app::rules::cap_card_enabled(c, *table));
    }
  }
  // The general entry opens chat.
  EXPECT_FALSE(cards[3].target.has_value());
  // A card without a target is not tied to an ability, so its page has to be given directly.
  EXPECT_EQ(cards[3].page, nav::Page::Chat);
}

TEST(ViewRules, AccountNameIsTheAddressBeforeItsAt) {
  // An address with no at sign is returned whole and an empty one stays empty. The accented letter
  // takes two bytes in UTF-8 and must come through uncut.
  struct Case {
    const char* email;
    const char* name;
  } cases[] = {{"ann@example.com", "ann"},
               {"\u00e9lise@x.org", "\u00e9lise"},
               {"no-at-sign", "no-at-sign"},
               {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(app::rules::account_display_name(c.email), c.name) << c.email;
}

TEST(ViewRules, DownloadSourceNoteNamesTheLockedPlatformOrTheCustomValue) {
  EnglishScope en(true);
  EXPECT_EQ(app::rules::download_source_note("auto"), i18n::tr("settings.dl_source.hint"));
  // Both platforms in one list lock neither, so the note is the same general hint as for "auto".
  EXPECT_EQ(app::rules::download_source_note("huggingface,modelscope"),
            i18n::tr("settings.dl_source.hint"));
  const std::string hf = app::rules::download_source_note("huggingface");
  EXPECT_NE(hf.find("HuggingFace"), std::string::npos) << hf;
  const std::string ms = app::rules::download_source_note("modelscope");
  EXPECT_NE(ms.find("ModelScope"), std::string::npos) << ms;
  const std::string custom = app::rules::download_source_note("mirror.example");
  EXPECT_NE(custom.find("mirror.example"), std::string::npos) << custom;
  // The placeholder must have been replaced by the value, not left in the text next to it.
  EXPECT_EQ(custom.find("{value}"), std::string::npos);
}

}  // namespace

namespace {

// An anchor stores the position as a fraction of the scroll range, so the place survives a change
// in the content's height. It is applied only if the view is still where it was recorded.
TEST(ReadingPosition, RestoresTheFractionUnlessTheReaderMoved) {
  using vestral_desktop::app::rules::record_anchor;
  using vestral_desktop::app::rules::restore_offset;
  EXPECT_FALSE(record_anchor(0, 500).present) << "at the top nothing is recorded";
  EXPECT_FALSE(record_anchor(100, 0).present);
  const auto forty = record_anchor(200, 500);
  ASSERT_TRUE(forty.present);
  // 200 of a range of 500 is 0.4; in a new range of 1000 that becomes 400.
  EXPECT_FLOAT_EQ(forty.ratio, 0.4f);
  // The fallback of -1 is far from every expected offset, so a refused restore fails here instead
  // of reading an empty optional.
  EXPECT_NEAR(restore_offset(forty, 1000, 200).value_or(-1), 400.0, 0.01);
  EXPECT_NEAR(restore_offset(forty, 1000, 200.4).value_or(-1), 400.0, 0.01)
      << "within half a pixel";
  // The view is now at 260 but was recorded at 200, so restoring would pull the reader away from
  // where they went.
  EXPECT_EQ(restore_offset(forty, 1000, 260), std::nullopt) << "the reader scrolled meanwhile";
  const auto end = record_anchor(500, 500);
  EXPECT_NEAR(restore_offset(end, 900, 500).value_or(-1), 900.0, 0.01) << "the end stays the end";
  // A recorded offset beyond the new range compares with the new maximum.
  EXPECT_NEAR(restore_offset(end, 300, 300).value_or(-1), 300.0, 0.01);
}

}  // namespace
