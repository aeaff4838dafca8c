// The whole catalogue: every data line read, both languages present, placeholders matching,
// no key in two tables, and each area answering exactly its own keys.
#include "texts/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "texts/i18n.h"

namespace {

using i18n::catalogue::Area;
using i18n::catalogue::LOOKUP_ORDER;

// The "{name}" placeholders of a text, or an error when braces appear in any other role.
struct Placeholders {
  // A multiset, so a name standing twice is kept twice: "{n} of {n}" gives two entries, which is
  // how a repeat can be told from a single use.
  std::multiset<std::string> names;
  // Empty when the whole text parsed. Otherwise it tells the first fault, and names holds just
  // what was gathered before it.
  std::string error;
};

// Walks the text once from left to right and stops at the first fault. "{n} of {m}" gives the
// names n and m with an empty error.
Placeholders placeholders(std::string_view text) {
  Placeholders out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only an unmatched brace gets here, because the closing brace of a well-formed placeholder is
    // jumped over at the end of the loop body.
    if (text[i] == '}') {
      out.error = "stray '}'";
      return out;
    }
    if (text[i] != '{') continue;
    // Takes the nearest closing brace, so a nested "{a{b}" yields the name "a{b", which the letter
    // check below rejects.
    const std::size_t close = text.find('}', i);
    if (close == std::string_view::npos) {
      out.error = "unclosed '{'";
      return out;
    }
    const std::string_view name = text.substr(i + 1, close - i - 1);
    // The empty check is needed on its own: find_first_not_of finds nothing in an empty name, so
    // "{}" would otherwise pass.
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos) {
      out.error = "placeholder name not lower-case letters: " + std::string(name);
      return out;
    }
    out.names.emplace(name);
    // Moves to the closing brace, and the loop's own step then passes it; without this it would be
    // reported as stray.
    i = close;
  }
  return out;
}

// ADD_FAILURE does not end the test, so one run lists all the problems. An empty list passes.
TEST(Catalogue, every_data_line_is_read) {
  for (const std::string& problem : i18n::catalogue::problems()) ADD_FAILURE() << problem;
}

// The counts are exact, so adding or removing a row means changing its area's number here too.
TEST(Catalogue, each_area_holds_its_keys) {
  const std::map<Area, std::size_t> want = {
      {Area::shell, 227}, {Area::engine, 87},    {Area::models, 343}, {Area::finetune_account, 81},
      {Area::cap, 331},   {Area::asr_batch, 29}, {Area::dna, 35},     {Area::video, 23},
      {Area::music, 26},  {Area::core, 147},     {Area::host, 11},
  };
  for (const auto& [area, count] : want) {
    EXPECT_EQ(i18n::catalogue::rows(area).size(), count) << i18n::catalogue::area_name(area);
  }
}

// One map spans all the areas, so a key repeated inside a single table fails as well as one shared
// by two.
TEST(Catalogue, no_key_stands_in_two_tables) {
  std::map<std::string_view, std::string_view> seen;
  for (const Area area : LOOKUP_ORDER) {
    for (const auto& row : i18n::catalogue::rows(area)) {
      // emplace leaves an existing entry alone, so on a repeat it->second still names the table
      // that held the key first.
      const auto [it, fresh] = seen.emplace(row.key, i18n::catalogue::area_name(area));
      EXPECT_TRUE(fresh) << row.key << " in " << it->second << " and "
                         << i18n::catalogue::area_name(area);
    }
  }
}

TEST(Catalogue, keys_are_dotted_lower_case_paths) {
  for (const Area area : LOOKUP_ORDER) {
    for (const auto& row : i18n::catalogue::rows(area)) {
      const std::string_view k = row.key;
      // Both bounds are inclusive and count bytes: a key of 6 or of 43 passes, one of 44 fails.
      EXPECT_GE(k.size(), 6u) << k;
      EXPECT_LE(k.size(), 43u) << k;
      EXPECT_NE(k.find('.'), std::string_view::npos) << k;
      EXPECT_NE(k.front(), '.') << k;
      EXPECT_NE(k.back(), '.') << k;
      EXPECT_EQ(k.find(".."), std::string_view::npos) << k;
    }
  }
}

