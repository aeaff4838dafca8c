// The splitter over generated sample streams: where cuts fall, the stream's end and read
// errors, and how far it reads ahead.
#include "audio/split.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"

namespace {

using namespace kelvarn_audio;
using audio_test::TempDir;

constexpr uint64_t S = 16000;  // samples per second

// Samples from a function of the stream position; optionally fails after `fail_at` samples.
class GenSource : public decode::SampleSource {
 public:
  GenSource(uint64_t total, std::function<int16_t(uint64_t)> sample,
            std::optional<uint64_t> fail_at = std::nullopt)
      : total_(total), sample_(std::move(sample)), fail_at_(fail_at) {}

  std::expected<size_t, std::string> read_samples(std::span<int16_t> buf) override {
    // The stream stops at whichever comes first, its length or the failure point.
    const uint64_t end = fail_at_ ? std::min(total_, *fail_at_) : total_;
    // The error appears on the call after the last good sample was handed out, and on later calls
    // too, since at_ no longer moves. A fail_at at or beyond total has no effect, and the stream
    // ends normally.
    if (at_ == end && fail_at_ && *fail_at_ < total_) {
      return std::unexpected(
          std::string("音频读到一半出错（文件可能损坏或不完整），请重新导出再试。"));
    }
    // At the end this is 0, which is how the source reports a finished stream without an error.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), end - at_));
    for (size_t i = 0; i < n; ++i) buf[i] = sample_(at_ + i);
    at_ += n;
    *read_ += n;
    return n;
  }

  // The counter is shared so that a test can still read it after the source has been moved into a
  // Splitter.
  std::shared_ptr<uint64_t> read_counter() const { return read_; }

 private:
  uint64_t total_;
  std::function<int16_t(uint64_t)> sample_;
  std::optional<uint64_t> fail_at_;
  uint64_t at_ = 0;
  std::shared_ptr<uint64_t> read_ = std::make_shared<uint64_t>(0);
};

// Loud square wave of constant frame energy.
int16_t loud(uint64_t i) { return (i % 2) ? 8000 : -8000; }

split::Splitter splitter(uint64_t total, std::function<int16_t(uint64_t)> f, uint32_t target,
                         uint32_t window, std::optional<uint64_t> fail_at = std::nullopt) {
  return split::Splitter(std::make_unique<GenSource>(total, std::move(f), fail_at), target, window);
}

// Collects segments until none is returned. That happens both at the end of the stream and after a
// read error, so callers tell them apart through s.error().
std::vector<split::Segment> drain(split::Splitter& s) {
  std::vector<split::Segment> out;
  while (auto seg = s.next_segment()) out.push_back(std::move(*seg));
  return out;
}

TEST(Split, file_shorter_than_the_target_is_one_segment_then_none) {
  auto s = splitter(10 * S + 123, loud, 60, 15);
  auto seg = s.next_segment();
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->samples.size(), 10 * S + 123);
  EXPECT_EQ(seg->index, 0u);
  EXPECT_EQ(seg->start_s, 0.0f);
  EXPECT_FLOAT_EQ(seg->end_s, (10 * S + 123) / 16000.0f);
  // Asked twice, because a finished splitter must keep returning nothing.
  EXPECT_FALSE(s.next_segment());
  EXPECT_FALSE(s.next_segment());
  EXPECT_FALSE(s.error());
}

