// The pure rules of the shell: page folding and groups, the focused input, the window size rule,
// the modal Escape order and the small view decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/modal.h"
#include "app/pages.h"
#include "app/records.h"
#include "app/view_rules.h"
#include "app/window_rule.h"
#include "serve/engine.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
using app::pages::Input;

struct EnglishScope {
  explicit EnglishScope(bool en) : old(i18n::EN.load()) { i18n::EN = en; }
  ~EnglishScope() { i18n::EN = old; }
  bool old;
};

TEST(PageRules, SubPagesFoldOntoTheirWorkspaceAndOthersStay) {
  const std::array<uint8_t, 24> expected{0,  1, 2, 3, 4,  5,  3,  7,  8,  2,  1,  1,
                                         12, 7, 8, 8, 16, 17, 18, 19, 20, 21, 22, 23};
  for (uint8_t p = 0; p < 24; ++p) EXPECT_EQ(app::pages::fold(p), expected[p]) << "page " << int(p);
  for (uint8_t p = 0; p < 16; ++p) {
    const uint8_t f = app::pages::fold(p);
    EXPECT_NE(std::find(app::pages::STORED.begin(), app::pages::STORED.end(), f),
              app::pages::STORED.end());
  }
}

TEST(PageRules, WorkspaceRootsMatchTheFoldedPages) {
  for (uint8_t p = 0; p < 16; ++p)
    EXPECT_EQ(app::pages::root_capability(p), app::pages::fold(p)) << int(p);
}

TEST(PageRules, SamePageNeedsTheSameGroupAndForWorkspacesTheSameNumber) {
  struct Case {
    uint8_t from, to;
    bool same;
  } cases[] = {{16, 16, true}, {3, 3, true},   {3, 1, false},   {17, 3, false},
               {1, 1, true},   {23, 23, true}, {22, 23, false}, {16, 17, false}};
  for (const auto& c : cases)
    EXPECT_EQ(app::pages::same_page(c.from, c.to), c.same) << int(c.from) << "->" << int(c.to);
}

