// The generation events file condensed into a view: each event type, plain lines, a half-written
// last line, numbers that are not integers, bytes that are not UTF-8, and the file reader's
// chunked path agreeing with the text reader.
#include "serve/image_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using image_events::Done;
using image_events::ImageView;
using image_events::PartProgress;
using image_events::StepProgress;

// Starts from an empty view and sets just the expected members. The whole view is compared, so a
// member that should have stayed empty also fails the case.
ImageView with(auto&& set) {
  ImageView v;
  set(v);
  return v;
}

// The shape of a done event whose paths are missing or empty: its path then stands as the sole
// entry of the list.
Done done_at(std::string path) {
  Done d;
  d.path = path;
  d.paths = {path};
  return d;
}

// Repeats a piece of several bytes, which std::string's fill constructor can't do. In the runaway
// line below, "a" and 2047 two-byte characters make 1 + 4094 = 4095 bytes; one more character
// would end at byte 4097, past the 4096 bytes kept of a line of single-byte letters, so the cut
// falls before it.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// For example, nested(2) is "[[]]". The brackets balance, so the text is valid JSON and depth is
// the sole difficulty.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One input with the view that both readers, of text and of files, must give for it.
struct Case {
  const char* name;
  std::string text;
  ImageView want;
};

// Ending events replace one another: of a done and an error the later one stays, an error without
// a message still clears a done, and a cooldown with an unreadable wait still clears an error. A
// done without a path is ignored and leaves an earlier error in place. Plain lines rank lower: the
// last one serves as the error text, but does not appear beside a done.
TEST(ImageEvents, condenses_each_event_type) {
  const Case cases[] = {
      {"empty file", "", {}},
      {"only plain lines: the last one, trimmed", "first\n  Error: out of memory  \n\n",
       with([](ImageView& v) { v.error = "Error: out of memory"; })},
      {"step then tick",
       "{\"type\":\"step\",\"step\":3,\"steps\":20,\"eta_s\":12.5}\n"
       "{\"type\":\"tick\",\"step\":4,\"steps\":20}\n",
       with([](ImageView& v) {
         // The tick is kept beside the step and does not replace it. Its missing eta_s stays empty
         // and does not become 0 or take the step's 12.5.
         v.step = StepProgress{3, 20, 12.5};
         v.tick = StepProgress{4, 20, std::nullopt};
       })},
      {"a step removes the tick",
       "{\"type\":\"tick\",\"step\":4,\"steps\":20}\n{\"type\":\"step\",\"step\":5,\"steps\":20}",
       with([](ImageView& v) {
         v.step = StepProgress{5, 20, std::nullopt};
       })},
      {"2.0 and -1 are not step integers",
       "{\"type\":\"step\",\"step\":2.0,\"steps\":20}\n{\"type\":\"step\",\"step\":-1,\"steps\":"
       "20}",
       {}},
      {"bad parts ignored, a stage removes a good one",
       "{\"type\":\"part\",\"stage\":\"vae_encode\",\"done\":1,\"total\":2}\n"
       "{\"type\":\"part\",\"stage\":\"x\",\"done\":3,\"total\":2}\n"
       "{\"type\":\"part\",\"stage\":\"x\",\"done\":0,\"total\":0}\n"
       "{\"type\":\"part\",\"stage\":\"x\",\"done\":4294967296,\"total\":4294967296}\n",
       with([](ImageView& v) {
         // The later parts fail one by one: 3 of 2 is past its total, a total of 0 is no total,
         // and 4294967296 is one more than 32 bits hold. A refused part leaves the earlier value
         // and does not clear it.
         v.part = PartProgress{"vae_encode", 1, 2};
       })},
      {"stage drops part",
       "{\"type\":\"part\",\"stage\":\"vae_encode\",\"done\":1,\"total\":2}\n"
       "{\"type\":\"stage\",\"stage\":\"write\"}",
       with([](ImageView& v) { v.stage = "write"; })},
      {"slow stays", "{\"type\":\"slow\"}\n{\"type\":\"stage\",\"stage\":\"draw\"}",
       with([](ImageView& v) {
         // The stage event that follows resets neither this flag nor anything else in the view.
         v.slow = true;
         v.stage = "draw";
       })},
      {"done with all members",
       "{\"type\":\"done\",\"path\":\"/o/a.svg\",\"paths\":[\"/o/a.svg\",7,\"/o/a.png\"],"
       "\"label\":\"L\",\"seconds\":12,\"attribution\":\"  by x \",\"png\":\"/o/a.png\"}",
       with([](ImageView& v) {
         Done d = done_at("/o/a.svg");
         // The given list replaces the one built from the path, and the number 7 in it is skipped.
         d.paths = {"/o/a.svg", "/o/a.png"};
         d.label = "L";
         // A whole number is accepted for seconds just like a fraction.
         d.seconds = 12;
         d.attribution = "by x";
         d.png = "/o/a.png";
         v.done = d;
       })},
      {"done: empty paths, blank attribution, empty png",
       "{\"type\":\"done\",\"path\":\"/o/b.png\",\"paths\":[],\"attribution\":\"   \","
       "\"png\":\"\"}",
       with([](ImageView& v) { v.done = done_at("/o/b.png"); })},
      {"done without path does not clear an error",
       "{\"type\":\"error\",\"message\":\"boom\"}\n{\"type\":\"done\"}",
       with([](ImageView& v) { v.error = "boom"; })},
      {"error then done",
       "{\"type\":\"error\",\"message\":\"boom\"}\n{\"type\":\"done\",\"path\":\"p\"}",
       with([](ImageView& v) { v.done = done_at("p"); })},
      {"done then error",
       "{\"type\":\"done\",\"path\":\"p\"}\n{\"type\":\"error\",\"message\":\"boom\"}",
       with([](ImageView& v) { v.error = "boom"; })},
      {"error without message clears done",
       "{\"type\":\"done\",\"path\":\"p\"}\n{\"type\":\"error\"}",
       {}},
      {"blocked", "{\"type\":\"blocked\",\"stage\":\"reference\",\"reason\":\"face\"}",
       with([](ImageView& v) {
         // No action was sent, so that member stays empty.
         v.blocked_stage = "reference";
         v.blocked_reason = "face";
       })},
      {"blocked without stage: the plain line becomes the error",
       "died\n{\"type\":\"blocked\",\"action\":\"change_seed\"}", with([](ImageView& v) {
         // An action alone is kept, but it doesn't keep the earlier plain line from becoming the
         // error.
         v.blocked_action = "change_seed";
         v.error = "died";
       })},
      {"cooldown", "{\"type\":\"cooldown\",\"retry_after_s\":90}",
       with([](ImageView& v) { v.cooldown = 90; })},
      {"cooldown as text clears and sets nothing",
       "{\"type\":\"error\",\"message\":\"x\"}\n{\"type\":\"cooldown\",\"retry_after_s\":\"90\"}",
       {}},
      {"valid JSON that is no event is plain; a non-string type is ignored",
       "[1,2]\n\"text\"\n{\"type\":5}", with([](ImageView& v) { v.error = "\"text\""; })},
      {"a half-written last line is a plain line",
       "{\"type\":\"step\",\"step\":1,\"steps\":4}\n{\"type\":\"done\",\"pa",
       with([](ImageView& v) {
         // The complete line before the cut one keeps its effect.
         v.step = StepProgress{1, 4, std::nullopt};
         // Cut off in the middle, the line is no longer JSON, so its half-written "done" must not
         // count as a result; its raw text is shown as the failure.
         v.error = "{\"type\":\"done\",\"pa";
       })},
      {"CR LF line ends", "{\"type\":\"stage\",\"stage\":\"check\"}\r\nlast\r\n",
       with([](ImageView& v) {
         v.stage = "check";
         // The CR goes with the line end; left in place, it would be part of the error text.
         v.error = "last";
       })},
      {"progress after a terminal event still counts",
       "{\"type\":\"done\",\"path\":\"p\"}\n{\"type\":\"stage\",\"stage\":\"write\"}",
       with([](ImageView& v) {
         // The later stage event changes the stage and leaves the result alone.
         v.done = done_at("p");
         v.stage = "write";
       })},
      // One bad byte in the tool's standard error must not lose the result.
      {"invalid UTF-8 in a plain line keeps the done",
       "warn \xff\xfe bytes\n{\"type\":\"done\",\"path\":\"p\"}",
       with([](ImageView& v) { v.done = done_at("p"); })},
      {"invalid UTF-8 in the last plain line is replaced", "bad \xff end",
       with([](ImageView& v) { v.error = "bad \xEF\xBF\xBD end"; })},
      {"members in any order, each counted by its first occurrence",
       "{\"steps\":20,\"eta_s\":1.5,\"step\":2,\"type\":\"step\",\"step\":9,\"type\":\"x\"}\n"
       "{\"type\":\"part\",\"total\":4,\"stage\":\"a\",\"done\":1,\"stage\":\"b\"}",
       with([](ImageView& v) {
         // The second "step" of 9 and the second "type" of "x" are ignored. The type stands after
         // the numbers, so a reader has to hold on to the members until it knows the event.
         v.step = StepProgress{2, 20, 1.5};
         // The same rule picks the first stage, "a", over "b".
         v.part = PartProgress{"a", 1, 4};
       })},
      {"an event with a byte that is not UTF-8 is a plain line",
       "{\"type\":\"stage\",\"stage\":\"a\xff\"}",
       with([](ImageView& v) { v.error = "{\"type\":\"stage\",\"stage\":\"a\xEF\xBF\xBD\"}"; })},
      // Lines the reader cannot take whole: an event too long to read is no failure text, a
      // runaway plain line gives a short one, cut between characters.
      {"an event longer than the reader takes is skipped",
       R"({"type":"step","step":1,"steps":2,"pad":")" + std::string(3 << 20, 'x') + "\"}\n",
       ImageView{}},
      {"a runaway plain line gives a bounded failure text",
       "a" + repeat("\xc3\xa9", 3 << 19) + "\n",
       with([](ImageView& v) { v.error = "a" + repeat("\xc3\xa9", 2047); })},
      {"a long plain line after an event too long to read",
       std::string(2 << 20, 'e') + "\n" + R"({"type":"step","pad":")" + std::string(2 << 20, 'x'),
       with([](ImageView& v) { v.error = std::string(4096, 'e'); })},
      // Integers past 64 bits fail every integer test and still count as numbers: the event is
      // ignored or read, never a plain line.
      {"a step past 64 bits is ignored",
       "{\"type\":\"step\",\"step\":3,\"steps\":20}\n"
       "{\"type\":\"step\",\"step\":18446744073709551616,\"steps\":20}\n"
       "{\"type\":\"part\",\"stage\":\"s\",\"done\":-9223372036854775809,\"total\":4}\n"
       "{\"type\":\"tick\",\"step\":1,\"steps\":" +
           std::string(400, '9') + "}",
       with([](ImageView& v) {
         // The later events hold 2^64, one less than the smallest signed 64-bit integer, and a
         // number of 400 digits. They change nothing: the step of 3 stays, no part or tick
         // appears, and the error stays empty, which shows that the lines were not taken as plain
         // text.
         v.step = StepProgress{3, 20, std::nullopt};
       })},
      {"the largest integers still read as integers",
       "{\"type\":\"step\",\"step\":18446744073709551615,\"steps\":20}\n"
       "{\"type\":\"cooldown\",\"retry_after_s\":18446744073709551615}",
       with([](ImageView& v) {
         // 2^64 - 1 comes out as 0xffffffff, the largest 32-bit value, for the step.
         v.step = StepProgress{0xffffffffu, 20, std::nullopt};
         // The wait, by contrast, keeps its full 64-bit value.
         v.cooldown = 18446744073709551615ull;
       })},
      {"a cooldown past 64 bits ends the run without its wait",
       "{\"type\":\"cooldown\",\"retry_after_s\":18446744073709551616,\"note\":\"1e999999\"}",
       with([](ImageView& v) { v.cooldown.reset(); })},
      {"seconds past 64 bits are still a number",
       "{\"type\":\"done\",\"path\":\"/o.png\",\"seconds\":36893488147419103232}",
       with([](ImageView& v) {
         v.done = done_at("/o.png");
         // This is 2^65, a power of two that a double holds exactly, so comparing for equality is
         // sound here.
         v.done->seconds = 36893488147419103232.0;
       })},
      // Members nested deeper than the parser goes read as null: the event stays an event.
      {"an event with a member nested too deep",
       R"({"type":"step","step":3,"steps":20,"extra":)" + nested(5000) + "}\n" +
           R"({"type":"error","message":"disk full","detail":{"a":)" + nested(2000) + "}}",
       with([](ImageView& v) {
         // The deep member costs nothing but itself: the step is still read from the same line.
         v.step = StepProgress{3, 20, std::nullopt};
         // The next line is read from its proper start, and its message survives the deep "detail"
         // beside it.
         v.error = "disk full";
       })},
  };
  // The process id keeps two runs at the same time from writing over or deleting each other's
  // file.
  const auto dir =
      std::filesystem::temp_directory_path() / ("image-events-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    // Both readers are held to the same expected view, so they can't drift apart; the suffix in
    // the second message tells which one failed.
    EXPECT_EQ(image_events::parse_text(c.text), c.want) << c.name;
    const auto file = dir / "events.log";
    // One file name serves the whole table, so the old text must be cut away, or a shorter case
    // would keep the end of a longer one. Binary mode keeps CR LF and the bad bytes, and the
    // temporary stream closes here, before the file is read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(image_events::parse_file(file), c.want) << c.name << " (file)";
  }
  std::filesystem::remove_all(dir);
}