// 200 s and 5 samples with a 60 s target give three segments of 960000 samples and a rest of
// 320005.
TEST(Split, constant_energy_cuts_at_the_target_and_segments_touch) {
  const uint64_t total = 200 * S + 5;
  auto s = splitter(total, loud, 60, 15);
  const auto segs = drain(s);
  ASSERT_EQ(segs.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(segs[i].samples.size(), 60 * S) << i;
  EXPECT_EQ(segs[3].samples.size(), 20 * S + 5);
  for (size_t i = 0; i < segs.size(); ++i) {
    EXPECT_EQ(segs[i].index, i);
    if (i > 0) {
      // Compared exactly, not within a tolerance: both times must come from the same cut position.
      EXPECT_EQ(segs[i].start_s, segs[i - 1].end_s);
    }
  }
  // Also exact, so the end time has to follow from the stream position; adding up rounded segment
  // lengths could drift away from it.
  EXPECT_EQ(segs.back().end_s, static_cast<float>(total) / 16000.0f);
  // The samples come out in stream order, none lost or repeated.
  uint64_t pos = 0;
  for (const auto& seg : segs) {
    for (const int16_t v : seg.samples) ASSERT_EQ(v, loud(pos++));
  }
  EXPECT_EQ(pos, total);
}

// With target 60 s and window 15 s a cut may fall between 45 s and 75 s, samples 720000 to
// 1200000. The expected cut is the middle of the chosen 800-sample frame: in "stretch" the last
// silent frame is 839200 to 840000, hence 839600. In "tie" the middles 950400 and 969600 both lie
// 9600 from 960000; in "nearer" 968000 is 8000 away and beats 950400.
TEST(Split, cut_falls_in_the_quiet_frame_nearest_the_target) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> zeros;  // [from, to) sample ranges of silence
    uint64_t first_cut;
  };
  const std::vector<Case> cases = {
      // Silence from 52.0 s to 52.5 s: the zero frame whose middle is nearest 60 s.
      {"stretch", {{52 * S, 52 * S + S / 2}}, 839'600},
      // Two single zero frames at equal distance from the centre: the earlier wins.
      {"tie", {{950'000, 950'800}, {969'200, 970'000}}, 950'400},
      // Two zero frames, the later one nearer the centre: it wins.
      {"nearer", {{950'000, 950'800}, {967'600, 968'400}}, 968'000},
  };
  for (const Case& c : cases) {
    // Holds c by reference, which works because the splitter that keeps a copy of f ends with the
    // same loop pass.
    auto f = [&c](uint64_t i) -> int16_t {
      for (const auto& [from, to] : c.zeros) {
        if (i >= from && i < to) return 0;
      }
      return loud(i);
    };
    auto s = splitter(150 * S, f, 60, 15);
    const auto seg = s.next_segment();
    ASSERT_TRUE(seg) << c.name;
    EXPECT_EQ(seg->samples.size(), c.first_cut) << c.name;
    EXPECT_GE(seg->samples.size(), 45 * S) << c.name;
    EXPECT_LE(seg->samples.size(), 75 * S) << c.name;
  }
}

// The repeating ramp has louder and quieter places, so a search for quiet would have something to
// find; with no window the cuts must still land on each multiple of 32000. Three of them leave
// 16099 samples.
TEST(Split, window_zero_cuts_exactly_at_the_target) {
  auto s = splitter(
      7 * S + 99, [](uint64_t i) { return static_cast<int16_t>(i % 300); }, 2, 0);
  const auto segs = drain(s);
  ASSERT_EQ(segs.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(segs[i].samples.size(), 2 * S);
  EXPECT_EQ(segs[3].samples.size(), S + 99);
}

// A zero target would produce empty segments without getting any further, so the result is none at
// all, even though the source holds 5 s of audio.
TEST(Split, target_and_window_zero_return_nothing) {
  auto s = splitter(5 * S, loud, 0, 0);
  EXPECT_FALSE(s.next_segment());
  EXPECT_FALSE(s.error());
}

// The source fails at 120 s of 600 s. The audio read before that must still come out in full, and
// the source's message must arrive unchanged.
TEST(Split, read_error_ends_the_stream_after_the_audio_before_it) {
  auto s = splitter(600 * S, loud, 60, 15, 120 * S);
  const auto segs = drain(s);
  uint64_t total = 0;
  for (const auto& seg : segs) total += seg.samples.size();
  EXPECT_EQ(total, 120 * S);
  EXPECT_EQ(segs.back().end_s, 120.0f);
  ASSERT_TRUE(s.error());
  EXPECT_EQ(*s.error(), "音频读到一半出错（文件可能损坏或不完整），请重新导出再试。");
  EXPECT_FALSE(s.next_segment());
}

TEST(Split, stream_without_samples_gives_none_and_no_error) {
  auto s = splitter(0, loud, 60, 15);
  EXPECT_FALSE(s.next_segment());
  EXPECT_FALSE(s.error());
}

TEST(Split, reads_ahead_no_more_than_a_segment_window_and_block) {
  auto source = std::make_unique<GenSource>(1000 * S, loud);
  // Taken before the move below, after which source is null.
  const auto read = source->read_counter();
  split::Splitter s(std::move(source), 60, 15);
  uint64_t returned = 0;
  while (auto seg = s.next_segment()) {
    returned += seg->samples.size();
    // The segment just returned is already counted, so the difference is what the splitter has
    // read beyond it: at most 75 s, or 1200000 samples, plus one read block. Loading the whole
    // stream at once would exceed this on the first pass.
    ASSERT_LE(*read - returned, (60 + 15) * S + split::READ_BLOCK);
  }
  EXPECT_EQ(returned, 1000 * S);
}

TEST(Split, open_passes_decoder_errors_through_and_splits_a_real_file) {
  TempDir dir;
  audio_test::write_file(dir / "empty.wav", {});
  // An empty file is reported by open itself, before any segment is asked for.
  const auto empty = split::Splitter::open(dir / "empty.wav", 60, 15);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "音频为空");

  audio_test::write_wav(dir / "a.wav", audio_test::sine(16000, 1, 5.0), 16000);
  auto s = split::Splitter::open(dir / "a.wav", 2, 1);
  ASSERT_TRUE(s);
  // Only the sum is checked, since the window lets the cuts move with the loudness of the sine.
  uint64_t total = 0;
  while (auto seg = s->next_segment()) total += seg->samples.size();
  EXPECT_EQ(total, 5 * S);
}

}  // namespace
