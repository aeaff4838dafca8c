// The speech page's pure parts: run options from preferences and catalog, how segment results join
// the transcript, the diarization words, the tab's text forms, the export names and the subtitle
// writers on the edge cases that matter to players.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/asr/rules.h"
#include "app/asr/subtitle.h"
#include "app/model_params/rules.h"
#include "texts/i18n.h"

using namespace vestral_desktop::app;
using namespace vestral_desktop::app::asr;
using data::CatalogModel;
using subtitle::SpeakerSeg;
using subtitle::WordTs;

namespace {

CatalogModel model(std::string id) {
  CatalogModel m;
  m.id = std::move(id);
  m.family = "fam";
  return m;
}

const auto NOTHING_INSTALLED = [](const std::string&) { return false; };

}  // namespace

TEST(AsrOptions, catalog_defaults_preferences_and_case) {
  auto m = model("ASR-M");
  m.diarization = true;
  m.punctuation = true;
  m.biasing = true;
  auto aligner = model("aligner");
  aligner.companion = aligner.ready = true;
  aligner.enhances = {"FAM"};
  const std::vector<CatalogModel> catalog = {m, aligner};
  data::settings::Prefs prefs;
  prefs.hotwords = "  foo bar  ";

  // Catalog defaults: diarization on forces word timestamps; the aligner is fetched.
  auto o = run_options(catalog, prefs, "asr-m", NOTHING_INSTALLED);
  EXPECT_TRUE(o.want_diar);
  EXPECT_TRUE(o.want_punct);
  EXPECT_TRUE(o.want_words);
  EXPECT_EQ(o.aligner, "aligner");
  EXPECT_EQ(o.context, std::nullopt) << "biasing switch off";
  EXPECT_EQ(run_options(catalog, prefs, "asr-m", [](const std::string&) { return true; }).aligner,
            std::nullopt);

  // A preference stored under another letter case does not apply.
  prefs.diarization["ASR-M"] = false;
  prefs.biasing["asr-m"] = true;
  o = run_options(catalog, prefs, "asr-m", NOTHING_INSTALLED);
  EXPECT_TRUE(o.want_diar);
  EXPECT_EQ(o.context, "foo bar");
  prefs.diarization["asr-m"] = false;
  o = run_options(catalog, prefs, "asr-m", NOTHING_INSTALLED);
  EXPECT_FALSE(o.want_diar);

  // An empty feature list turns everything off whatever the flags say.
  auto listed = m;
  listed.features = std::vector<std::string>{};
  o = run_options(std::vector{listed}, {}, "ASR-M", NOTHING_INSTALLED);
  EXPECT_EQ(o, RunOptions{});
  // Unknown model: nothing.
  EXPECT_EQ(run_options(catalog, {}, "other", NOTHING_INSTALLED), RunOptions{});
}

TEST(AsrOptions, every_catalog_entry_of_the_model_gives_the_defaults_to_runs_and_editor) {
  // Two entries of one id: the first says nothing, the second (other letter case) has the flags.
  auto first = model("asr-d");
  auto second = model("ASR-D");
  second.self_aligner = second.diarization = second.punctuation = true;
  const std::vector<CatalogModel> catalog = {first, second};
  const data::settings::Prefs prefs;
  namespace model_params = vestral_desktop::app::model_params;
  using model_params::Switch;
  EXPECT_TRUE(model_params::word_ts_support(catalog, "asr-d"));
  EXPECT_TRUE(model_params::gated_by_features(catalog, "asr-d", "diarization"));
  EXPECT_TRUE(model_params::gated_by_features(catalog, "asr-d", "punctuate"));
  // The parameters editor shows what a run uses.
  for (const Switch s : {Switch::WordTimestamps, Switch::Diarization, Switch::Punctuation})
    EXPECT_TRUE(model_params::stored_switch(prefs, catalog, "asr-d", s)) << int(s);
  EXPECT_FALSE(model_params::stored_switch(prefs, catalog, "asr-d", Switch::Biasing));
  const auto o = run_options(catalog, prefs, "asr-d", NOTHING_INSTALLED);
  EXPECT_TRUE(o.want_words);
  EXPECT_TRUE(o.want_diar);
  EXPECT_TRUE(o.want_punct);
}

