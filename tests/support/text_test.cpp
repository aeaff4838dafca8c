// The one UTF-8 validator and lossy decoder every library uses, and the helpers built on them.
#include "support/text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace text = dessaro_core::text;

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;  // the text with every maximal invalid subpart replaced by one U+FFFD
};

const std::string R = "\xEF\xBF\xBD";

}  // namespace

TEST(Utf8, validity_and_lossy_decoding_table) {
  const Utf8Case cases[] = {
      {"empty", "", true, ""},
      {"ascii with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"a real replacement character", R, true, R},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"stray continuation byte", "a\x80z", false, "a" + R + "z"},
      {"bytes never used", "\xFE\xFF", false, R + R},
      {"overlong two-byte slash", "\xC0\xAF", false, R + R},
      {"overlong three-byte", "\xE0\x80\xAF", false, R + R + R},
      {"surrogate", "\xED\xA0\x80", false, R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
      {"truncated at the end", "x\xE4\xB8", false, "x" + R},
      {"truncated before ascii", "\xF0\x9F\x98z", false, R + "z"},
      // Long runs of ASCII are passed over a word at a time: what follows one is still read.
      {"stray byte after a long ascii run", "0123456789abcdef\x80", false, "0123456789abcdef" + R},
      {"stray byte inside the eighth byte", "0123456\x80", false, "0123456" + R},
      {"sequence across a word's end",
       "012345\xE4\xB8\xAD"
       "789abcdef",
       true,
       "012345\xE4\xB8\xAD"
       "789abcdef"},
      {"truncated after a long run", "0123456789abcdef\xE4\xB8", false, "0123456789abcdef" + R},
      {"ascii with NUL over a word", std::string("01234567\0abcdefgh", 17), true,
       std::string("01234567\0abcdefgh", 17)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::valid_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(text::utf8_lossy(c.bytes), c.lossy) << c.name;
  }
}

TEST(Utf8, trim_and_debug_quote_leave_ill_formed_bytes_alone) {
  EXPECT_EQ(text::trim("\xE3\x80\x80 a b\xC2\xA0\n"), "a b");
  // An overlong space is no space: it stays, and the quoted form shows its bytes.
  EXPECT_EQ(text::trim("\xC0\xA0x"), "\xC0\xA0x");
  EXPECT_EQ(text::debug_quote("\xC0\xA0\t\xE4\xB8\xAD"), "\"\\xc0\\xa0\\t\xE4\xB8\xAD\"");
}

// A name from outside inside a sentence: its direction controls stay inside its isolate, which it
// can neither close early nor leave open; "exe.txt" with a right-to-left override cannot turn the
// words after it around.
TEST(Utf8, isolate_keeps_a_names_direction_controls_inside_it) {
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"report.txt", "\u2068report.txt\u2069"},
      {"", "\u2068\u2069"},
      {"\u202Etxt.exe", "\u2068\u202Etxt.exe\u2069"},
      // A pop without its opener would end the isolate early: dropped.
      {"a\u2069\u202Eb", "\u2068a\u202Eb\u2069"},
      // Openers left open are closed before the isolate's own pop.
      {"a\u2067b\u2066c", "\u2068a\u2067b\u2066c\u2069\u2069\u2069"},
      {"a\u2067b\u2069\u2069c", "\u2068a\u2067b\u2069c\u2069"},
      {"bad\xff", "\u2068bad\uFFFD\u2069"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::isolate(c.name), c.want) << c.name;
}

// A time left shown in minutes: rounded up, and never wrapping round at the largest counts a
// reply can carry (a count past the 64-bit range, for a fractional one).
TEST(MinutesUp, RoundsUpWithoutWrapping) {
  constexpr uint64_t LARGEST = UINT64_MAX / 60 + 1;
  const std::pair<uint64_t, uint64_t> whole[] = {{0, 0},
                                                 {1, 1},
                                                 {59, 1},
                                                 {60, 1},
                                                 {61, 2},
                                                 {3600, 60},
                                                 {UINT64_MAX - 15, LARGEST - 1},
                                                 {UINT64_MAX, LARGEST}};
  for (const auto& [seconds, minutes] : whole)
    EXPECT_EQ(dessaro_core::text::minutes_up(seconds), minutes) << seconds;
  const std::pair<double, uint64_t> fractional[] = {
      {0.0, 0},
      {0.4, 1},
      {59.0, 1},
      {60.0, 1},
      {60.5, 2},
      {1e15, 16666666666667},
      {1e21, LARGEST},
      {std::numeric_limits<double>::max(), LARGEST},
      {std::numeric_limits<double>::infinity(), LARGEST},
      {-1.0, 0},
      {-1e21, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& [seconds, minutes] : fractional)
    EXPECT_EQ(dessaro_core::text::minutes_up(seconds), minutes) << seconds;
}
