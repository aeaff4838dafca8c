// License, host block, diarization accelerator, model card and settings records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/diarize_accel.h"
#include "data/host_block.h"
#include "data/license.h"
#include "data/model_card.h"
#include "data/settings.h"
#include "test_support.h"

namespace {

using data::license::License;
using data::license::LicenseMark;
using nlohmann::json;

// json::parse throws on malformed text, so the tables must hold valid JSON. Values of the wrong
// kind, such as a bare string, do reach from_wire.
std::optional<License> lic(const char* text) { return License::from_wire(json::parse(text)); }

TEST(License, RecordOrNone) {
  // A record needs a name or id with some text in it. Blank strings and values of other types
  // don't count, and the mark "none" does not make a record by itself.
  for (const char* v : {R"("MIT")", R"(["MIT"])", R"({})", R"({"name":"  "})", R"({"mark":"none"})",
                        R"({"name":5,"id":[]})"})
    EXPECT_FALSE(lic(v)) << v;
  // A blank name gives way to the trimmed id, while a usable name wins over the id. Trimming
  // covers the ideographic and no-break spaces as well.
  EXPECT_EQ(lic(R"({"name":"   ","id":" Apache-2.0 "})")->name, "Apache-2.0");
  EXPECT_EQ(lic(R"({"name":"\u3000Open\u00a0","id":"x"})")->name, "Open");
  // The nonCommercial mark is enough for a record without name or id, so code that shows a license
  // has to cope with an empty name.
  const auto nc = lic(R"({"mark":"nonCommercial"})");
  ASSERT_TRUE(nc);
  EXPECT_EQ(nc->name, "");
  EXPECT_TRUE(nc->non_commercial);
  EXPECT_EQ(nc->mark, LicenseMark::NonCommercial);
}

TEST(License, MarksAndFlags) {
  // The mark and the flag are read separately: tier "nonCommercial" sets the flag even when the
  // mark is "none". Both words are matched with their exact case, and a mark that is unknown,
  // missing or not a string gives Plain, not None.
  struct Case {
    const char* value;
    LicenseMark mark;
    bool non_commercial;
  } cases[] = {
      {R"({"name":"L","tier":"nonCommercial","mark":"none"})", LicenseMark::None, true},
      {R"({"name":"L","mark":"None"})", LicenseMark::Plain, false},
      {R"({"name":"L","mark":7})", LicenseMark::Plain, false},
      {R"({"name":"L"})", LicenseMark::Plain, false},
      {R"({"name":"L","tier":"noncommercial"})", LicenseMark::Plain, false},
  };
  for (const Case& c : cases) {
    const auto l = lic(c.value);
    ASSERT_TRUE(l) << c.value;
    EXPECT_EQ(l->mark, c.mark) << c.value;
    EXPECT_EQ(l->non_commercial, c.non_commercial) << c.value;
  }
}

TEST(License, TextMembersAreTrimmedAndBlankOnesDropped) {
  const auto l =
      lic(R"({"name":"L","caveat":"  research only ","tierLabel":" 研究 ","tierLabelEn":" ",
                        "points":["   ",3," keep attribution"],"pointsEn":"x"})");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->caveat, "research only");
  // The label is a pair of Chinese and English texts and exists only if both have content. Here
  // the English one is blank, so the Chinese one is dropped with it.
  EXPECT_FALSE(l->tier_label);
  // Unusable points are removed one by one: the blank and the number go, the third stays. A
  // "pointsEn" that is not an array gives an empty list and does not reject the record.
  EXPECT_EQ(l->points, std::vector<std::string>{"keep attribution"});
  EXPECT_TRUE(l->points_en.empty());
  const auto both =
      lic(R"({"name":"L","tierLabel":" 研究 ","tierLabelEn":"Research ","caveat":"\n"})");
  EXPECT_EQ(both->tier_label, std::make_pair(std::string("研究"), std::string("Research")));
  EXPECT_FALSE(both->caveat);
}

