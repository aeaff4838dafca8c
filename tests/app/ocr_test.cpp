// The OCR page's rules (an outcome landing in the state, the combined Markdown, the busy line, the
// table whitelist) and its runs against the engine double: several images with a failure, a stop
// during the second of three, a single file that is no image, history sessions.
#include <gtest/gtest.h>

#include <fstream>

#include "app/catalog/ops.h"
#include "app/convo/history.h"
#include "app/core/desktop.h"
#include "app/ocr/ops.h"
#include "app/ocr/rules.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
using app::OcrOps;
using app::OcrPage;
using app::OcrState;
using serve::transcribe::Incomplete;
using serve_ocr::OcrResult;
using serve_ocr::OcrSegment;
using Kind = OcrSegment::Kind;

// A successful answer with one text segment. Text and Markdown are given separately so that a test
// can see which of the two ended up where.
OcrResult page(std::string text, std::string markdown) {
  OcrResult r;
  r.segments = {{Kind::Text, std::move(text)}};
  r.markdown = std::move(markdown);
  return r;
}

}  // namespace

TEST(OcrRules, single_image_outcomes) {
  i18n::EN = true;
  // One state takes all three outcomes in turn, so each check also shows that an outcome replaces
  // what the one before it left.
  OcrState s;
  s.timings = timings::Timings{};
  auto r = page("t", "# t");
  r.incomplete = Incomplete::OutputLimit;
  // The second argument is the number of images in the run. With 1 the answer goes straight into
  // segments and items stays empty. The return value is the page's Markdown, or nullopt for a
  // failure.
  EXPECT_EQ(app::ocr::apply_result(s, 1, "a.png", r), "# t");
  EXPECT_EQ(s.segments, r.segments);
  EXPECT_EQ(s.incomplete, Incomplete::OutputLimit);
  EXPECT_TRUE(s.items.empty());

  EXPECT_EQ(app::ocr::apply_result(s, 1, "a.txt", i18n::Message::tr("cap.ocr.not_image")),
            std::nullopt);
  EXPECT_EQ(
      s.segments,
      (std::vector<OcrSegment>{{Kind::Text, "Please choose an image (png / jpg / webp, etc.)"}}))
      << "the not-image text stands without the warning sign";
  EXPECT_EQ(s.markdown, "");
  // The OutputLimit mark of the first answer must not outlive it, so the failure sets it back to
  // None.
  EXPECT_EQ(s.incomplete, Incomplete::None);

  // Other failures get the warning sign in front, unlike the not-image text above.
  app::ocr::apply_result(s, 1, "a.png", i18n::Message::verbatim("boom"));
  EXPECT_EQ(s.segments, (std::vector<OcrSegment>{{Kind::Text, "⚠ boom"}}));
}

TEST(OcrRules, several_images_combine_markdown_and_keep_every_item) {
  OcrState s;
  // A count above 1 selects the list form. It is no limit on the entries: four outcomes are
  // applied here with a count of 3 and all four are kept.
  EXPECT_EQ(app::ocr::apply_result(s, 3, "one.png", page("1", "first")), "first");
  EXPECT_EQ(app::ocr::apply_result(s, 3, "two.png", i18n::Message::verbatim("bad")), std::nullopt);
  // Blank Markdown is returned as it came and the item is kept, but the combined text gives it no
  // heading.
  EXPECT_EQ(app::ocr::apply_result(s, 3, "blank.png", page("", "  \n")), "  \n");
  EXPECT_EQ(app::ocr::apply_result(s, 3, "three.png", page("3", "third")), "third");
  // Each page with text gets a "## name" heading, with blank lines between the parts. The failed
  // two.png and the blank page are left out.
  EXPECT_EQ(s.markdown, "## one.png\n\nfirst\n\n## three.png\n\nthird");
  ASSERT_EQ(s.items.size(), 4u);
  EXPECT_EQ(s.items[1].name, "two.png");
  EXPECT_TRUE(std::holds_alternative<i18n::Message>(s.items[1].result));
  EXPECT_EQ(std::get<OcrPage>(s.items[3].result).markdown, "third");
  EXPECT_TRUE(s.segments.empty());
  EXPECT_FALSE(s.timings);
}

TEST(OcrRules, busy_line) {
  // The same instant is used for the start time and for the call, so the elapsed time is exact and
  // does not depend on how fast the test runs.
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    bool en;
    std::optional<std::pair<uint64_t, uint64_t>> progress;
    std::optional<std::chrono::milliseconds> ago;
    std::string want;
  };
  // Seconds are cut, not rounded, and are not turned into minutes: 4200 ms gives 4s and 61000 ms
  // gives 61s. Below one second, as with 400 ms, and without a start time, the part is left out.
  // The counter shows up when progress is set.
  const std::vector<Case> cases = {
      {false, std::pair<uint64_t, uint64_t>{1, 3}, std::chrono::milliseconds(4200),
       "识别中…（首次加载模型可能较慢） · 第 1 / 共 3 张 · 4s"},
      {true, std::nullopt, std::chrono::milliseconds(400),
       "Recognizing… (first model load can be slow)"},
      {true, std::pair<uint64_t, uint64_t>{2, 2}, std::nullopt,
       "Recognizing… (first model load can be slow) · 2 of 2"},
      {true, std::nullopt, std::chrono::milliseconds(61000),
       "Recognizing… (first model load can be slow) · 61s"},
  };
  for (const auto& c : cases) {
    i18n::EN = c.en;
    OcrState s;
    s.progress = c.progress;
    if (c.ago) s.started = now - *c.ago;
    EXPECT_EQ(app::ocr::busy_line(s, now), c.want);
  }
  i18n::EN = true;
}

