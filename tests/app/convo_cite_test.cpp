// The citation link address read back on a click, and display maths turned into code blocks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/convo/cite.h"
#include "app/convo/markdown.h"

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
      // Openers of each kind look for their own closer only, and an unclosed one stays text.
      {"$$\n\\[\n$$\n\\]", "```\n\\[\n```\n\\]"},
      {"$$\n$$\n$$\nx\n$$", "```\n```\n```\nx\n```"},
      {"[\n[\na\\b\n]", "```\n[\na\\b\n```"},
      {"[\nplain\n]\n\\x\n]", "[\nplain\n]\n\\x\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(mathify(c.in), c.out) << c.in;
}

// Citations numbered 1 to 3, epoch 7, message 4, as an answer with three cited passages sees them.
const std::vector<CiteEntry> THREE = {{1, "a.md"}, {2, "b.md"}, {3, "c.md"}};
const std::string REFS = "\n\n---\n\nReferences\n\n- [1] a.md\n- [2] b.md\n- [3] c.md\n";

std::string link(int n) {
  return "[\\[" + std::to_string(n) + "\\]](kvcite:7/4/" + std::to_string(n) + ")";
}

TEST(ConvoCite, render_links_markers_in_prose_only) {
  struct Case {
    std::string in, display, exported;
  };
  const std::vector<Case> cases = {
      {"see [2]", "see " + link(2), "see [2]"},
      {"[4] and [0]", "[4] and [0]", "[4] and [0]"},
      {"[02]", link(2), "[2]"},
      {"[12345]", "[12345]", "[12345]"},
      {"[1, 2] [1-3] [ 1]", "[1, 2] [1-3] [ 1]", "[1, 2] [1-3] [ 1]"},
      {"\u30102\u3011 \uFF3B2\uFF3D", link(2) + " " + link(2), "[2] [2]"},
      {"\u30102\uFF3D", "\u30102\uFF3D", "\u30102\uFF3D"},
      {"\u3010"
       "03\u3011",
       link(3), "[3]"},
      {"(\u7247\u6BB5 2)", link(2), "[2]"},
      {"\uFF08\u7247\u6BB5ID\uFF1A2\uFF09", link(2), "[2]"},
      {"(\u7247\u6BB5 \u7F16\u53F7: 2 )", link(2), "[2]"},
      {"\uFF08\u7247\u6BB5 2)", link(2), "[2]"},
      {"(\u7247\u6BB5)", "(\u7247\u6BB5)", "(\u7247\u6BB5)"},
      {"(\u7247\u6BB5 ID 2", "(\u7247\u6BB5 ID 2", "(\u7247\u6BB5 ID 2"},
      {"(\u7247\u6BB5 iD 2)", "(\u7247\u6BB5 iD 2)", "(\u7247\u6BB5 iD 2)"},
      {"\\[2\\] and ![2]", "\\[2\\] and ![2]", "\\[2\\] and ![2]"},
      {"\\\\[2]", "\\\\" + link(2), "\\\\[2]"},
      {"`[2]` x", "`[2]` x", "`[2]` x"},
      {"```\n[2]\n```", "```\n[2]\n```", "```\n[2]\n```"},
      {"[text [2]](https://x.org/[2]) [1]", "[text [2]](https://x.org/[2]) " + link(1),
       "[text [2]](https://x.org/[2]) [1]"},
      {"$$\n[2]\n$$", "```\n[2]\n```", "$$\n[2]\n$$"},
      {"[2]: and \u30102\u3011(", link(2) + ": and " + link(2) + "(", "[2]: and \u30102\u3011("},
      // Prose the parser reports in odd places: block quotes, lists, tables, emphasis, an
      // indented continuation line, the line after a backslash line break, escapes and entities.
      {"> q [1]\n> more \\[2\\] [3]", "> q " + link(1) + "\n> more \\[2\\] " + link(3),
       "> q [1]\n> more \\[2\\] [3]"},
      {"- item [1]\n  cont [2]", "- item " + link(1) + "\n  cont " + link(2),
       "- item [1]\n  cont [2]"},
      {"| a | b [2] |\n|---|---|\n| x &amp; [1] | `[3]` |",
       "| a | b " + link(2) + " |\n|---|---|\n| x &amp; " + link(1) + " | `[3]` |",
       "| a | b [2] |\n|---|---|\n| x &amp; [1] | `[3]` |"},
      {"*em [3]* ~~del [1]~~", "*em " + link(3) + "* ~~del " + link(1) + "~~",
       "*em [3]* ~~del [1]~~"},
      {"  para [1]\n    lazy [2]", "  para " + link(1) + "\n    lazy " + link(2),
       "  para [1]\n    lazy [2]"},
      {"a\\\nz [3]", "a\\\nz " + link(3), "a\\\nz [3]"},
      {"www.example.com/[2] [1]", "www.example.com/[2] " + link(1), "www.example.com/[2] [1]"},
  };
  for (const auto& c : cases) {
    const Rendered r = render(c.in, 7, 4, THREE, "References");
    EXPECT_EQ(r.display, c.display) << c.in;
    EXPECT_EQ(r.exported, c.exported + REFS) << c.in;
  }
}

