// Lookup by key across the area tables, the language flag and placeholder filling.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "texts/catalogue.h"
#include "texts/i18n.h"

namespace {

// Tests here switch a language flag shared by the whole process, so the fixture puts it back after
// each one.
class Lookup : public ::testing::Test {
 protected:
  // Runs after a failed test as well, so an ASSERT that leaves while English is on does not affect
  // the next test.
  void TearDown() override { i18n::EN.store(false); }
  // Relaxed order is enough, since the tests that call this read the flag on the same thread.
  static void english(bool on) { i18n::EN.store(on, std::memory_order_relaxed); }
};

// False selects Chinese and is the starting state. Switching back at the end shows that the choice
// is made at each call, not fixed by the first one.
TEST_F(Lookup, language_flag_picks_the_text) {
  EXPECT_FALSE(i18n::EN.load());
  EXPECT_EQ(i18n::tr("brand.name"), "Solvane模型");
  english(true);
  EXPECT_EQ(i18n::tr("brand.name"), "Orvalis");
  english(false);
  EXPECT_EQ(i18n::tr("brand.name"), "Solvane模型");
}

// Takes keys from each area's table, so a table left out of the common lookup shows up as an
// unknown key.
TEST_F(Lookup, a_key_is_found_in_whichever_table_holds_it) {
  struct Case {
    std::string_view key;
    std::string_view zh;
  };
  const Case cases[] = {
      {"nav.models", "模型"},         // shell
      {"settings.port.invalid", ""},  // shell, settings part (text checked non-empty below)
      {"bench.task.chat", ""},        // engine
      {"models.in_use_sep", "、"},    // models
      {"search.err", "搜索失败"},     // fine-tuning and account
      {"cli_err.mic_lost", "麦克风或耳机断开了，这一场已结束。"},  // cap
      {"cap.batch.st.ok", ""},                                     // batch speech
      {"app.placeholder.dna_seq", ""},                             // DNA
      {"cap.name.video", ""},                                      // video
      {"cap.music.lang.zh", ""},                                   // music
      {"kb.chunks", "{n} 块"},                                     // core
      {"host.pill_chip", "芯片不支持"},                            // host, asked last
  };
  for (const Case& c : cases) {
    const i18n::Pair p = i18n::entry(c.key);
    EXPECT_NE(p.zh, c.key) << c.key << " unknown";
    EXPECT_NE(p.en, c.key) << c.key << " unknown";
    // An empty zh in a case means that the wording is not pinned; the key still has to be known.
    if (!c.zh.empty()) {
      EXPECT_EQ(p.zh, c.zh) << c.key;
    }
  }
}

// Near misses of real keys: other case, stray spaces, a trailing dot, a cut-off end. The last one
// is a whole message passed as a key, which has to come through intact.
TEST_F(Lookup, unknown_keys_come_back_unchanged) {
  const std::string_view keys[] = {
      "Brand.name",
      "brand.name.",
      "brand.name ",
      " brand.name",
      "brand",
      "brand.nam",
      "cap.convo.ago_da",
      "cap.chat.thinking_",
      "no.such.key",
      "",
      "engine's own message: {e}",
  };
  for (const std::string_view key : keys) {
    const i18n::Pair p = i18n::entry(key);
    EXPECT_EQ(p.zh, key);
    EXPECT_EQ(p.en, key);
    EXPECT_EQ(i18n::tr(key), key);
    // The fallback is the caller's own bytes, not a copy.
    EXPECT_EQ(i18n::tr(key).data(), key.data());
    // The fallback has to hold in English as well, since the flag picks the other half of the
    // pair.
    english(true);
    EXPECT_EQ(i18n::tr(key).data(), key.data());
    english(false);
  }
}

// In each pair the first key is the beginning of the second, so a lookup that compared only the
// shorter length would mix them up.
TEST_F(Lookup, prefix_keys_are_separate_entries) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"cap.chat.thinking", "cap.chat.thinking_ate_budget"},
      {"cap.convo.save_md", "cap.convo.save_md_failed"},
      {"cap.degraded.restart", "cap.degraded.restart_err"},
      {"cap.vision.video", "cap.vision.video_too_big"},
      {"finetune.done", "finetune.done_title"},
      {"finetune.back", "finetune.back_home"},
      {"models.in_use", "models.in_use_sub"},
      {"cap.asr.err", "cap.asr.err_partial"},
  };
  for (const auto& [a, b] : pairs) EXPECT_NE(i18n::tr(a), i18n::tr(b)) << a << " vs " << b;
}