TEST(OcrRules, table_whitelist) {
  struct Case {
    const char* markup;
    bool simple;
  };
  // The accepted rows use lower-case table, tr and td, with no attributes except colspan and
  // rowspan holding quoted digits. Blanks around the table and nested tables pass. Other tags or
  // attributes, a bare < in the text, an unclosed end tag and text after the table are refused.
  const Case cases[] = {
      {"<table><tr><td>a</td><td colspan=\"2\">b</td></tr></table>", true},
      {"  \n<table><tr><td rowspan=\"12\" colspan=\"3\">x</td></tr></table>\n", true},
      {"<table></table>", true},
      {"<table><tr><td  >a</td></tr></table>", true},
      {"<table><tr><th>h</th></tr></table>", false},
      {"<table><thead><tr><td>a</td></tr></thead></table>", false},
      {"<table><tr><td class=\"x\">a</td></tr></table>", false},
      {"<table><tr><td colspan=2>a</td></tr></table>", false},
      {"<table><tr><td colspan=\"\">a</td></tr></table>", false},
      {"<table><tr><td colspan=\"2\" onclick=\"x\">a</td></tr></table>", false},
      {"<table border=\"1\"><tr><td>a</td></tr></table>", false},
      {"<table><tr><td><script>alert(1)</script></td></tr></table>", false},
      {"<table><tr><td><a href=\"http://x\">l</a></td></tr></table>", false},
      {"<table><tr><td><table><tr><td>n</td></tr></table></td></tr></table>", true},
      {"<table><tr><td>a<br></td></tr></table>", false},
      {"<table><tr><td>a < b</td></tr></table>", false},
      {"<table><tr><td>1 <</td></tr></table", false},
      {"<table><tr><td><></td></tr></table>", false},
      {"<table><tr><td><b>x</b></td></tr></table>", false},
      {"<table><tr><td>a</td></tr></table>trailing", false},
      {"<TABLE><tr><td>a</td></tr></TABLE>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::ocr::is_simple_table(c.markup), c.simple) << c.markup;
}

namespace {

struct OcrRun : ::testing::Test {
  std::unique_ptr<app::Desktop> d = std::make_unique<app::Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  // Has to follow d, which owns the object this refers to.
  OcrOps& ops = d->get<OcrOps>();

  void SetUp() override {
    i18n::EN = true;
    data::CatalogModel m;
    m.id = "ocr-x";
    m.category = "ocr";
    // An installed OCR model is entered by hand, so the runs have a model to use.
    auto& catalog = app_test::edit(d->get<app::CatalogOps>());
    catalog.installed_ids = {m.id};
    catalog.models = {m};
  }
  void TearDown() override {
    // Settling comes first, so work still under way ends before the variables it runs under are
    // taken away.
    app_test::settle();
    for (const char* v : {"ORVALIS_DOUBLE_OCR_SCRIPT", "ORVALIS_DOUBLE_OCR_DELAY_MS"})
      serve::engine::set_env_var(v, std::nullopt);
  }
  void restart_server(std::vector<std::pair<const char*, std::string>> env) {
    serve::status::stop();
    // Both variables are cleared before the new ones are set, so env is the whole setup: a call
    // with an empty list starts the server with neither script nor delay.
    for (const char* v : {"ORVALIS_DOUBLE_OCR_SCRIPT", "ORVALIS_DOUBLE_OCR_DELAY_MS"})
      serve::engine::set_env_var(v, std::nullopt);
    for (const auto& [k, v] : env) serve::engine::set_env_var(k, v);
    serve::try_start_serve();
    ASSERT_TRUE(app_test::wait_until(
        [] { return serve::status::health_within(std::chrono::milliseconds(200)); }));
  }
  std::filesystem::path file(const std::string& name) {
    const auto p = app_test::home() / name;
    // The content is no real image. Files differ in little but their names, so the extension is
    // what makes notes.txt a non-image and one.png an image.
    std::ofstream(p, std::ios::binary) << "bytes of " << name;
    return p;
  }
  // Sessions stay in the history from one test to the next, so the tests compare with a count
  // taken beforehand and do not expect a fixed number.
  size_t ocr_sessions() { return history::list({"ocr"}, 500).sessions.size(); }
};

}  // namespace

TEST_F(OcrRun, several_images_one_failing_become_blocks_and_history) {
  // A script line holds the file name, a tab, the status and the body. a.png has no line and gets
  // the double's plain answer, "text of a.png".
  const auto script = app_test::home() / "ocr-script.txt";
  std::ofstream(script)
      << "b.png\t500 "
      << R"({"error":{"code":"internal","message":"no page"}})"
      << "\nc.png\t200 "
      << R"({"segments":[{"type":"text","content":"C"},{"type":"table","html":"<table><tr><td>1</td></tr></table>"}],"markdown":"C md"})"
      << "\n";
  restart_server({{"ORVALIS_DOUBLE_OCR_SCRIPT", script.string()}});
  const size_t before = ocr_sessions();
  ops.ocr_paths({file("a.png"), file("b.png"), file("c.png")});
  EXPECT_TRUE(ops.state().busy);
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().busy; }));
  const auto& s = ops.state();
  ASSERT_EQ(s.items.size(), 3u);
  EXPECT_EQ(s.items[0].name, "a.png");
  ASSERT_TRUE(std::holds_alternative<i18n::Message>(s.items[1].result));
  // A search, not an equality: the engine's own words have to appear in the message, whatever else
  // it says.
  EXPECT_NE(std::get<i18n::Message>(s.items[1].result).to_text().find("no page"),
            std::string::npos);
  EXPECT_EQ(std::get<OcrPage>(s.items[2].result).segments.size(), 2u);
  // The failed b.png is missing from the combined text, though it keeps its place in items.
  EXPECT_EQ(s.markdown, "## a.png\n\ntext of a.png\n\n## c.png\n\nC md");
  EXPECT_EQ(s.chosen, i18n::Message::trf("cap.ocr.chosen_many", {{"n", "3"}}));
  EXPECT_FALSE(s.progress);
  // Two sessions for three images, since the failed one leaves none. They may be written after
  // busy ends, hence the wait.
  EXPECT_TRUE(app_test::wait_until([&] { return ocr_sessions() == before + 2; }));
}

