// Chat with knowledge bases by table: the choice's "ready" rule and wire form, which panes send
// it, the targets of a digest run, the digest run's lines, failure text and notice, the digest
// list reader and the panel's counts and head label, the picker's chip and the progress text.
#include <gtest/gtest.h>

#include "app/kb/chat_kb.h"
#include "english.h"
#include "texts/i18n.h"

namespace kb_chat_rules_test {
namespace {

using namespace vestral_desktop::app::kb;
using data::kb::KbEntry;
using vestral_desktop::nav::Pane;

using app_test::English;

// Puts the entry in folder "/f/b" plus its id, so kb(7, ...) lives in "/f/b7"; the picker test
// takes its chip name "b7" from there. The status goes in untouched, which lets near misses such
// as "Ready" reach the rule under test.
KbEntry kb(int64_t id, const char* status) {
  return KbEntry{"/f/b" + std::to_string(id), status, "", id, 0, false};
}

// An absent body becomes the bare word none. A JSON string would dump with quotes, so the two
// can't be mixed up. ordered_json keeps insertion order, so comparing the dumps also fixes "ids"
// ahead of "mode".
std::string dump(const std::optional<nlohmann::ordered_json>& j) {
  return j ? j->dump() : std::string("none");
}

TEST(ChatKbRules, effective_pick_and_request_body) {
  const std::vector<KbEntry> mixed{kb(5, "indexing"), kb(7, "ready"), kb(-3, "ready"),
                                   kb(8, "Ready"), kb(9, "ready ")};
  // The mixed list without 7 and -3: nothing here has the exact status, so a choice of all bases
  // has nothing to send.
  const std::vector<KbEntry> none_ready{kb(5, "indexing"), kb(8, "Ready"), kb(9, "ready ")};
  const struct {
    std::optional<KbPick> pick;
    bool digest;
    const std::vector<KbEntry>* kbs;
    // Compared as text, with "none" for a request that must carry no knowledge-base part.
    const char* body;
  } cases[] = {
      {KbPick::one(7), false, &mixed, R"({"ids":[7]})"},
      {KbPick::one(7), true, &mixed, R"({"ids":[7],"mode":"digest"})"},
      {KbPick::all(), false, &mixed, R"({"ids":"all"})"},
      {KbPick::all(), true, &mixed, R"({"ids":"all","mode":"digest"})"},
      {KbPick::one(-3), false, &mixed, R"({"ids":[-3]})"},  // negative stays an integer
      {KbPick::one(5), false, &mixed, "none"},              // still indexing
      {KbPick::one(8), false, &mixed, "none"},              // "Ready" is not ready
      {KbPick::one(9), false, &mixed, "none"},              // nor "ready "
      {KbPick::one(42), false, &mixed, "none"},             // not listed
      {KbPick::all(), false, &none_ready, "none"},
      {std::nullopt, true, &mixed, "none"},  // the digest flag alone sends nothing
  };
  // A failing row is named by the id of its pick, or -1 for the row without one.
  for (const auto& c : cases)
    EXPECT_EQ(dump(request_kb(Pane::Chat, true, c.pick, *c.kbs, c.digest)), c.body)
        << (c.pick ? c.pick->id : -1);
  const std::vector<KbEntry> empty;
  // Choosing all bases still needs a ready one in the list; over an empty list it comes to no
  // choice.
  EXPECT_FALSE(KbPick::effective(KbPick::all(), empty));
  // Which panes send it, and only with the engine's support.
  EXPECT_EQ(dump(request_kb(Pane::Science, true, KbPick::one(7), mixed, false)), R"({"ids":[7]})");
  // The pick, list and flag are those of the Science check above, so the pane alone causes the
  // "none".
  EXPECT_EQ(dump(request_kb(Pane::Vision, true, KbPick::one(7), mixed, false)), "none");
  // Chat did send this pick in the table; here the support argument is false and that is enough to
  // hold it back.
  EXPECT_EQ(dump(request_kb(Pane::Chat, false, KbPick::one(7), mixed, false)), "none");
}

TEST(ChatKbRules, targets_follow_the_choice_and_the_ready_rule) {
  // The base that is still indexing sits between two ready ones, so {1, 3} shows that it is
  // skipped and that list order is kept.
  const std::vector<KbEntry> abc{kb(1, "ready"), kb(2, "indexing"), kb(3, "ready")};
  EXPECT_EQ(target_ids(abc, KbPick::all()), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(target_ids(abc, KbPick::one(3)), (std::vector<int64_t>{3}));
  // A single pick that isn't ready gives no target; it does not widen to the ready bases 1 and 3.
  EXPECT_TRUE(target_ids(abc, KbPick::one(2)).empty());
  EXPECT_TRUE(target_ids(abc, std::nullopt).empty());
  EXPECT_TRUE(target_ids(std::vector<KbEntry>{kb(2, "failed")}, KbPick::all()).empty());
}

TEST(ChatKbRules, digest_run_lines) {
  const struct {
    const char* line;
    // Both counts must be whole and not negative: -1, 1.5, "1" or a missing files_done leaves this
    // absent instead of reading as zero.
    std::optional<GenProgress> progress;
    // Adds up the lengths of the "changed", "too_long" and "malformed" arrays: 1 + 2 + 0 gives 3.
    // A value that isn't an array adds nothing, so "changed":"x" with one malformed file gives 1.
    // A bare result gives 0, not absent, which keeps a finished run apart from a line that is no
    // result.
    std::optional<uint64_t> left_out;
  } cases[] = {
      {R"({"type":"progress","files_done":2,"files_total":5})", GenProgress{2, 5}, std::nullopt},
      {R"({"type":"progress","files_done":-1,"files_total":5})", std::nullopt, std::nullopt},
      {R"({"type":"progress","files_done":1.5,"files_total":5})", std::nullopt, std::nullopt},
      {R"({"type":"progress","files_done":"1","files_total":5})", std::nullopt, std::nullopt},
      {R"({"type":"progress","files_total":5})", std::nullopt, std::nullopt},
      {R"({"type":"result","changed":["a"],"too_long":["b","c"],"malformed":[]})", std::nullopt, 3},
      {R"({"type":"result","changed":"x","malformed":["d"]})", std::nullopt, 1},
      {R"({"type":"result"})", std::nullopt, 0},
      {R"({"type":"log","files_done":1,"files_total":2})", std::nullopt, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
      {"{\"type\":\"progress\",\"files_done\":1,\"files_total\":2,\"n\":\"\xff\"}",
       GenProgress{1, 2}, std::nullopt},  // invalid bytes replaced, the line still reads
  };
  // Both fields are checked on each row, so a progress line must also leave left_out absent, and a
  // result line must leave progress absent.
  for (const auto& c : cases) {
    const auto got = read_gen_line(c.line);
    EXPECT_EQ(got.progress, c.progress) << c.line;
    EXPECT_EQ(got.left_out, c.left_out) << c.line;
  }
}

TEST(ChatKbRules, failure_text_of_standard_error) {
  English en;
  // The first line marked "Error: " wins over later ones and loses its mark. Without such a line
  // the last one that isn't blank is used, trimmed, so "a\n  last line  \n\n" gives "last line".
  // Blank output falls back to "Failed".
  const struct {
    const char* err;
    const char* text;
  } cases[] = {
      {"INFO start\nError: model not found\nError: later one\n", "model not found"},
      {"a\n  last line  \n\n", "last line"},
      {"", "Failed"},
      {"  \n \n", "Failed"},
      {"Error: \n", "Error:"},  // too short to carry a reason: the line itself
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.err).to_text(), c.text) << c.err;
}

TEST(ChatKbRules, outcome_notice_precedence) {
  English en;
  // One verbatim text and one translated key, so the joined notice shows that both kinds are
  // turned into text, one per line and in order.
  const std::vector<i18n::Message> two{i18n::Message::verbatim("first broke"),
                                       i18n::Message::tr("kb.status.failed")};
  const std::vector<i18n::Message> none;
  // Each row also sets inputs of lower rank, to show they are passed over. Failures come first:
  // row one has a changed model and 4 documents left out, yet shows neither. A changed model then
  // hides the count, and the count matters when neither applies.
  const struct {
    const std::vector<i18n::Message>* failures;
    bool changed;
    uint64_t left;
    std::string text;
  } cases[] = {
      {&two, true, 4, "first broke\nFailed"},
      {&none, true, 4,
       "Summaries were generated for \u2068M\u2069. The chat model has changed since, so generate "
       "again for "
       "the current model before asking."},
      {&none, false, 4,
       "Summaries are ready, except 4 documents (too long, changed since indexing, or not in the "
       "expected format). You can ask now; the answer will mention them."},
      {&none, false, 0, "Summaries are ready. Ask your whole-library question."},
  };
  // The model name "M" is expected between U+2068 and U+2069, the Unicode isolate marks that keep
  // a name's writing direction from disturbing the sentence around it.
  for (const auto& c : cases)
    EXPECT_EQ(gen_outcome(*c.failures, c.changed, "M", c.left).to_text(), c.text);
}

TEST(ChatKbRules, digest_list_reader_rejects_every_broken_rule) {
  // Holds what the reader must put up with: blanks around the object, an unknown key, and a digest
  // of the wrong type on an item that isn't "ok".
  const char* good =
      R"(  {"type":"result","model":"m","extra":1,"items":[{"status":"ok","path":"/a","digest":"d"},{"status":"missing","path":"/b","digest":3},{"status":"not_text","path":"/c"}]}  )";
  const auto list = digest_list_of(good);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->model, "m");
  // Stops the test on a wrong size, since the indexing below would otherwise read past the end.
  ASSERT_EQ(list->items.size(), 3u);
  EXPECT_EQ(list->items[0].digest, "d");
  EXPECT_FALSE(list->items[1].digest);  // not a string: absent
  // The digest rule depends on the status: an "ok" item without one spoils the whole list, while
  // the "missing" item above passed with a number in its place. One bad item is enough to refuse
  // everything; it is not skipped.
  const char* bad[] = {
      R"({"type":"progress","model":"m","items":[]})",
      R"({"model":"m","items":[]})",
      R"({"type":"result","items":[]})",
      R"({"type":"result","model":5,"items":[]})",
      R"({"type":"result","model":"m"})",
      R"({"type":"result","model":"m","items":{}})",
      R"({"type":"result","model":"m","items":[{"status":"ok","path":"/a"}]})",
      R"({"type":"result","model":"m","items":[{"status":"done","path":"/a"}]})",
      R"({"type":"result","model":"m","items":[{"status":"failed"}]})",
      R"({"type":"result","model":"m","items":[3]})",
      R"([{"type":"result"}])",
      "",
      R"({"type":"result","model":"m","items":[]} trailing)",
  };
  for (const char* b : bad) EXPECT_FALSE(digest_list_of(b)) << b;
}

TEST(ChatKbRules, panel_counts_and_head_label) {
  English en;
  DigestList l{"m", {}};
  // Equal statuses are spread out, so the counts 3, 2 and 1 come from grouping by status and not
  // from runs of neighbours.
  for (const char* st : {"ok", "ok", "missing", "ok", "not_text", "missing"})
    l.items.push_back({st, "/p", std::string("d")});
  EXPECT_EQ(digest_counts(l), "3 summarized · 2 not yet summarized · 1 not text");
  // Groups with a count of zero are left out, except the summarized one, which keeps the text from
  // being empty.
  EXPECT_EQ(digest_counts(DigestList{"m", {}}), "0 summarized");

  // Gives back the id itself when it knows no better name. head_label takes a label equal to its
  // id as no label at all.
  auto label = [](std::string_view id) {
    return id == "m2" ? std::string("Model Two") : std::string(id);
  };
  DigestReady r{1, "asked", {}};
  // The broken list comes first on purpose: it has to be passed over, not end the search for a
  // label.
  r.lists.emplace_back(1, std::unexpected(i18n::Message::verbatim("broken")));
  r.lists.emplace_back(2, DigestList{"m2", {}});
  EXPECT_EQ(head_label(r, label), "Model Two");  // the first list read well
  r.lists[1].second = DigestList{"other", {}};
  EXPECT_EQ(head_label(r, label), "asked");  // its label is its own id
  // An empty model id gets an empty label, and the head must then show "asked" instead of a blank.
  r.lists[1].second = DigestList{"", {}};
  EXPECT_EQ(head_label(r, label), "asked");
}

TEST(ChatKbRules, picker_chip_and_progress_text) {
  English en;
  const std::vector<KbEntry> kbs{kb(5, "indexing"), kb(7, "ready")};
  EXPECT_EQ(picker_choice(KbPick::one(7), kbs), (PickerChoice{"b7", true}));
  // A base that isn't ready shows as if nothing were picked, in step with request_kb, which sends
  // nothing for it.
  EXPECT_EQ(picker_choice(KbPick::one(5), kbs), (PickerChoice{"None", false}));
  EXPECT_EQ(picker_choice(KbPick::all(), kbs), (PickerChoice{"All", true}));
  EXPECT_EQ(picker_choice(std::nullopt, kbs), (PickerChoice{"None", false}));

  // With a total of zero there is no fraction to show yet, so the text speaks of preparing.
  EXPECT_EQ(gen_progress_text(0, 0, 0, 1), "Preparing summaries…");
  EXPECT_EQ(gen_progress_text(3, 10, 0, 1), "Generating summaries: 3/10");
  // The third argument counts libraries from zero, so 1 of 3 reads "library 2/3". With a single
  // library, as above, that part is dropped.
  EXPECT_EQ(gen_progress_text(3, 10, 1, 3), "Generating summaries: 3/10 (library 2/3)");
}

}  // namespace
}  // namespace kb_chat_rules_test
