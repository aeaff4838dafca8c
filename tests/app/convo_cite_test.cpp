// The citation link address read back on a click, and display maths turned into code blocks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/convo/cite.h"

namespace {

using namespace vestral_desktop::app::convo;

TEST(ConvoCite, parse_url_reads_exactly_three_unsigned_numbers) {
  struct Case {
    std::string url;
    std::optional<CiteLink> want;
  };
  const std::vector<Case> cases = {
      {"kvcite:7/4/2", CiteLink{7, 4, 2}},
      {"kvcite:+7/4/2", CiteLink{7, 4, 2}},
      {"kvcite:18446744073709551615/0/1", CiteLink{18446744073709551615ull, 0, 1}},
      {"kvcite:18446744073709551616/0/1", std::nullopt},
      {"kvcite:7/4", std::nullopt},
      {"kvcite:7/4/2/1", std::nullopt},
      {"kvcite:-7/4/2", std::nullopt},
      {"kvcite:7//2", std::nullopt},
      {"kvcite:7/4/2 ", std::nullopt},
      {"kvcite:7/+/2", std::nullopt},
      {"https://example.com/7/4/2", std::nullopt},
      {"KVCITE:7/4/2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_url(c.url), c.want) << c.url;
}

TEST(ConvoCite, mathify_fences_display_maths_only) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\n$$x^2$$\nb", "a\n```\nx^2\n```\nb"},
      {"  \\[ y \\]  ", "```\ny\n```"},
      {"$$ $$", "$$ $$"},
      {"\\[\n  a + [2]  \n\\]\n", "```\n  a + [2]  \n```\n"},
      {"[\nplain\n]", "[\nplain\n]"},
      {"[\n\\frac{1}{2}\n]", "```\n\\frac{1}{2}\n```"},
      {"$$\nno closer", "$$\nno closer"},
      {"$$\n$$", "```\n```"},
      {"x [1]\r\ny\r\n", "x [1]\ny\n"},
      {"no maths\r\nhere", "no maths\r\nhere"},
      {"inline $x$ and [1]", "inline $x$ and [1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(mathify(c.in), c.out) << c.in;
}

}  // namespace