TEST_F(OcrRun, stop_during_the_second_of_three_drops_the_rest) {
  // The delay holds each answer back for 700 ms, which leaves time to stop between the sending of
  // the second image and its answer.
  restart_server({{"ORVALIS_DOUBLE_OCR_DELAY_MS", "700"}});
  app_test::clear_double_log();
  ops.ocr_paths({file("p1.png"), file("p2.png"), file("p3.png")});
  // The second image is on its way once the progress says so.
  ASSERT_TRUE(app_test::wait_until([&] {
    return ops.state().progress == std::pair<uint64_t, uint64_t>{2, 3};
  }));
  // Just the first image has been answered at this point, and the same count after the stop proves
  // that the second answer was dropped.
  EXPECT_EQ(ops.state().items.size(), 1u);
  ops.stop();
  EXPECT_FALSE(ops.state().busy);
  EXPECT_FALSE(ops.state().started);
  // The second answer lands (its request on the double's log, its task done) and a third
  // request, were one sent, would have followed from it.
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_EQ(ops.state().items.size(), 1u) << "the stopped run's late answer is dropped";
  size_t posts = 0;
  std::ifstream log(app_test::double_log());
  // The path is matched with its quotes, so a longer path that merely begins the same way is not
  // counted.
  for (std::string line; std::getline(log, line);)
    if (line.find("\"/v1/ocr\"") != std::string::npos) ++posts;
  EXPECT_EQ(posts, 2u) << "no third image is sent after the stop";
}

TEST_F(OcrRun, a_single_non_image_file_and_busy_clicks) {
  restart_server({});
  // The count is taken before notes.txt and checked after one.png: a rise of 1 shows that the
  // refused file left no session.
  const size_t before = ocr_sessions();
  ops.ocr_paths({file("notes.txt")});
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().busy; }));
  EXPECT_EQ(
      ops.state().segments,
      (std::vector<OcrSegment>{{Kind::Text, "Please choose an image (png / jpg / webp, etc.)"}}));
  EXPECT_EQ(ops.state().markdown, "");
  // A single file is shown by its name, where several give the counted text of
  // cap.ocr.chosen_many.
  EXPECT_EQ(ops.state().chosen, i18n::Message::verbatim("notes.txt"));

  ops.ocr_paths({file("one.png")});
  // Read while the first run is busy. A second run would change it, so an equal value shows that
  // the click was ignored.
  const uint64_t gen = ops.state().gen;
  ops.ocr_paths({file("two.png")});  // busy: ignored
  EXPECT_EQ(ops.state().gen, gen);
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().busy; }));
  EXPECT_EQ(ops.state().markdown, "text of one.png");
  // A run of one image fills segments and leaves items empty, as the rules test above expects for
  // a count of 1.
  EXPECT_TRUE(ops.state().items.empty());
  EXPECT_FALSE(ops.state().progress) << "one file has no progress part";
  EXPECT_TRUE(ops.state().timings);
  EXPECT_TRUE(app_test::wait_until([&] { return ocr_sessions() == before + 1; }));

  ops.ocr_paths({});  // an empty choice keeps what is shown
  EXPECT_FALSE(ops.state().busy);
  EXPECT_EQ(ops.state().markdown, "text of one.png");
}