TEST(HostBlockTip, ChineseMessageThenCodeTable) {
  using data::HostBlock;
  // The message of the block is shown only in the Chinese interface and only if it is not blank.
  // Otherwise the code picks the text: host_memory names the size when gb is above 0 and uses the
  // plain wording at 0, an empty code means unavailable, and an unknown one, including "HOST_CHIP"
  // in the wrong case, falls to the update text.
  struct Case {
    bool english;
    HostBlock block;
    uint16_t gb;
    const char* key;  // null: the engine's own message
  } cases[] = {
      {false, {"host_memory", "需要 16GB 内存"}, 16, nullptr},
      {true, {"host_memory", "需要 16GB 内存"}, 16, "host.tip_memory"},
      {false, {"host_memory", " \t "}, 16, "host.tip_memory"},
      {true, {"host_memory", ""}, 0, "host.tip_memory_plain"},
      {true, {"", ""}, 8, "host.tip_unavailable"},
      {true, {"host_chip", ""}, 0, "host.tip_chip"},
      {true, {"HOST_CHIP", ""}, 0, "host.tip_update"},
      {true, {"host_platform", "x"}, 0, "host.tip_platform"},
      {false, {"host_gpu", ""}, 0, "host.tip_update"},
  };
  for (const Case& c : cases) {
    // The guard must be set before the expected text is built, because tr, trf and tip depend on
    // the same global language. It is made anew for each row, and its destructor returns to
    // Chinese.
    data_test::Lang lang(c.english);
    // The null test has to come first, since a string_view must not be built from a null pointer.
    // The view is needed because == on two const char* would compare addresses.
    const std::string expected = !c.key ? c.block.message
                                 : std::string_view(c.key) == "host.tip_memory"
                                     ? i18n::trf(c.key, {{"gb", std::to_string(c.gb)}})
                                     : std::string(i18n::tr(c.key));
    EXPECT_EQ(c.block.tip(c.gb), expected) << c.block.code << " en=" << c.english;
  }
}