TEST(PageRules, RoutedInputDependsOnPageAndActivePane) {
  struct Case {
    uint8_t page, pane;
    std::optional<Input> input;
  } cases[] = {
      {0, 0, Input::TranslateSource}, {2, 0, std::nullopt},          {2, 1, Input::VisionQuestion},
      {3, 2, Input::ChatMessage},     {4, 0, Input::WriteText},      {5, 0, Input::SearchQuery},
      {7, 0, std::nullopt},           {7, 2, Input::ScienceMessage}, {1, 0, std::nullopt},
      {16, 0, std::nullopt},          {23, 0, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(app::pages::route_input(c.page, c.pane), c.input)
        << int(c.page) << "/" << int(c.pane);
}

TEST(WindowRule, DefaultAndMinimumFollowTheDisplay) {
  using app::window_rule::Size;
  struct Case {
    std::optional<Size> display;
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
  EXPECT_EQ(app::window_rule::rounded(1280.4, 800.5), (app::window_rule::Size{1280, 801}));
  EXPECT_EQ(app::window_rule::on_bounds({1280, 800}, std::pair{1280.f, 800.f}), SizeStep::Drop);
  EXPECT_EQ(app::window_rule::on_bounds({1281, 800}, std::pair{1280.f, 800.f}), SizeStep::Schedule);
  EXPECT_EQ(app::window_rule::on_bounds({1281, 800}, std::nullopt), SizeStep::Schedule);
  EXPECT_EQ(app::window_rule::on_bounds({0, 800}, std::nullopt), SizeStep::Ignore);
  EXPECT_EQ(app::window_rule::on_bounds({-5, 800}, std::nullopt), SizeStep::Ignore);
  EXPECT_EQ(app::window_rule::on_bounds({NAN, 800}, std::nullopt), SizeStep::Ignore);
}

TEST(ModalOrder, EscapeGoesToNoticeThenBenchSelfCheckImportParams) {
  using modal::Modal;
  modal::OpenSet open{};
  EXPECT_EQ(modal::topmost(open), std::nullopt);
  open[size_t(Modal::Params)] = true;
  EXPECT_EQ(modal::topmost(open), Modal::Params);
  open[size_t(Modal::Import)] = true;
  EXPECT_EQ(modal::topmost(open), Modal::Import);
  open[size_t(Modal::SelfCheck)] = true;
  EXPECT_EQ(modal::topmost(open), Modal::SelfCheck);
  open[size_t(Modal::Bench)] = true;
  EXPECT_EQ(modal::topmost(open), Modal::Bench);
  open[size_t(Modal::Notice)] = true;
  EXPECT_EQ(modal::topmost(open), Modal::Notice);
  // The notice lies on top although its value is below the benchmark's.
  EXPECT_EQ(modal::STACKING.back(), Modal::Notice);
}

TEST(ViewRules, EnginePillShowsThePortAfterAMiddleDot) {
  EnglishScope en(true);
  EXPECT_EQ(app::rules::engine_pill_text(true, 11435), "Running \u00b7 11435");
  EXPECT_EQ(app::rules::engine_pill_text(false, 11435), "Engine off");
}

TEST(ViewRules, DismissLayersFollowTheirPopups) {
  using app::rules::PopupFacts;
  EXPECT_EQ(app::rules::dismiss_layers({}), (app::rules::DismissLayers{}));
  PopupFacts device{.page = 23, .settings_tab = 1, .device_menu_open = true};
  EXPECT_TRUE(app::rules::dismiss_layers(device).settings_device);
  device.settings_tab = 2;
  EXPECT_FALSE(app::rules::dismiss_layers(device).settings_device);
  PopupFacts closed_menu{.page = 23, .settings_tab = 1, .device_menu_open = false};
  EXPECT_FALSE(app::rules::dismiss_layers(closed_menu).settings_device);
  EXPECT_TRUE(app::rules::dismiss_layers({.tts_lang_picker_open = true}).cap_popup);
  EXPECT_TRUE(app::rules::dismiss_layers({.active_history_open = true}).cap_popup);
  EXPECT_TRUE(app::rules::dismiss_layers({.model_popup_open = true}).models_popup);
}

TEST(ViewRules, ImageAndDecisionCardsOpenOnlyWhenTheEngineNamesAModel) {
  const data::engine_defaults::EngineDefaults empty;
  const auto& cards = app::rules::cap_cards();
  int enabled = 0;
  for (const auto& c : cards) {
    const bool on = app::rules::cap_card_enabled(c, empty);
    enabled += on;
    if (c.target == data::domain::Domain::image || c.target == data::domain::Domain::decision) {
      EXPECT_FALSE(on);
    }
  }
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
    if (c.target == data::domain::Domain::decision) {
      EXPECT_FALSE(app::rules::cap_card_enabled(c, *table));
    }
  }
  // The general entry opens chat.
  EXPECT_FALSE(cards[3].target.has_value());
  EXPECT_EQ(cards[3].page, 3);
}

TEST(ViewRules, AccountLetterAndName) {
  struct Case {
    const char* email;
    const char* letter;
    const char* name;
  } cases[] = {{"ann@example.com", "A", "ann"},
               {"\u00e9lise@x.org", "\u00c9", "\u00e9lise"},
               {"\u00dfam@x.org", "SS", "\u00dfam"},
               {"no-at-sign", "N", "no-at-sign"},
               {"", "\u00b7", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(app::rules::account_letter(c.email), c.letter) << c.email;
    EXPECT_EQ(app::rules::account_display_name(c.email), c.name) << c.email;
  }
}

TEST(ViewRules, DownloadSourceNoteNamesTheLockedPlatformOrTheCustomValue) {
  EnglishScope en(true);
  EXPECT_EQ(app::rules::download_source_note("auto"), i18n::tr("settings.dl_source.hint"));
  EXPECT_EQ(app::rules::download_source_note("huggingface,modelscope"),
            i18n::tr("settings.dl_source.hint"));
  const std::string hf = app::rules::download_source_note("huggingface");
  EXPECT_NE(hf.find("HuggingFace"), std::string::npos) << hf;
  const std::string ms = app::rules::download_source_note("modelscope");
  EXPECT_NE(ms.find("ModelScope"), std::string::npos) << ms;
  const std::string custom = app::rules::download_source_note("mirror.example");
  EXPECT_NE(custom.find("mirror.example"), std::string::npos) << custom;
  EXPECT_EQ(custom.find("{value}"), std::string::npos);
}

}  // namespace

namespace {

TEST(ReadingPosition, RestoresTheFractionUnlessTheReaderMoved) {
  using vestral_desktop::app::rules::record_anchor;
  using vestral_desktop::app::rules::restore_offset;
  EXPECT_FALSE(record_anchor(0, 500).present) << "at the top nothing is recorded";
  EXPECT_FALSE(record_anchor(100, 0).present);
  const auto forty = record_anchor(200, 500);
  ASSERT_TRUE(forty.present);
  EXPECT_FLOAT_EQ(forty.ratio, 0.4f);
  EXPECT_NEAR(restore_offset(forty, 1000, 200).value_or(-1), 400.0, 0.01);
  EXPECT_NEAR(restore_offset(forty, 1000, 200.4).value_or(-1), 400.0, 0.01)
      << "within half a pixel";
  EXPECT_EQ(restore_offset(forty, 1000, 260), std::nullopt) << "the reader scrolled meanwhile";
  const auto end = record_anchor(500, 500);
  EXPECT_NEAR(restore_offset(end, 900, 500).value_or(-1), 900.0, 0.01) << "the end stays the end";
  // A recorded offset beyond the new range compares with the new maximum.
  EXPECT_NEAR(restore_offset(end, 300, 300).value_or(-1), 300.0, 0.01);
}

}  // namespace