TEST(AsrOptions, hotword_context_table) {
  struct Case {
    std::optional<bool> biasing;
    bool on;
    const char* words;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {std::nullopt, true, "a", std::nullopt},
      {true, false, "a", std::nullopt},
      {true, true, " a ", "a"},
      {false, false, "a", "a"},
      {false, true, "   ", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hotword_context(c.biasing, c.on, c.words), c.want) << c.words;
}

TEST(AsrRun, segments_join_the_transcript) {
  AsrState s;
  serve::transcribe::ChunkResult first{"one", {}, {{"a", "A", 0.f, 1.f}}};
  apply_chunk(s, 0.f, first);
  add_paragraph(s, 60.f, segment_error_line(1, "busy"));
  serve::transcribe::ChunkResult third{"three",
                                       {},
                                       {{"b", "B", 0.5f, 1.f}, {"c", std::nullopt, 1.f, 2.f}},
                                       serve::transcribe::Incomplete::OutputLimit,
                                       true};
  apply_chunk(s, 120.f, third);
  serve::transcribe::ChunkResult blank{"  ", {}, {{"d", std::nullopt, 0.f, 1.f}}};
  apply_chunk(s, 180.f, blank);

  EXPECT_EQ(run_text(s), "one\n[第2段 转写失败：busy]\nthree");
  ASSERT_EQ(s.words.size(), 4u);
  EXPECT_FLOAT_EQ(s.words[1].start, 120.5f);
  EXPECT_EQ(s.words[1].surface, "\nB") << "a later segment's first surface starts a line";
  EXPECT_EQ(s.words[0].surface, "A");
  EXPECT_FLOAT_EQ(s.words[3].start, 180.f) << "a blank text still keeps its words";
  EXPECT_EQ(s.output_limit_at, std::vector<float>{120.f});
  EXPECT_TRUE(s.hotwords_ignored);
  EXPECT_EQ(words_json(std::vector<WordTs>{{"x", std::nullopt, 0.1f, 0.4f}, {"y", "Y", 1.f, 2.f}}),
            R"([{"word":"x","start":0.10000000149011612,"end":0.4000000059604645},)"
            R"({"word":"y","start":1.0,"end":2.0,"surface":"Y"}])");
  EXPECT_EQ(words_json({}), "[]");
}

TEST(AsrTab, time_text_paragraphs_and_copy) {
  EXPECT_EQ(time_text(65.f), "01:05");
  EXPECT_EQ(time_text(3599.9f), "59:59");
  EXPECT_EQ(time_text(3600.f), "1:00:00");
  EXPECT_EQ(time_text(3725.f), "1:02:05");
  EXPECT_EQ(time_text(-3.f), "00:00");
  // A start the engine gave past every clock stops at the largest whole second.
  EXPECT_EQ(time_text(1e21f), "5124095576030431:00:15");

  const auto p400 = split_paragraphs(std::string(400, 'x'));
  ASSERT_EQ(p400.size(), 2u);
  EXPECT_EQ(p400[0].size(), 360u);
  EXPECT_EQ(p400[1].size(), 40u);
  EXPECT_EQ(split_paragraphs(std::string(119, 'x') + "!rest").size(), 2u) << "mark at 120";
  EXPECT_EQ(split_paragraphs(std::string(118, 'x') + "!rest").size(), 1u) << "mark at 119";
  EXPECT_EQ(split_paragraphs("a\nb"), (std::vector<std::string>{"a\n", "b"}));
  EXPECT_EQ(split_paragraphs(""), std::vector<std::string>{""});
  // Full-width marks count once 120 characters are in, and a character counts once whatever its
  // bytes; the paragraphs' ends are where the split cuts.
  std::string wide;
  for (int i = 0; i < 119; ++i) wide += "字";
  EXPECT_EQ(split_paragraphs(wide + "。后").size(), 2u);
  EXPECT_EQ(split_paragraphs(wide.substr(3) + "。后").size(), 1u);
  for (const std::string& text :
       {std::string(800, 'y') + "\n\nz", wide + "？" + wide, std::string()}) {
    const auto paras = split_paragraphs(text);
    const auto ends = app::asr::paragraph_ends(text);
    ASSERT_EQ(ends.size(), paras.size());
    size_t at = 0;
    for (size_t i = 0; i < paras.size(); ++i) {
      at += paras[i].size();
      EXPECT_EQ(ends[i], at);
    }
  }

  i18n::EN = true;
  AsrState s;
  s.paragraphs = {{0.f, "hi"}, {65.f, "there"}};
  EXPECT_EQ(copy_text(s), "[00:00] hi\n[01:05] there");
  s.speakers = {{"SPEAKER_00", "hi there", 0.f, 2.f}};
  EXPECT_EQ(copy_text(s), "Speaker 1 [00:00] hi there");
}

// Speaker blocks replace the pieces, but a failed segment's line stays, at its place in time.
TEST(AsrTab, failed_segments_keep_their_place_among_the_speakers) {
  AsrState s;
  s.paragraphs = {{0.f, "[第1段 转写失败：a]"},
                  {60.f, "b"},
                  {120.f, "[第3段 转写失败：c]"},
                  {180.f, "d"},
                  {240.f, "[第5段 转写失败：e]"}};
  s.failed_paragraphs = {0, 2, 4};
  const struct {
    const char* name;
    std::vector<float> speaker_starts;
    std::vector<PieceRef> want;
  } cases[] = {
      {"no speakers: every piece",
       {},
       {{false, 0}, {false, 1}, {false, 2}, {false, 3}, {false, 4}}},
      {"between, at and after the speakers",
       {0.f, 100.f, 120.5f},
       {{false, 0}, {true, 0}, {true, 1}, {false, 2}, {true, 2}, {false, 4}}},
      {"all before the only speaker", {300.f}, {{false, 0}, {false, 2}, {false, 4}, {true, 0}}},
  };
  for (const auto& c : cases) {
    s.speakers.clear();
    for (float start : c.speaker_starts) s.speakers.push_back({"SPEAKER_00", "x", start, start});
    EXPECT_EQ(shown_pieces(s), c.want) << c.name;
  }
}

TEST(AsrExport, names_targets_and_replacing_write) {
  EXPECT_EQ(suggested_subtitle_name("talk.final.mp3"), "talk.final.srt");
  EXPECT_EQ(suggested_subtitle_name(""), "subtitle.srt");
  struct Case {
    const char* chosen;
    const char* target;
    bool vtt;
  };
  const Case cases[] = {{"/t/notes", "/t/notes.srt", false},
                        {"/t/notes.vtt", "/t/notes.vtt", true},
                        {"/t/notes.VTT", "/t/notes.VTT", false},
                        {"/t/notes.txt", "/t/notes.txt", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(subtitle_target(c.chosen), std::filesystem::path(c.target)) << c.chosen;
    EXPECT_EQ(writes_vtt(subtitle_target(c.chosen)), c.vtt) << c.chosen;
  }

  AsrState s;
  s.words = {{"a", "\n A ", 1.f, 2.f}};
  s.paragraphs = {{0.f, "zzz"}};  // no word matches: one cue per word
  EXPECT_EQ(export_cues(s), (std::vector<WordTs>{{"A", std::nullopt, 1.f, 2.f}}));

  const auto dir =
      std::filesystem::temp_directory_path() / ("asr-export-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "old.srt";
  std::ofstream(file) << "old";
  EXPECT_EQ(write_replacing(file, "new"), std::nullopt);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  // A folder that does not exist: a reason, and nothing left behind.
  EXPECT_NE(write_replacing(dir / "missing" / "x.srt", "y"), std::nullopt);
  std::filesystem::remove_all(dir);
}

TEST(Subtitles, stamps_and_speakers) {
  i18n::EN = true;
  EXPECT_EQ(subtitle::stamp(3661.25f, ','), "01:01:01,250");
  EXPECT_EQ(subtitle::stamp(3661.25f, '.'), "01:01:01.250");
  EXPECT_EQ(subtitle::stamp(-1.f, ','), "00:00:00,000");
  EXPECT_EQ(subtitle::stamp(360000.f, ','), "100:00:00,000");

  struct Label {
    const char* id;
    const char* want;
  };
  for (const auto& c :
       {Label{"SPEAKER_00", "Speaker 1"}, Label{"spk7", "Speaker 8"}, Label{"", "Speaker"},
        Label{"alice", "alice"}, Label{"4294967295", "4294967295"},
        Label{"x99999999999", "x99999999999"}, Label{"spk000000000007", "Speaker 8"},
        Label{"4294967294", "Speaker 4294967295"}})
    EXPECT_EQ(subtitle::speaker_label(c.id), c.want) << c.id;
  EXPECT_EQ(subtitle::srt_safe_name("a-->b"), "a－－＞b");
  EXPECT_EQ(subtitle::vtt_safe_name("<A&B>"), "＜A＆B＞");
  // A name that is not UTF-8 never makes the file invalid.
  EXPECT_EQ(subtitle::srt_safe_name("a\xc0"
                                    "b"),
            "a\uFFFDb");
  EXPECT_EQ(subtitle::vtt_safe_name("a\xc0"
                                    "b"),
            "a\uFFFDb");
  // Before the voice tag's closing ">", trailing hyphens would make an arrow.
  EXPECT_EQ(subtitle::vtt_safe_name("a --"), "a \uFF0D\uFF0D");
}

TEST(Subtitles, writers) {
  i18n::EN = true;
  EXPECT_EQ(subtitle::to_srt({}, {}), "");
  EXPECT_EQ(subtitle::to_vtt({}, {}), "WEBVTT\n\n");
  const std::vector<WordTs> cues = {{"<A&B>", std::nullopt, 0.f, 2.f},
                                    {"same", std::nullopt, 3.f, 3.f},
                                    {"late", std::nullopt, 4.f, 6.f},
                                    {"back", std::nullopt, 8.f, 7.f},
                                    {"after", std::nullopt, 7.f, 9.f}};
  // The first cue's midpoint (1.0) is on the border: the later segment. The third's (5.0) is the
  // end of the last segment; the fifth is past it.
  const std::vector<SpeakerSeg> speakers = {{"S0", "", 0.f, 1.f}, {"a-->b", "", 1.f, 5.f}};
  // A cue without length, or ending before it starts, is left out; the numbers close the gap.
  EXPECT_EQ(subtitle::to_srt(cues, speakers),
            "1\n00:00:00,000 --> 00:00:02,000\na－－＞b: <A&B>\n\n"
            "2\n00:00:04,000 --> 00:00:06,000\na－－＞b: late\n\n"
            "3\n00:00:07,000 --> 00:00:09,000\nafter\n\n");
  EXPECT_EQ(subtitle::to_vtt(cues, speakers),
            "WEBVTT\n\n00:00:00.000 --> 00:00:02.000\n<v a--＞b>&lt;A&amp;B></v>\n\n"
            "00:00:04.000 --> 00:00:06.000\n<v a--＞b>late</v>\n\n"
            "00:00:07.000 --> 00:00:09.000\nafter\n\n");
}

// Cue text and times from a transcript are outside input: the files keep the text of every cue
// that has a length, on one line of valid UTF-8 without "-->", each end after its start. Times
// that are no finite numbers leave their cue out.
TEST(Subtitles, hostile_cues_give_well_formed_files) {
  i18n::EN = true;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    WordTs cue;
    const char* srt;  // the cue's block after its number
  } cases[] = {
      {"a blank line inside the text",
       {"one\n\ntwo", {}, 1.f, 2.f},
       "00:00:01,000 --> 00:00:02,000\none  two\n\n"},
      {"carriage returns",
       {"a\r\nb\rc", {}, 1.f, 2.f},
       "00:00:01,000 --> 00:00:02,000\na  b c\n\n"},
      {"an arrow in the text",
       {"a --> b", {}, 1.f, 2.f},
       "00:00:01,000 --> 00:00:02,000\na －－＞ b\n\n"},
      {"invalid UTF-8",
       {"a\xff"
        "b",
        {},
        1.f,
        2.f},
       "00:00:01,000 --> 00:00:02,000\na\xEF\xBF\xBD"
       "b\n\n"},
      {"negative times", {"neg", {}, -5.f, -1.f}, "00:00:00,000 --> 00:00:00,001\nneg\n\n"},
      {"less than a millisecond",
       {"brief", {}, 2.f, 2.0002f},
       "00:00:02,000 --> 00:00:02,001\nbrief\n\n"},
      {"past the largest stamp",
       {"far", {}, 1e30f, 2e30f},
       "5124095576030:25:51,614 --> 5124095576030:25:51,615\nfar\n\n"},
  };
  for (const Case& c : cases) {
    const std::vector<WordTs> cues = {c.cue, {"end", std::nullopt, 9.5f, 10.f}};
    const std::string srt = subtitle::to_srt(cues, {});
    EXPECT_EQ(srt.substr(2, srt.find("\n\n2\n")), c.srt) << c.name;
    // The WebVTT file: its header and two cues of three lines each, two timing lines only.
    const std::string vtt = subtitle::to_vtt(cues, {});
    EXPECT_EQ(std::count(vtt.begin(), vtt.end(), '\n'), 2 + 2 * 3) << c.name << "\n" << vtt;
    const std::string text = std::string(c.srt).substr(std::string_view(c.srt).find('\n') + 1);
    EXPECT_NE(vtt.find("\n" + text), std::string::npos) << c.name << "\n" << vtt;
  }
  // No finite times: the cue is left out of both files.
  for (const WordTs& cue : {WordTs{"inf", {}, inf, inf}, WordTs{"inf", {}, 1.f, inf},
                            WordTs{"nan", {}, nan, 4.f}, WordTs{"nan", {}, 3.f, nan}}) {
    const std::vector<WordTs> cues = {cue, {"end", std::nullopt, 9.5f, 10.f}};
    EXPECT_EQ(subtitle::to_srt(cues, {}), "1\n00:00:09,500 --> 00:00:10,000\nend\n\n") << cue.word;
    EXPECT_EQ(subtitle::to_vtt(cues, {}), "WEBVTT\n\n00:00:09.500 --> 00:00:10.000\nend\n\n")
        << cue.word;
  }
}

TEST(Subtitles, group_sentences_cuts) {
  const auto w = [](const char* word, float s, float e) {
    return WordTs{word, std::nullopt, s, e};
  };
  EXPECT_TRUE(subtitle::group_sentences({}, "x").empty());
  EXPECT_TRUE(subtitle::group_sentences(std::vector{w("x", 0, 1)}, "").empty());
  // Strong marks end a cue; an ASCII full stop does not; punctuation before a cue is dropped.
  auto cues = subtitle::group_sentences(std::vector{w("Hi", 0, 1), w("there", 1, 2), w("ok", 3, 4)},
                                        ", Hi there. ok!");
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].word, "Hi there ok!");
  // Sixteen characters then a comma end the cue; fifteen do not.
  cues = subtitle::group_sentences(std::vector{w("abcdefghijklmnop", 0, 1), w("z", 1, 2)},
                                   "abcdefghijklmnop, z");
  EXPECT_EQ(cues.size(), 2u);
  cues = subtitle::group_sentences(std::vector{w("abcdefghijklmno", 0, 1), w("z", 1, 2)},
                                   "abcdefghijklmno, z");
  EXPECT_EQ(cues.size(), 1u);
  // A word missing from the text is skipped when the next one starts here.
  cues = subtitle::group_sentences(std::vector{w("gone", 0, 1), w("here", 1, 2)}, "here");
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].word, "here");
  EXPECT_FLOAT_EQ(cues[0].start, 1.f);
}

