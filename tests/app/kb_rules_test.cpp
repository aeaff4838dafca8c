// The knowledge-base feature's decisions by table: estimate routing, the scope after a list, the
// history summary and title, the page's one note, the pills, the bar, the hit percentage and the
// short texts (snippet preview, duration, display name, openable paths).
#include <gtest/gtest.h>

#include "app/kb/rules.h"
#include "english.h"
#include "texts/i18n.h"

namespace kb_rules_test {
namespace {

using namespace vestral_desktop::app::kb;
using data::kb::KbEntry;
using data::kb::KbIndexProgress;
using serve::engine::kb::KbEstimate;
using serve::kb_search::SearchHit;

using app_test::English;

// Builds an entry whose path follows from its id, so kb(4, "ready") sits at /f/4 and entries with
// different ids never share a path. The interrupted flag defaults to false because only the pill
// test needs it.
KbEntry kb(int64_t id, const char* status, bool interrupted = false) {
  return KbEntry{"/f/" + std::to_string(id), status, "", id, 0, interrupted};
}

// Starting without a question takes both conditions at once: the base is listed as ready and the
// estimate carries no warning. One failing condition is enough for Confirm, and an id that is not
// found counts as not ready.
TEST(KbRules, estimate_starts_at_once_only_for_a_ready_base_without_warning) {
  const std::vector<KbEntry> kbs{kb(1, "ready"), kb(2, "pending"), kb(3, "indexing")};
  const struct {
    int64_t id;
    bool warn;
    EstimateRoute route;
  } cases[] = {
      {1, false, EstimateRoute::StartNow}, {1, true, EstimateRoute::Confirm},
      {2, false, EstimateRoute::Confirm},  {3, false, EstimateRoute::Confirm},
      {9, false, EstimateRoute::Confirm},  // not in the list
  };
  // Only the warning varies in the estimate. Its two numbers stay at 10, so the route in this
  // table depends on status and warning alone.
  for (const auto& c : cases)
    EXPECT_EQ(estimate_route(kbs, c.id, KbEstimate{10, 10, c.warn}), c.route) << c.id;
}

// A Scope holds an optional id and a flag for "a choice was made". {} is unchosen, {nullopt, true}
// is a chosen "all", and {4, true} is base 4. The flag keeps the first two apart: a new list may
// fill in an unchosen scope but must leave a chosen "all" alone.
TEST(KbRules, scope_follows_the_list_as_knowledge_bases_come_and_go) {
  const std::vector<KbEntry> none_ready{kb(1, "pending"), kb(2, "indexing")};
  // Entry 1 is pending, so the first ready one is 4. Expecting {4, true} shows that the pick goes
  // by status and then by list order, not simply by the first entry.
  const std::vector<KbEntry> two_ready{kb(1, "pending"), kb(4, "ready"), kb(5, "ready")};
  // A base that is being indexed keeps its place as the scope, otherwise each reindexing would
  // throw away the user's choice.
  const std::vector<KbEntry> four_indexing{kb(4, "indexing")};
  // Base 5 is ready here, yet losing base 4 must lead to "all" and not to 5. Picking the first
  // ready entry is only for a scope that was never chosen.
  const std::vector<KbEntry> four_failed{kb(4, "failed"), kb(5, "ready")};
  const struct {
    const char* name;
    // The span only views the vectors declared above, so these have to outlive the table.
    std::span<const KbEntry> kbs;
    Scope before, after;
  } cases[] = {
      {"no ready entry leaves it unchosen", none_ready, {}, {}},
      {"first ready entry is chosen", two_ready, {}, {4, true}},
      {"chosen all stays all", two_ready, {std::nullopt, true}, {std::nullopt, true}},
      {"chosen one that is indexing stays", four_indexing, {4, true}, {4, true}},
      {"chosen one that failed falls back to all", four_failed, {4, true}, {std::nullopt, true}},
      {"chosen one that was removed falls back to all",
       none_ready,
       {4, true},
       {std::nullopt, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_after_list(c.kbs, c.before), c.after) << c.name;
}

// The result lists positions in the input, not ids. For 5, 3, 5, 3, 7, 7 the new ids appear at 0,
// 1 and 4. The rising and falling rows have no repeats and must keep every position, while the
// last two rows have repeats that are not all neighbours, which comparing each id with the one
// before would miss.
TEST(KbRules, each_id_shows_once_at_its_first_place) {
  const struct {
    const char* name;
    std::vector<int64_t> ids;
    std::vector<size_t> want;
  } cases[] = {
      {"empty", {}, {}},
      {"rising", {1, 2, 5, 9}, {0, 1, 2, 3}},
      {"falling", {9, 5, 2, 1}, {0, 1, 2, 3}},
      {"a repeat right after", {1, 2, 2, 3}, {0, 1, 3}},
      {"a repeat of an early id", {1, 2, 3, 1, 4}, {0, 1, 2, 4}},
      {"repeats after the order broke", {5, 3, 5, 3, 7, 7}, {0, 1, 4}},
  };
  for (const auto& c : cases) {
    std::vector<KbEntry> kbs;
    for (const int64_t id : c.ids) kbs.push_back(kb(id, "ready"));
    EXPECT_EQ(first_of_each_id(kbs), c.want) << c.name;
  }
}

// element_number undoes element_id, and the largest 64-bit value must survive the round trip. The
// refused texts cover a missing number, a longer name that starts the same, letters after the
// digits, a second dash read as a sign, another element's name, and a number of twenty nines that
// is above 18446744073709551615 and so cannot fit.
TEST(KbRules, element_ids_read_back_only_for_their_own_name) {
  EXPECT_EQ(element_number(element_id("kb-index", 42), "kb-index"), 42u);
  EXPECT_EQ(element_number(element_id("scope", ~uint64_t(0)), "scope"), ~uint64_t(0));
  for (const char* other : {"kb-index-", "kb-index", "kb-indexx-4", "kb-index-4a", "kb-index--4",
                            "kb-del-4", "", "kb-index-99999999999999999999"})
    EXPECT_FALSE(element_number(other, "kb-index")) << other;
}

TEST(KbRules, history_summary_counts_all_hits_and_names_three) {
  // No hits means no summary at all, rather than a text with a count of zero.
  EXPECT_FALSE(search_summary({}));
  const std::vector<SearchHit> one{{.file = "/a/one.md"}};
  EXPECT_EQ(search_summary(one), "命中 1 个片段：one.md");
  // The count covers all four hits while only the first three are named, so 4.md is missing below.
  // The third path is not valid UTF-8 and ends in a slash, and its text is passed on unchanged.
  const std::vector<SearchHit> four{
      {.file = "/a/1.md"}, {.file = "/b/2.md"}, {.file = "bad\xff/"}, {.file = "/c/4.md"}};
  EXPECT_EQ(search_summary(four), "命中 4 个片段：1.md、2.md、bad\xff/");
  // Ten Chinese characters and 40 x make 50 characters. The title keeps 40 of them, the ten and 30
  // x. The ten take 30 bytes in UTF-8, so a limit counted in bytes would leave only ten x.
  const std::string fifty = "一二三四五六七八九十" + std::string(40, 'x');
  EXPECT_EQ(history_title(fifty), "一二三四五六七八九十" + std::string(30, 'x'));
  EXPECT_EQ(history_title("short"), "short");
}

// The rows pin an order of precedence: busy wins over updating, and both win over anything said
// about the query. An error silences the note even with a query present. Only then does the number
// of ready bases choose between NoKb and Empty, and having hits removes the note.
TEST(KbRules, one_state_note_with_busy_first) {
  const struct {
    NoteInputs in;
    SearchNote note;
  } cases[] = {
      {{.busy = true, .updating = true, .has_query = true}, SearchNote::Busy},
      {{.updating = true, .has_query = true}, SearchNote::Updating},
      {{.has_error = true, .has_query = true}, SearchNote::None},
      {{.has_query = true, .ready_kbs = 0}, SearchNote::NoKb},
      {{.has_query = true, .ready_kbs = 2}, SearchNote::Empty},
      {{.has_hits = true, .has_query = true, .ready_kbs = 1}, SearchNote::None},
      {{}, SearchNote::None},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(search_note(cases[i].in), cases[i].note) << i;
}

// One or two characters after trimming are short, three are not, and nothing at all is not short
// either. The ideographic space U+3000 is trimmed like a plain one, and 检索 counts as two
// characters although it takes six bytes.
TEST(KbRules, short_query_counts_trimmed_characters) {
  const std::pair<const char*, bool> cases[] = {
      {"a", true},    {" ab ", true}, {"检索", true},          {"abc", false},
      {"   ", false}, {"", false},    {"\u3000猫\u3000", true}};
  for (const auto& [q, expected] : cases) EXPECT_EQ(short_query(q), expected) << q;
}

// A vector score that is present wins even when it is zero, so the last row gives 0% and not 90%.
// 0.874 becomes 87%, and -0.3 is raised to 0%. A hit the vector search did not match has no
// percentage, whatever its score.
TEST(KbRules, hit_percentage_prefers_the_vector_score_and_never_goes_negative) {
  const struct {
    SearchHit hit;
    std::optional<std::string> text;
  } cases[] = {
      {{.score = 0.5f, .vector_score = 0.874f}, "87%"},
      {{.score = 0.5f}, "50%"},
      {{.score = -0.3f}, "0%"},
      {{.score = 0.9f, .matched_vector = false}, std::nullopt},
      {{.score = 0.9f, .vector_score = 0.0f}, "0%"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(hit_percent(cases[i].hit), cases[i].text) << i;
}

TEST(KbRules, snippet_preview_folds_white_space_and_cuts_after_140) {
  // Runs of mixed white space, including U+3000, become one plain space, and those at both ends
  // vanish.
  EXPECT_EQ(snippet_preview("  a\n\tb \u3000 c  "), "a b c");
  const std::string exact(140, 'x');
  EXPECT_EQ(snippet_preview(exact), exact);
  // The ellipsis comes on top of the 140 kept characters, so a shortened preview is 141 characters
  // long. Exactly 140 stay as they are.
  EXPECT_EQ(snippet_preview(exact + "y"), exact + "…");
  std::string wide;
  // 字 takes three bytes in UTF-8. The 141 copies show that the limit counts characters, since a
  // cut at 140 bytes would fall inside one.
  for (int i = 0; i < 141; ++i) wide += "字";
  std::string cut;
  for (int i = 0; i < 140; ++i) cut += "字";
  EXPECT_EQ(snippet_preview(wide), cut + "…");
  // Folding comes first: 140 characters once the runs collapse are shown whole.
  EXPECT_EQ(snippet_preview(std::string(70, 'a') + "\n\n\n" + std::string(69, 'b')),
            std::string(70, 'a') + " " + std::string(69, 'b'));
}

TEST(KbRules, hit_paths_open_only_as_absolute_local_files) {
  const std::pair<std::string, bool> cases[] = {
      {"/home/u/a.md", true},
      {"relative/a.md", false},
      {"file:///etc/passwd", false},
      {"/x/http://y", false},
      {std::string("/a\0b", 4), false},
      {"/a\nb", false},
      {"", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(openable_hit_path(path).has_value(), ok) << path;
}

TEST(KbRules, pills_buttons_and_the_bar) {
  EXPECT_EQ(status_pill(kb(1, "ready")), Pill::Ready);
  EXPECT_EQ(status_pill(kb(1, "indexing")), Pill::Indexing);
  // The interrupted flag turns an indexing entry into its own pill.
  EXPECT_EQ(status_pill(kb(1, "indexing", true)), Pill::Interrupted);
  EXPECT_EQ(status_pill(kb(1, "failed")), Pill::Failed);
  // Status words are compared exactly. One that is not recognised, here because of its capital,
  // falls back to Pending.
  EXPECT_EQ(status_pill(kb(1, "Ready")), Pill::Pending);
  EXPECT_EQ(index_button_key(kb(1, "ready")), "kb.btn.reindex");
  EXPECT_EQ(index_button_key(kb(1, "failed")), "kb.btn.index");
  EXPECT_TRUE(row_actions_shown(false, false));
  EXPECT_FALSE(row_actions_shown(true, false));
  EXPECT_FALSE(row_actions_shown(false, true));

  // A full bar is 96 px. The first two numbers give the fill while the other pair is zero: 5 of 10
  // is 48. Once the second pair is set it decides instead, so 10 of 40 gives 24 although 9 of 10
  // is also there. 50 of 40 is capped at 96, and all zeros give 0 instead of a division by zero.
  const struct {
    KbIndexProgress p;
    double px;
  } bars[] = {
      {{5, 10, 0, 0, {}}, 48.0},   {{0, 0, 0, 0, {}}, 0.0},    {{1, 10, 50, 40, {}}, 96.0},
      {{9, 10, 10, 40, {}}, 24.0}, {{10, 10, 0, 0, {}}, 96.0},
  };
  for (const auto& b : bars) EXPECT_DOUBLE_EQ(bar_fill_px(b.p), b.px);
}

TEST(KbRules, human_time_boundaries_in_both_languages) {
  {
    // The English texts last as long as this object, so the inner block ends them before the
    // Chinese checks below.
    English en;
    // Minutes are cut off, so 5399 s is 89 min, and anything below one minute, even a negative
    // time, shows as 1. Hours start at 5400 s and days at 172800 s. Hours are rounded to one
    // decimal, which is why 172799 s reads 48.0 h.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "1 min"},    {59, "1 min"},      {119, "1 min"},    {5399, "89 min"},
        {5400, "1.5 h"}, {172799, "48.0 h"}, {172800, "2.0 d"}, {-5, "1 min"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(human_time(s), text) << s;
  }
  EXPECT_EQ(human_time(5400), "1.5 小时");
  EXPECT_EQ(human_time(60), "1 分钟");
  EXPECT_EQ(human_time(172800), "2.0 天");
}

TEST(KbRules, display_names_of_paths) {
  // A trailing slash does not hide the name. Paths with no usable last part, such as / and /a/..,
  // are returned whole. The invalid byte becomes U+FFFD, unlike in the history summary, which
  // keeps it.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/", "b"},
      {"/a/b", "b"},
      {"", ""},
      {"/", "/"},
      {"/a/..", "/a/.."},
      {"c", "c"},
      {"/x/\xff.md", "\xEF\xBF\xBD.md"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(kb_name(path), name) << path;
  // The number is written as unsigned: the largest value must not come out as -1.
  EXPECT_EQ(element_id("scope", ~uint64_t(0)), "scope-18446744073709551615");
  EXPECT_EQ(element_id("kb-hit", 0), "kb-hit-0");
}

}  // namespace
}  // namespace kb_rules_test