// Answers nested thousands deep (quotes, emphasis) render without running out of stack; the
// markers outside the deep part are still linked.
TEST(ConvoCite, deeply_nested_answers_render) {
  std::string quotes;
  for (int i = 0; i < 35000; ++i) quotes += "> ";
  const std::string stars(17500, '*');
  for (const std::string& deep :
       {"see [1]\n\n" + quotes + "x [2]\n", "see [1]\n\n" + stars + "x [2]" + stars + "\n"}) {
    const Rendered r = render(deep, 7, 4, THREE, "References");
    EXPECT_TRUE(r.display.starts_with("see " + link(1))) << r.display.substr(0, 40);
  }
}

TEST(ConvoCite, render_export_text_and_reference_list) {
  // No entries: the answer byte for byte, even with markers in it.
  EXPECT_EQ(render("see [2]\r\n", 0, 4, {}, "References").exported, "see [2]\r\n");
  EXPECT_EQ(render("see [2]", 0, 4, {}, "References").display, "see [2]");
  // Entries but no markers: the answer and the list. A name with line breaks stays on one line.
  EXPECT_EQ(render("plain", 7, 4, {{2, "two\nlines\r.md"}}, "参考").exported,
            "plain\n\n---\n\n参考\n\n- [2] two lines .md\n");
  // Entries all numbered 0: nothing is linked, the list is still there.
  const Rendered zero = render("see [1]", 7, 4, {{0, "z.md"}}, "References");
  EXPECT_EQ(zero.display, "see [1]");
  EXPECT_EQ(zero.exported, "see [1]\n\n---\n\nReferences\n\n- [0] z.md\n");
  // An answer cut inside a fence: the fence is closed before the list.
  EXPECT_EQ(render("x [1]\n```py\ny = [2]", 7, 4, THREE, "References").exported,
            "x [1]\n```py\ny = [2]\n```" + REFS);
  EXPECT_EQ(render("> q\n> ~~~~\n> code", 7, 4, THREE, "References").exported,
            "> q\n> ~~~~\n> code\n> ~~~~" + REFS);
  EXPECT_EQ(render("- a\n\n  ```\n  x", 7, 4, THREE, "References").exported,
            "- a\n\n  ```\n  x\n  ```" + REFS);
}

TEST(ConvoCite, open_fence_leaves_closed_and_indented_code_alone) {
  const std::vector<std::string> unchanged = {
      "```\nx\n```",       "```\nx\n```   \n", "> ```\n> x\n> ```", "text",
      "    indented code", "``\nnot a fence",  "````\nx\n`````",
  };
  for (const auto& t : unchanged) EXPECT_EQ(open_fence(t), t) << t;
  EXPECT_EQ(open_fence("```"), "```\n```");
  EXPECT_EQ(open_fence("````\nx\n```"), "````\nx\n```\n````");
}

TEST(ConvoCite, cite_at_and_number_at) {
  using P = std::optional<std::pair<std::uint64_t, std::size_t>>;
  EXPECT_EQ(number_at("ab0123c", 2), P({123, 4}));
  EXPECT_EQ(number_at("12345", 0), std::nullopt);
  EXPECT_EQ(number_at("x", 0), std::nullopt);
  EXPECT_EQ(cite_at("[3] rest", 3), P({3, 3}));
  EXPECT_EQ(cite_at("[3] rest", 2), std::nullopt);
  EXPECT_EQ(cite_at("\u3010"
                    "2\u3011x",
                    9),
            P({2, 7}));
  EXPECT_EQ(cite_at("(\u3000\u7247\u6BB5 Id : 12 \uFF09", 20), P({12, 22}));
  EXPECT_EQ(cite_at("x[3]", 3), std::nullopt);
}