TEST(ImageEvents, missing_file_is_the_empty_view) {
  // A file that isn't there gives the same view as an empty one, with no error text.
  EXPECT_EQ(image_events::parse_file("/nonexistent/orvalis-image.log"), ImageView{});
}

// Lines that cross the reader's chunks, and a runaway line, read the same as the text reader.
TEST(ImageEvents, long_files_read_in_pieces) {
  std::string text;
  // About 200 KB of short lines. The step grows from one digit to four, so line lengths shift and
  // the reader's chunks can end at different places within a line.
  for (int i = 0; i < 5000; ++i)
    text += "{\"type\":\"step\",\"step\":" + std::to_string(i) + ",\"steps\":5000}\n";
  // Three MiB without a line feed; the done event after it shows that the reader finds the start
  // of the next line again.
  text += std::string(3 << 20, 'x') + "\n";
  text += "{\"type\":\"done\",\"path\":\"/o/z.png\"}\n";
  const auto file = std::filesystem::temp_directory_path() /
                    ("image-events-long-" + std::to_string(::getpid()) + ".log");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  const ImageView v = image_events::parse_file(file);
  // Removed before the ASSERTs, since a failing one leaves the test at once and would leave the
  // file behind.
  std::filesystem::remove(file);
  ASSERT_TRUE(v.step);
  // The steps run from 0 to 4999, so the last event wins and none after a chunk's end is lost.
  EXPECT_EQ(v.step->step, 4999u);
  ASSERT_TRUE(v.done);
  EXPECT_EQ(v.done->path, "/o/z.png");
}

}  // namespace