TEST(AsrRun, ocr_wait_steps_and_gives_up_once) {
  using namespace std::chrono;
  const steady_clock::time_point t0{};
  OcrWait w;
  EXPECT_FALSE(ocr_wait_step(w, false, t0)) << "no OCR run: no wait";
  EXPECT_TRUE(ocr_wait_step(w, true, t0));
  EXPECT_TRUE(ocr_wait_step(w, true, t0 + 29'800ms)) << "still within the limit";
  EXPECT_FALSE(ocr_wait_step(w, false, t0 + 29'900ms)) << "the OCR run ended";
  EXPECT_TRUE(ocr_wait_step(w, true, t0 + 40s)) << "a new wait starts its own 30 s";
  EXPECT_TRUE(ocr_wait_step(w, true, t0 + 69'800ms));
  EXPECT_FALSE(ocr_wait_step(w, true, t0 + 70s)) << "the wait ran out";
  EXPECT_TRUE(w.abandoned);
  EXPECT_FALSE(ocr_wait_step(w, true, t0 + 71s)) << "the run no longer defers";
}

TEST(AsrSched, snapshot_from_the_scheduler_reply) {
  struct Case {
    std::optional<std::string> out;
    std::optional<capability::SchedSnapshot> want;
  };
  using S = capability::SchedSnapshot;
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"queue_len":3,"current":{"ability":"asr"},"running":true})", S{true, "asr", 3, {}}},
      {R"({"queue_len":-1,"ability":"top","loading":"m-1"})", S{false, {}, {}, "m-1"}},
      {R"({"queue_len":2.5,"current":{"ability":7},"running":"yes"})", S{}},
      {R"({"current":"asr","loading":null})", S{}},
  };
  for (const auto& c : cases) {
    const auto got = parse_sched(c.out);
    SCOPED_TRACE(c.out.value_or("<failed>"));
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->running, c.want->running);
    EXPECT_EQ(got->ability, c.want->ability);
    EXPECT_EQ(got->queue_len, c.want->queue_len);
    EXPECT_EQ(got->loading, c.want->loading);
  }
}