TEST(Catalogue, both_languages_present_with_the_same_placeholders) {
  for (const Area area : LOOKUP_ORDER) {
    for (const auto& row : i18n::catalogue::rows(area)) {
      EXPECT_FALSE(row.zh.empty()) << row.key;
      EXPECT_FALSE(row.en.empty()) << row.key;
      const Placeholders zh = placeholders(row.zh);
      const Placeholders en = placeholders(row.en);
      EXPECT_EQ(zh.error, "") << row.key << " (Chinese)";
      EXPECT_EQ(en.error, "") << row.key << " (English)";
      // Multisets compare without regard to order, so the two languages may place the same
      // placeholders in different positions.
      EXPECT_EQ(zh.names, en.names) << row.key;
      // A placeholder standing twice would be filled twice by one value; none is meant to.
      EXPECT_EQ(std::set<std::string>(zh.names.begin(), zh.names.end()).size(), zh.names.size())
          << row.key;
    }
  }
}

// Compares exact bytes for rows whose spaces, quotes, arrows or angle brackets a careless reader
// of the data could trim or alter.
TEST(Catalogue, texts_keep_their_outer_spaces_and_inner_quotes) {
  struct Case {
    std::string_view key;
    std::string_view zh;
    std::string_view en;
  };
  const Case cases[] = {
      {"cap.image.elapsed", " · 已用 {s} 秒", " · {s}s"},
      {"cap.vision.skip.rest", "其余 {n} 个也没放上。", " The other {n} weren't added either."},
      {"cap.vision.skip.sep", "；", "; "},
      {"subtitle.speaker_prefix", "{name}：", "{name}: "},
      {"models.downloading_dest", " · 写入 {dest}", " → {dest}"},
      {"models.in_use_sep", "、", ", "},
      {"finetune.dropzone_fmt", "TSV / CSV：每行  中文 ⇥ 英文（可加多个）",
       "TSV / CSV: each line  Chinese ⇥ English (multiple allowed)"},
      {"cap.model_gate.title", "「{cap}」需要先下载模型", "\"{cap}\" needs a model first"},
      {"models.in_use_goto", "前往「{d}」", "Open \"{d}\""},
      {"cli_err.control_token", "文字里有模型不收的特殊写法（像 <|im_end|> 这样的），删掉再试。",
       "The text contains special markup the model won't accept (like <|im_end|>). Remove it and "
       "try again."},
      {"cap.chat.truncated", "⚠ 回复因长度上限被截断，可点「继续生成」接着写。",
       "⚠ Response cut off at the length limit — click \"Continue\" to keep going."},
      {"models.spec_quant_only", "{quant}量化", "{quant}"},
      {"cap.convo.ago_day", "{n} 天前", "{n} d ago"},
      {"sub.ocr", "OCR", "OCR"},
  };
  for (const Case& c : cases) {
    // entry gives both languages at once, whatever the language flag says. An unknown key comes
    // back as its own text, so a lost row fails the comparisons below.
    const i18n::Pair p = i18n::entry(c.key);
    EXPECT_EQ(p.zh, c.zh) << c.key;
    EXPECT_EQ(p.en, c.en) << c.key;
  }
}

// True for a code point in the CJK ideographs, CJK punctuation or full-width forms.
bool has_cjk(std::string_view text, bool allow_fullwidth_plus) {
  // The header has no step; i advances by the length of each decoded character inside the body.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t cp = b;
    std::size_t len = 1;
    // The first byte of a UTF-8 character tells its length, and the mask keeps the bits of it that
    // belong to the code point. Bytes below 0xc0 count as one-byte characters.
    if (b >= 0xf0) {
      len = 4;
      cp = b & 0x07;
    } else if (b >= 0xe0) {
      len = 3;
      cp = b & 0x0f;
    } else if (b >= 0xc0) {
      len = 2;
      cp = b & 0x1f;
    }
    // Each following byte adds six bits. For "、" (E3 80 81) cp goes 0x3, 0xc0, 0x3001, which lies
    // in the punctuation range. The second bound stops a cut-off character from reading past the
    // end.
    for (std::size_t j = 1; j < len && i + j < text.size(); ++j) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3f);
    }
    i += len;
    // This sign is U+FF0B, inside the full-width range tested below, so it has to be skipped
    // before that test.
    if (allow_fullwidth_plus && cp == U'＋') continue;
    if ((cp >= 0x3000 && cp <= 0x303f) || (cp >= 0x4e00 && cp <= 0x9fff) ||
        (cp >= 0xff00 && cp <= 0xffef)) {
      return true;
    }
  }
  return false;
}