// The result files share one buffer: each path keeps its own bounds, empty paths included, and
// two lists are equal only when they hold the same paths, not merely the same characters.
TEST(PathList, KeepsEachPathAndTellsListsApartByTheirPaths) {
  // Covers no path, one and two empty paths, and a mix with an empty path in the middle and
  // characters of several bytes, where wrong bounds would show up in the neighbours.
  const std::vector<std::vector<std::string>> lists = {
      {}, {""}, {"", ""}, {"/o/a.png"}, {"/o/a.png", "", "/o/视频 1.mp4", "b"},
  };
  for (const auto& paths : lists) {
    image_events::PathList list;
    for (const auto& p : paths) list.push_back(p);
    ASSERT_EQ(list.size(), paths.size());
    EXPECT_EQ(list.empty(), paths.empty());
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(list[i], paths[i]) << i;
    // Walking the list must give the same paths as indexing it.
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), paths);
    image_events::PathList reserved;
    // Reserving must not add paths or change equality: a list filled after it equals one grown
    // step by step, and for the empty list nothing follows the reservation.
    reserved.reserve(paths.size(), 64);
    for (const auto& p : paths) reserved.push_back(p);
    EXPECT_EQ(reserved, list);
  }
  using image_events::PathList;
  // Both lists hold two paths and the characters "abc"; they differ just in where the first path
  // ends, after two characters or after one.
  EXPECT_NE((PathList{"ab", "c"}), (PathList{"a", "bc"}));
  // Neither list holds a character, so the count of paths alone, 1 against 0, tells them apart.
  EXPECT_NE((PathList{""}), PathList{});
  EXPECT_NE((PathList{"", ""}), (PathList{""}));
  EXPECT_EQ((PathList{"a", "b"}).front(), "a");
}