TEST_F(Lookup, tr_returns_a_view_of_the_static_table) {
  const std::string key = "kb.chunks";  // an owned key, so the result cannot alias it
  // Fetches the row straight from its table, to have the stored addresses that tr's results are
  // compared with.
  const auto* row = i18n::catalogue::find(i18n::catalogue::Area::core, key);
  ASSERT_NE(row, nullptr);
  const std::string_view zh = i18n::tr(key);
  EXPECT_EQ(zh.data(), row->zh.data());
  english(true);
  EXPECT_EQ(i18n::tr(key).data(), row->en.data());
  // Both views outlive every call and are the same on the next lookup.
  EXPECT_EQ(i18n::tr(std::string(key)).data(), row->en.data());
}

TEST_F(Lookup, concurrent_first_lookups_agree) {
  std::vector<std::thread> threads;
  // Sized before any thread starts, so the vector never reallocates while threads write. Each
  // thread has its own slot and needs no lock.
  std::vector<std::string_view> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // i is captured by value because the loop changes it while earlier threads may still be
    // running.
    threads.emplace_back([&got, i] { got[i] = i18n::entry("cap.readout.tps").en; });
  }
  // Joining first makes the threads' writes visible to the checks below.
  for (auto& t : threads) t.join();
  for (const std::string_view g : got) EXPECT_EQ(g, "{v} tok/s (writing)");
}

// Pairs are applied in the order given, each to the text left by the one before. With n="{m}" then
// m="X", "{n} 块" becomes "{m} 块" and then "X 块"; in the reverse order m finds nothing and "{m} 块"
// stays.
TEST_F(Lookup, trf_fills_placeholders) {
  struct Case {
    const char* name;
    bool en;
    std::string_view key;
    std::initializer_list<i18n::Arg> pairs;
    std::string want;
  };
  const Case cases[] = {
      {"one pair", false, "kb.chunks", {{"n", "12"}}, "12 块"},
      {"one pair english", true, "kb.chunks", {{"n", "12"}}, "12 chunks"},
      {"every occurrence", false, "{n} of {n}", {{"n", "3"}}, "3 of 3"},
      {"later pair fills a value's placeholder",
       false,
       "kb.chunks",
       {{"n", "{m}"}, {"m", "X"}},
       "X 块"},
      {"earlier pair does not", false, "kb.chunks", {{"m", "X"}, {"n", "{m}"}}, "{m} 块"},
      {"a value is not rescanned for its own pattern",
       false,
       "kb.chunks",
       {{"n", "{n}!"}},
       "{n}! 块"},
      {"no pairs copy the text",
       true,
       "cap.model_gate.downloading_pct",
       {},
       "Downloading {model}… {pct}% · {speed} MB/s"},
      {"an unnamed placeholder stays",
       false,
       "cap.model_gate.downloading_pct",
       {{"model", "M"}},
       "正在下载 M… {pct}% · {speed} MB/s"},
      {"all five pairs",
       true,
       "cap.model_gate.downloading_pct",
       {{"speed", "3.5"}, {"model", "Qwen"}, {"pct", "40"}, {"x", "unused"}, {"y", ""}},
       "Downloading Qwen… 40% · 3.5 MB/s"},
      {"a text without placeholders", false, "cap.btn.send", {{"n", "1"}}, "发送"},
      {"an empty value", true, "kb.chunks", {{"n", ""}}, " chunks"},
      {"an unknown key still gets its pairs",
       false,
       "engine said: {e}",
       {{"e", "boom"}},
       "engine said: boom"},
      {"the empty key", false, "", {{"n", "1"}}, ""},
      {"the key is not filled in the other language",
       false,
       "cap.readout.tps",
       {{"v", "42"}},
       "42 tok/s（出字）"},
  };
  for (const Case& c : cases) {
    // Set for each case, so none inherits the language of the one before.
    english(c.en);
    // An unknown key serves as its own text, which is why "{n} of {n}" can be filled without a
    // table row.
    EXPECT_EQ(i18n::trf(c.key, c.pairs), c.want) << c.name;
  }
}

}  // namespace