// Catches a Chinese and an English text swapped while copying a table.
TEST(Catalogue, each_text_is_in_its_own_language) {
  // The language's own name and a short source name are the same or Latin in both.
  const std::set<std::string_view> latin_chinese = {"settings.dl_source.intl_name"};
  for (const Area area : LOOKUP_ORDER) {
    for (const auto& row : i18n::catalogue::rows(area)) {
      // This key's English column may hold Chinese characters, so only its Chinese text is
      // examined.
      if (row.key != "settings.lang.zh") {
        EXPECT_FALSE(has_cjk(row.en, true)) << row.key << ": " << row.en;
      }
      // Equal texts are exempt, as with "OCR" in both columns. One CJK character is enough to
      // pass, so Chinese texts may mix in Latin words.
      if (row.zh != row.en && !latin_chinese.contains(row.key)) {
        EXPECT_TRUE(has_cjk(row.zh, false)) << row.key << ": " << row.zh;
      }
    }
  }
}

// These pairs read the same today but stay two rows, so either can be reworded alone; a pair that
// is meant to differ must leave this list.
TEST(Catalogue, keys_that_share_texts_stay_separate_entries) {
  const std::pair<std::string_view, std::string_view> twins[] = {
      {"models.dl_err", "models.dl_failed"},
      {"models.in_use", "models.mine.in_use"},
      {"models.cancel", "models.dl_warn_cancel"},
      {"models.open_folder", "kb.btn.open"},
      {"models.params.think_off", "models.params.toggle_off"},
      {"models.params.think_on", "models.params.toggle_on"},
      {"models.params_settings", "models.params.title"},
      {"caps.general_name", "cap.write.mode.general"},
      {"chat.kb.all", "discover.facet.all"},
  };
  for (const auto& [a, b] : twins) {
    const i18n::Pair pa = i18n::entry(a);
    const i18n::Pair pb = i18n::entry(b);
    // Compares addresses, not characters: equal texts at different addresses show that the keys
    // lead to two stored entries.
    EXPECT_NE(pa.zh.data(), pb.zh.data()) << a << " and " << b << " are one entry";
    EXPECT_EQ(pa.zh, pb.zh) << a << " / " << b;
    EXPECT_EQ(pa.en, pb.en) << a << " / " << b;
  }
}

TEST(Catalogue, each_area_answers_only_its_own_keys) {
  using Lookup = std::optional<i18n::Pair> (*)(std::string_view);
  // Each area's own lookup function, called directly below without going through the common
  // i18n::entry. A new area needs its function added here.
  const std::map<Area, Lookup> lookups = {
      {Area::shell, i18n::shell::entry},   {Area::engine, i18n::engine::entry},
      {Area::models, i18n::models::entry}, {Area::finetune_account, i18n::finetune_account::entry},
      {Area::cap, i18n::cap::entry},       {Area::asr_batch, i18n::asr_batch::entry},
      {Area::dna, i18n::dna::entry},       {Area::video, i18n::video::entry},
      {Area::music, i18n::music::entry},   {Area::core, i18n::core::entry},
      {Area::host, i18n::host::entry},
  };
  for (const Area owner : LOOKUP_ORDER) {
    for (const auto& row : i18n::catalogue::rows(owner)) {
      // Asks all the listed lookups for each key: the owner has to answer and the others have to
      // return an empty optional.
      for (const auto& [area, lookup] : lookups) {
        const auto got = lookup(row.key);
        if (area == owner) {
          // ASSERT ends the test here, because the lines below dereference the optional.
          ASSERT_TRUE(got.has_value()) << row.key;
          // The same address means that the lookup returns a view of the row itself, not an equal
          // copy.
          EXPECT_EQ(got->zh.data(), row.zh.data()) << row.key;
          EXPECT_EQ(got->en.data(), row.en.data()) << row.key;
        } else {
          EXPECT_FALSE(got.has_value())
              << row.key << " also answered by " << i18n::catalogue::area_name(area);
        }
      }
      // The common lookup has to agree with the owning table too; here the characters are
      // compared, not the addresses.
      const i18n::Pair p = i18n::entry(row.key);
      EXPECT_EQ(p.zh, row.zh) << row.key;
      EXPECT_EQ(p.en, row.en) << row.key;
    }
  }
}

}  // namespace
