// The image page's pure decisions and the generation job record: size text, picked files, dropped
// files, PNG headers, argument lists, the lit chip, the end of a job from its view, and the
// counter rule of begin / fail / stop / clear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/gen/job.h"
#include "app/gen/runner.h"
#include "app/image/rules.h"
#include "serve/notice.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop::app;
namespace fs = std::filesystem;
using image::PathCheck;

// Spaces around the numbers and a leading plus are accepted, but the separator must be a small x
// with exactly two numbers. Each number must fit 32 bits: 4294967295 is the largest that does, and
// one more gives nothing instead of wrapping round to 0. Zero is read as a number; refusing it is
// not this function's task.
TEST(ImageRules, parse_dims_reads_w_x_h) {
  const std::pair<const char*, std::optional<Dims>> cases[] = {
      {"1024x1024", Dims{1024, 1024}},
      {" 1344 x 768 ", Dims{1344, 768}},
      {"+512x512", Dims{512, 512}},
      {"0x0", Dims{0, 0}},
      {"4294967295x1", Dims{4294967295u, 1}},
      {"4294967296x1", std::nullopt},
      {"1024X1024", std::nullopt},
      {"1024x", std::nullopt},
      {"x768", std::nullopt},
      {"12x34x56", std::nullopt},
      {"-1x5", std::nullopt},
      {"1e3x5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(image::parse_dims(text), want) << text;
}

// The extension is judged first, in either case, and only the last one counts, so "a.png.txt" is a
// bad format. A path that is not UTF-8 is reported as such only when its extension is fine:
// "/p/a.\xffpng" has both troubles and gets BadFormat.
TEST(ImageRules, check_image_path_by_extension_then_utf8) {
  const std::pair<fs::path, PathCheck> cases[] = {
      {"/p/photo.JPG", PathCheck::Usable},    {"/p/a.png", PathCheck::Usable},
      {"/p/a.jpeg", PathCheck::Usable},       {"/p/a.WebP", PathCheck::Usable},
      {"/p/a.gif", PathCheck::BadFormat},     {"/p/noext", PathCheck::BadFormat},
      {"/p/a.png.txt", PathCheck::BadFormat}, {"/p/\xff\xfe/a.png", PathCheck::BadPath},
      {"/p/a.\xffpng", PathCheck::BadFormat},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(image::check_image_path(path), want) << path;
}

TEST(ImageRules, lit_chip_size_args_and_run_dims) {
  struct Case {
    // The index of the size chip the user pressed, empty while none was pressed.
    std::optional<uint8_t> picked;
    std::optional<Dims> custom;
    std::optional<uint8_t> lit;
    // Filled only by a pressed chip: a custom size shows in the lit chip and the run's dimensions,
    // but adds no --size argument.
    std::vector<std::string> args;
    Dims dims;
  };
  // A pressed chip beats the custom size, which beats the default of 1024x1024. With no press, the
  // chip that equals the custom size is lit: 1344x768 lights chip 1, while 512x512 matches none
  // and lights nothing. With neither, chip 0 is lit.
  const Case cases[] = {
      {std::nullopt, Dims{1344, 768}, 1, {}, {1344, 768}},
      {std::nullopt, Dims{512, 512}, std::nullopt, {}, {512, 512}},
      {std::nullopt, std::nullopt, 0, {}, {1024, 1024}},
      {2, Dims{1344, 768}, 2, {"--size", "768x1344"}, {768, 1344}},
      {0, std::nullopt, 0, {"--size", "1024x1024"}, {1024, 1024}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image::lit(c.picked, c.custom), c.lit);
    EXPECT_EQ(image::size_args(c.picked), c.args);
    EXPECT_EQ(image::run_dims(c.picked, c.custom), c.dims);
  }
}

TEST(ImageRules, reference_support_and_args) {
  // Each model gets the same id, so a list of two stands for a catalog with two entries for one
  // model.
  auto model = [](std::optional<bool> takes) {
    ::data::CatalogModel m;
    m.id = "pix";
    m.accepts_reference = takes;
    return m;
  };
  using S = image::ReferenceSupport;
  const std::vector<::data::CatalogModel> yes{model(true)}, no{model(false)},
      absent{model(std::nullopt)}, disagree{model(true), model(false)};
  EXPECT_EQ(image::reference_support(yes, "pix"), S::Supported);
  EXPECT_EQ(image::reference_support(no, "pix"), S::Unsupported);
  EXPECT_EQ(image::reference_support(absent, "pix"), S::Undeclared);
  // Two entries that contradict each other count as no statement, the same as an entry that says
  // nothing or an id that is not in the list.
  EXPECT_EQ(image::reference_support(disagree, "pix"), S::Undeclared);
  EXPECT_EQ(image::reference_support(yes, "other"), S::Undeclared);
  EXPECT_EQ(image::reference_support(yes, ""), S::Undeclared);

  const fs::path cat = "/home/user/cat.png";
  EXPECT_EQ(image::reference_args(S::Supported, cat),
            (std::vector<std::string>{"--image", "/home/user/cat.png"}));
  // Only declared support lets the picture through; an undeclared model gets no --image, just as
  // an unsupported one.
  EXPECT_TRUE(image::reference_args(S::Unsupported, cat).empty());
  EXPECT_TRUE(image::reference_args(S::Undeclared, cat).empty());
  EXPECT_TRUE(image::reference_args(S::Supported, std::nullopt).empty());
  // A path that is not valid UTF-8 adds no argument, even for a model that supports references.
  EXPECT_TRUE(image::reference_args(S::Supported, fs::path("/p/\xff.png")).empty());
}

TEST(SvgRules, svg_mode_needs_every_entry_to_say_to_svg) {
  auto model = [](std::optional<std::string> mode) {
    ::data::CatalogModel m;
    m.id = "vec";
    m.image_mode = mode;
    return m;
  };
  using image::svg_mode_for;
  EXPECT_TRUE(svg_mode_for(std::vector{model("to-svg")}, "vec"));
  // One entry without a mode is enough to say no, even next to one that says to-svg.
  EXPECT_FALSE(svg_mode_for(std::vector{model("to-svg"), model(std::nullopt)}, "vec"));
  EXPECT_FALSE(svg_mode_for(std::vector{model("text_to_image")}, "vec"));
  // No entry has this id. A plain "every entry" test would be true for an empty set, so the rule
  // must also ask for at least one match.
  EXPECT_FALSE(svg_mode_for(std::vector{model("to-svg")}, "other"));
}

// With --from= and the path in one argument, a path that has spaces or begins with a dash cannot
// be taken for something else.
TEST(SvgRules, svg_args_are_three_with_from_glued) {
  EXPECT_EQ(image::svg_args("vec-1", "/home/u/my pic.png"),
            (std::vector<std::string>{"--model", "vec-1", "--from=/home/u/my pic.png"}));
}

struct Files : ::testing::Test {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  fs::path dir = fs::temp_directory_path() / ("gen-rules-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path file(const std::string& name, const std::string& bytes = "x") {
    const fs::path p = dir / name;
    // Binary mode keeps the bytes as given, and the temporary stream closes here, so the file is
    // complete when the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

TEST_F(Files, first_acceptable_takes_the_first_usable_picture) {
  const fs::path text = file("notes.txt"), png = file("pic.PNG"), gif = file("anim.gif"),
                 bad = file("bad\xff.png"), other = file("other.png");
  // The extension alone would pass, so this entry shows that only regular files are taken.
  fs::create_directories(dir / "folder.png");
  using R = std::variant<fs::path, std::string>;
  struct Case {
    const char* name;
    std::vector<fs::path> dropped;
    R want;
  };
  // The first usable picture wins wherever it stands. When there is none, the first dropped path
  // alone chooses the message: {bad, gif} reports the bad path, {gif, bad} the bad format. An
  // empty drop and a missing file report the bad format too.
  const Case cases[] = {
      {"text and png: the png", {text, png}, R{png}},
      {"two pictures: the first", {png, other}, R{png}},
      {"two pictures the other way: the first", {other, gif, png}, R{other}},
      {"gif alone", {gif}, R{std::string("cap.svg.bad_format")}},
      {"nothing", {}, R{std::string("cap.svg.bad_format")}},
      {"a folder named .png", {dir / "folder.png"}, R{std::string("cap.svg.bad_format")}},
      {"first unreadable path decides", {bad, gif}, R{std::string("cap.image.reference.bad_path")}},
      {"a later unreadable path does not", {gif, bad}, R{std::string("cap.svg.bad_format")}},
      {"missing file", {dir / "gone.png"}, R{std::string("cap.svg.bad_format")}},
  };
  for (const auto& c : cases) EXPECT_EQ(image::first_acceptable(c.dropped), c.want) << c.name;
}

TEST_F(Files, png_dims_reads_the_header) {
  // Builds the first 24 bytes of a PNG: 8 of signature, 4 of chunk length, 4 of chunk type, then
  // width and height with 4 each.
  auto header = [](uint32_t w, uint32_t h, const char* type = "IHDR") {
    // The length 12 is given because the text contains zero bytes, at the first of which a plain C
    // string would end.
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12);
    b += type;
    // PNG numbers have their highest byte first: 800 is 0x320 and becomes 00 00 03 20.
    for (uint32_t v : {w, h})
      for (int s = 24; s >= 0; s -= 8) b.push_back(char((v >> s) & 0xFF));
    return b;
  };
  EXPECT_EQ(image::png_dims(file("a.png", header(800, 600))), (Dims{800, 600}));
  // A zero side counts as no size, so callers never get a dimension they cannot divide by.
  EXPECT_EQ(image::png_dims(file("b.png", header(0, 600))), std::nullopt);
  EXPECT_EQ(image::png_dims(file("c.png", header(8, 6, "IDAT"))), std::nullopt);
  // 23 bytes, one short of the end of the height, so the header must be there in full.
  EXPECT_EQ(image::png_dims(file("d.png", header(8, 6).substr(0, 23))), std::nullopt);
  EXPECT_EQ(image::png_dims(file("e.jpg", "\xff\xd8\xff" + std::string(30, 'x'))), std::nullopt);
  EXPECT_EQ(image::png_dims(dir / "missing.png"), std::nullopt);
  fs::create_directories(dir / "folder.png");
  EXPECT_EQ(image::png_dims(dir / "folder.png"), std::nullopt);
  // A result replaced by a FIFO that nothing writes to has no size, at once: the size is read on
  // the window's thread, which must not wait for a writer.
  const fs::path fifo = dir / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read on another thread, so a read that blocks shows up as a failure after ten seconds and does
  // not hang the test.
  auto read = std::async(std::launch::async, [&] { return image::png_dims(fifo); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "reading a FIFO's size waits for a writer";
    // Let the read end, so the test does too.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    // Opening the other end for writing releases a reader that waits in open, and closing it gives
    // that reader the end of the file.
    if (w >= 0) ::close(w);
  }
  EXPECT_EQ(read.get(), std::nullopt);
}

TEST(GenJobModel, outcome_of_by_first_match) {
  // The last check compares the English text of the fallback message.
  i18n::EN = true;
  ImageView done_and_error;
  done_and_error.done = Done{"p", "", {"p"}, std::nullopt, std::nullopt, 1};
  // Copied before the error is added to done_and_error, so with_error ends up with an error and no
  // result.
  ImageView with_error = done_and_error;
  with_error.done.reset();
  with_error.error = "boom";
  done_and_error.error = "boom";  // not reachable from a file, but the rule is about exit
  ImageView blocked;
  blocked.blocked_stage = "output";
  blocked.blocked_action = "change_seed";
  ImageView cooling;
  cooling.cooldown = 90;
  using R = std::variant<Done, Outcome>;
  // The flag says whether the process exited well. It matters for a finished picture, which counts
  // only after a good exit; the blocked, cooldown and error cases are read from the view.
  const std::tuple<const char*, ImageView, bool, R> cases[] = {
      {"done, exited well", done_and_error, true, R{*done_and_error.done}},
      {"done, exit failed: the error", done_and_error, false,
       R{Outcome{outcome::Failed{i18n::Message::verbatim("boom")}}}},
      {"blocked", blocked, true,
       R{Outcome{outcome::Blocked{"output", "change_seed", std::nullopt}}}},
      {"cooldown", cooling, false, R{Outcome{outcome::Cooldown{90}}}},
      {"error", with_error, true, R{Outcome{outcome::Failed{i18n::Message::verbatim("boom")}}}},
      {"nothing: the fallback", ImageView{}, true,
       R{Outcome{outcome::Failed{i18n::Message::tr("cap.image.err_unknown")}}}},
  };
  for (const auto& [name, view, ok, want] : cases)
    EXPECT_EQ(gen_job::outcome_of(view, ok), want) << name;
  const auto fallback = gen_job::outcome_of(ImageView{}, true);
  EXPECT_EQ(std::get<outcome::Failed>(std::get<Outcome>(fallback)).message.to_text(),
            "The image generator stopped unexpectedly. Please try again.");
}

TEST(GenJobModel, counter_rule_of_begin_fail_stop_clear) {
  GenJob job;
  const auto slot = job.child;
  // Stopping raises the counter even when nothing runs, so views that carry an older number no
  // longer match. It hands back nothing here, as there is nothing to tidy up.
  const GenLeftovers idle = job.stop();
  EXPECT_EQ(job.counter, 1u);
  EXPECT_TRUE(idle.empty());

  const uint64_t first = job.begin();
  // A second begin without a stop between them still takes a new number, which separates the two
  // jobs.
  const uint64_t second = job.begin();
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(job.running);
  EXPECT_TRUE(job.started);

  job.view.stage = "draw";
  job.round_path = "/tmp/orvalis-image-1.log";
  // Failing ends the run but leaves the counter and the view alone, unlike stop and clear.
  job.fail(i18n::Message::verbatim("no"));
  EXPECT_FALSE(job.running);
  EXPECT_FALSE(job.started);
  EXPECT_EQ(job.counter, second);  // a later view of this job still applies
  EXPECT_TRUE(job.view.stage);

  job.remote_id = "job-7";
  // The log path and the remote id move out of the record to the caller, who now has to deal with
  // them. No process was put into the slot, so child is empty.
  GenLeftovers left = job.clear();
  EXPECT_EQ(left.round_path, fs::path("/tmp/orvalis-image-1.log"));
  EXPECT_EQ(left.remote_id, "job-7");
  EXPECT_FALSE(left.child);
  EXPECT_EQ(job.view, ImageView{});
  EXPECT_FALSE(job.outcome);
  EXPECT_EQ(job.child, slot);  // the same slot for the record's life
  // The leftovers were handed over by clear, so a later stop must not return them a second time.
  EXPECT_TRUE(job.stop().empty());
}

TEST(GenJobModel, notice_step_prompts_once_and_reports_stale_consent) {
  // Agreements are kept for the whole process, so they are reset before the test and again after
  // it, to keep them from other tests.
  notice::reset_for_tests();
  notice::NoticeText n;
  n.version = "1";
  n.title = "Terms";
  ImageView view;
  view.error = "terms must be accepted";
  using R = std::variant<Outcome, notice::NoticeText>;
  // Not agreed and not yet prompted: the result is the notice itself, to be shown to the user.
  EXPECT_EQ(gen_job::notice_step(n, false, view), R{n});
  // With the flag set the user has been prompted already, so the run's own error is reported and
  // the notice does not come up again.
  EXPECT_EQ(gen_job::notice_step(n, true, view),
            R{Outcome{outcome::Failed{i18n::Message::verbatim("terms must be accepted")}}});
  notice::agree(n);
  // The flag is false again, so the recorded agreement alone makes the difference: the engine
  // still asks for terms the user has agreed to, and prompting again would go round in a circle.
  EXPECT_EQ(gen_job::notice_step(n, false, view),
            R{Outcome{outcome::Failed{i18n::Message::tr("models.notice.still_required_run")}}});
  notice::reset_for_tests();
}

}  // namespace