TEST(DiarizeAccel, FromWire) {
  using data::diarize_accel::DiarizeAccel;
  using data::diarize_accel::DiarizeAccelState;
  // No state here means that the whole record is refused. The model must be a string with content
  // and is trimmed, while the state must match its word exactly, so "Installed" is refused.
  struct Case {
    const char* value;
    std::optional<DiarizeAccelState> state;
  } cases[] = {
      {R"({"model":" pyan ","state":"installed"})", DiarizeAccelState::Installed},
      {R"({"model":"pyan","state":"not_installed"})", DiarizeAccelState::NotInstalled},
      {R"({"model":"pyan","state":"disabled"})", DiarizeAccelState::Disabled},
      {R"({"model":"pyan","state":"Installed"})", std::nullopt},
      {R"({"model":"  ","state":"installed"})", std::nullopt},
      {R"({"state":"installed"})", std::nullopt},
      {R"({"model":"pyan"})", std::nullopt},
      {R"({"model":1,"state":"installed"})", std::nullopt},
      {R"("installed")", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto a = DiarizeAccel::from_wire(json::parse(c.value));
    // A fatal assertion, because a mismatch would let the lines below dereference an empty
    // optional.
    ASSERT_EQ(a.has_value(), c.state.has_value()) << c.value;
    if (!a) continue;
    EXPECT_EQ(a->state, *c.state);
    EXPECT_EQ(a->model, "pyan");
    EXPECT_FALSE(a->size_bytes);
  }
}

TEST(ModelCard, ObjectOnly) {
  EXPECT_FALSE(data::ModelCard::from_wire(json::parse(R"(["a"])")));
  const auto c = data::ModelCard::from_wire(
      json::parse(R"({"strengths":["s"],"skills":["coding",2],"homepage":"https://h.example",)"
                  R"("licenseUrl":"http://l.example/terms?v=1"})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->strengths, std::vector<std::string>{"s"});
  // Skills come out as keys of interface texts, not as the words received, and the number 2 is
  // skipped without harm to the card.
  EXPECT_EQ(c->skills, std::vector<std::string>{"models.skill.coding"});
  EXPECT_EQ(c->homepage, "https://h.example");
  EXPECT_EQ(c->license_url, "http://l.example/terms?v=1");
}

TEST(ModelCard, StrengthsTrimmedAndEveryOneATextWithSomethingInIt) {
  const std::string links = R"(,"homepage":"https://h.example","licenseUrl":"https://l.example"})";
  // One bad strength costs the whole card, unlike the points of a license, where just the bad one
  // is dropped. So ["a", ""] gives no card at all, not a card with "a".
  struct Case {
    std::string strengths;
    std::optional<std::vector<std::string>> kept;
  };
  const Case cases[] = {
      {R"(["  a  ", "\tb\u3000"])", std::vector<std::string>{"a", "b"}},
      {R"(["a"])", std::vector<std::string>{"a"}},
      {R"(["   "])", std::nullopt},
      {R"(["a", ""])", std::nullopt},
      {R"(["a", "\u3000"])", std::nullopt},
      {R"(["s", 1])", std::nullopt},
      {R"(["s", null])", std::nullopt},
      {R"(["s", ["t"]])", std::nullopt},
      {R"("s")", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto card =
        data::ModelCard::from_wire(json::parse(R"({"strengths":)" + c.strengths + links));
    ASSERT_EQ(card.has_value(), c.kept.has_value()) << c.strengths;
    if (card) {
      EXPECT_EQ(card->strengths, *c.kept) << c.strengths;
    }
  }
}

TEST(ModelCard, SkillsFromTheTableInItsOrderTwoAtMost) {
  const std::string rest =
      R"("strengths":["a"],"homepage":"https://h.example","licenseUrl":"https://l.example")";
  // The result follows the order of the skill table, not of the input, and is cut to two after
  // that. For agent, coding, tool_use the table puts coding and tool_use first, so agent is lost
  // although it was sent first. Words are matched exactly, without trimming, and a repeated one
  // counts once.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {R"(["agent","coding","tool_use","x"])", {"models.skill.coding", "models.skill.tool_use"}},
      {R"(["agent","x","tool_use"])", {"models.skill.tool_use", "models.skill.agent"}},
      {R"(["chat","Coding"," coding"])", {}},
      {R"(["agent","agent"])", {"models.skill.agent"}},
      {R"("coding")", {}},
      {R"([1,"agent",{}])", {"models.skill.agent"}},
  };
  for (const auto& [skills, keys] : cases) {
    const auto card =
        data::ModelCard::from_wire(json::parse("{" + rest + R"(,"skills":)" + skills + "}"));
    ASSERT_TRUE(card) << skills;
    EXPECT_EQ(card->skills, keys) << skills;
  }
  // Skills are optional: a card without them is kept with an empty list, whereas missing strengths
  // or links refuse it.
  const auto none = data::ModelCard::from_wire(json::parse("{" + rest + "}"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->skills.empty());
}

TEST(ModelCard, KeptOnlyWithOneToThreeStrengthsAndBothWebLinks) {
  const std::string links = R"("homepage":"https://h.example","licenseUrl":"https://l.example")";
  struct Case {
    std::string card;
    bool kept;
  };
  // Four strengths refuse the card and are not cut down to three. Both links must also pass as web
  // links, so the homepage "u" fails even beside a good license link.
  const Case cases[] = {
      {R"({"strengths":["a"],)" + links + "}", true},
      {R"({"strengths":["a","b","c"],)" + links + "}", true},
      {R"({"strengths":[],)" + links + "}", false},
      {R"({"strengths":["a","b","c","d"],)" + links + "}", false},
      {R"({"strengths":[1,2],)" + links + "}", false},
      {R"({"strengths":["a"],"homepage":"https://h.example"})", false},
      {R"({"strengths":["a"],"licenseUrl":"https://l.example"})", false},
      {R"({"strengths":["a"],"homepage":"u","licenseUrl":"https://l.example"})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(data::ModelCard::from_wire(json::parse(c.card)).has_value(), c.kept) << c.card;
}

TEST(ModelCard, WebLinks) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.org", true},
      {"HTTP://example.org/a?b#c", true},
      {"https://user:pw@example.org:8443/x", true},
      {"https://[::1]:80/", true},
      {"https://例子.测试/许可", true},
      {"ftp://example.org", false},
      {"example.org", false},
      {"https:///path", false},
      {"https://?q", false},
      {"https://#f", false},
      {"https://", false},
      {"https://:80/", false},
      {"https://user@/x", false},
      {"https://example.org:8o/", false},
      {"https://exa mple.org", false},
      {"https://example.org\t", false},
      {"https://example.org\u00a0x", false},
      {"https://example.org\u3000", false},
      {"javascript://example.org", false},
      {"", false},
  };
  for (const auto& [link, ok] : cases) EXPECT_EQ(data::is_web_link(link), ok) << link;
}

TEST(Settings, NewRecordHoldsThePlaceholders) {
  // A default-constructed record with nothing loaded into it. The theme starts as Light, not as
  // System, so the platform has no say until that is changed.
  const data::settings::Settings s;
  EXPECT_EQ(s.theme, data::settings::Theme::Light);
  EXPECT_EQ(s.lang, data::settings::Lang::Zh);
  EXPECT_EQ(s.download_source, "auto");
  EXPECT_EQ(s.default_device, "auto");
  EXPECT_EQ(s.memory_guard, "balanced");
  EXPECT_EQ(s.models_dir, "~/.orvalis/models");
  EXPECT_EQ(s.models_dir_source, "default");
  EXPECT_EQ(s.version, "0.1.0");
  EXPECT_EQ(s.host_name, "");
  EXPECT_EQ(s.host_spec, "");
  EXPECT_EQ(s.hotwords, "");
  // The maps are checked in one expression, so a failure does not tell which of them was filled.
  EXPECT_TRUE(s.model_overrides.empty() && s.word_timestamps.empty() && s.diarization.empty() &&
              s.diarization_accel_dismissed.empty() && s.punctuation.empty() && s.biasing.empty());
  EXPECT_TRUE(s.autostart);
  EXPECT_TRUE(s.idle_sleep);
  EXPECT_FALSE(s.hide_dock_icon);
}

TEST(ThemeRule, preference_and_platform_give_the_flag) {
  using data::settings::Theme;
  // The six rows are all combinations of choice and platform. The platform flag counts for System
  // alone, and Dark and Light ignore it.
  const struct {
    Theme pref;
    bool platform_light;
    bool want;
  } cases[] = {
      {Theme::System, true, true}, {Theme::System, false, false}, {Theme::Dark, true, false},
      {Theme::Dark, false, false}, {Theme::Light, false, true},   {Theme::Light, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(data::settings::shows_light(c.pref, c.platform_light), c.want)
        << data::settings::word_of(data::settings::THEMES, c.pref) << " " << c.platform_light;
}

// Every theme and language word is found in its list, and nothing else is: not another case, not
// an empty word; each choice is written as its own word.
TEST(ThemeRule, each_choice_is_named_by_its_own_word_only) {
  using data::settings::named;
  using data::settings::word_of;
  // Walking the list itself means that a new choice is covered without a change here. Two entries
  // sharing a word or a value would fail, because a lookup can return just one of them.
  for (const auto& c : data::settings::THEMES) {
    EXPECT_EQ(named(data::settings::THEMES, c.word), c.value);
    EXPECT_EQ(word_of(data::settings::THEMES, c.value), c.word);
  }
  for (const auto& c : data::settings::LANGS) {
    EXPECT_EQ(named(data::settings::LANGS, c.word), c.value);
    EXPECT_EQ(word_of(data::settings::LANGS, c.value), c.word);
  }
  // Words are tried against both lists, so a longer tag such as "zh-CN" is not shortened to "zh".
  for (const char* word : {"", "Light", "DARK", "zh-CN", "sepia"}) {
    EXPECT_FALSE(named(data::settings::THEMES, word)) << word;
    EXPECT_FALSE(named(data::settings::LANGS, word)) << word;
  }
}

}  // namespace