TEST(ConvoCite, render_is_remembered_per_input) {
  const std::uint64_t before = render_misses();
  const Rendered a = render("memo [1] once", 9, 1, THREE, "References");
  EXPECT_EQ(render("memo [1] once", 9, 1, THREE, "References"), a);
  EXPECT_EQ(render_misses(), before + 1);
  // Another epoch, index, heading or list is another entry.
  EXPECT_NE(render("memo [1] once", 10, 1, THREE, "References").display, a.display);
  render("memo [1] once", 9, 1, THREE, "参考");
  render("memo [1] once", 9, 1, {{1, "a.md"}}, "References");
  EXPECT_EQ(render_misses(), before + 4);
  // Past 256 entries the memo starts again: the first input is worked out anew.
  for (int i = 0; i < 300; ++i) render("fill " + std::to_string(i), 9, 1, THREE, "References");
  const std::uint64_t filled = render_misses();
  render("memo [1] once", 9, 1, THREE, "References");
  EXPECT_EQ(render_misses(), filled + 1);
}

// An answer streaming in, byte by byte and in uneven steps: at every length the growing render
// shows what a whole render shows, and the bytes it says it kept are those it showed before.
TEST(ConvoCite, growing_render_is_the_render_of_the_whole) {
  std::string long_line;
  for (int i = 0; i < 400; ++i) long_line += "word" + std::to_string(i % 37) + " ";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"prose with no marks", "Plain words.\n\nMore of them, " + long_line + "\n"},
      {"a mark after long prose", long_line + "\n\nthen [a link](https://a.invalid) and $$ \n"},
      {"dollar maths closed", "Before\n$$\nx^2 + y^2\n$$\nafter $$ inline $$\n"},
      {"dollar maths on one line", "  $$ a + b $$  \nnext\n"},
      {"bracket maths closed", "\\[\n\\frac{1}{2}\n\\]\ntail"},
      {"a lone bracket with a backslash", "[\n\\alpha + 1\n]\nrest [x] here\n"},
      {"a lone bracket without one", "[\nplain\n]\n[\nmore\n"},
      {"an opener left open", "$$\n" + long_line + "\nstill open\n"},
      {"an opener closed late", "\\[\n" + long_line + "\n\\]\n" + long_line},
      {"carriage returns", "line [1]\r\n$$\r\nx\r\n$$\r\nend\r\n"},
      {"CJK text", "\u4E2D\u6587\u7684\u6BB5\u843D[\u6CE8]\n$$\n\u03B1\n$$\n\u5B8C"},
      {"a closer that grows into text", "$$\nx\n$$ more\n$$\n"},
      {"blocks one after another", "See [x].\n$$ a $$\n$$\nb\n$$\n\\[ c \\]\n[\n\\d\n]\nend"},
  };
  // Byte by byte, then in steps of up to 41 bytes.
  for (const auto& c : cases)
    for (const size_t stride : {1, 41}) {
      GrowingRender growing;
      std::string shown;
      size_t last = 0;
      for (size_t n = 0; n <= c.text.size(); n += 1 + n % stride) {
        const std::string_view part = std::string_view(c.text).substr(0, n);
        const size_t kept = growing.update(part, last, 0, 3, {}, "R");
        const Rendered whole = render(part, 0, 3, {}, "R");
        ASSERT_EQ(growing.display(), whole.display) << c.name << " at " << n << " bytes";
        ASSERT_EQ(growing.exported(), whole.exported) << c.name << " at " << n << " bytes";
        ASSERT_LE(kept, shown.size()) << c.name << " at " << n << " bytes";
        ASSERT_EQ(growing.display().substr(0, kept), shown.substr(0, kept))
            << c.name << " at " << n << " bytes";
        shown = growing.display();
        last = n;
      }
      // Another answer altogether is rendered whole.
      growing.update("Other [x]\n$$\ny\n$$\n", 2, 0, 3, {}, "R");
      EXPECT_EQ(growing.display(), render("Other [x]\n$$\ny\n$$\n", 0, 3, {}, "R").display);
    }
  // An answer with citations is rendered whole, its markers linked.
  GrowingRender cited;
  cited.update("See [1].", 0, 4, 3, {{1, "a.md"}}, "R");
  EXPECT_EQ(cited.display(), render("See [1].", 4, 3, {{1, "a.md"}}, "R").display);
  EXPECT_EQ(cited.exported(), render("See [1].", 4, 3, {{1, "a.md"}}, "R").exported);
}

TEST(ConvoCite, merge_sorts_and_joins_touching_ranges) {
  using md::Range;
  EXPECT_EQ(md::merge({{5, 8}, {0, 2}, {2, 4}, {7, 9}, {10, 11}}),
            (std::vector<Range>{{0, 4}, {5, 9}, {10, 11}}));
  EXPECT_TRUE(md::merge({}).empty());
}

}  // namespace
