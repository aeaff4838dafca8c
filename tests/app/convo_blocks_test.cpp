// Where a growing answer may be cut into pieces that are laid out one by one: before top-level
// blocks that follow a blank line, never inside a code block or a quote, inside a list only
// between the items of a long tight bullet list, and not at all when the text may define link
// references or footnotes.
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/convo/markdown.h"

namespace {

using vestral_desktop::app::convo::md::block_starts;
using vestral_desktop::app::convo::md::bounded;
using vestral_desktop::app::convo::md::Bounds;
using vestral_desktop::app::convo::md::display_pieces;
using vestral_desktop::app::convo::md::DisplayPiece;

TEST(ConvoBlocks, pieces_start_at_top_level_blocks_after_blank_lines) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;  // the text cut where block_starts says
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"One line.", {"One line."}},
      {"One.\n\nTwo.", {"One.\n\n", "Two."}},
      {"# Head\n\nPara [1](kvcite:1/1/1).\n\n- a\n- b\n\n```\ncode\n\nmore\n```\n\nEnd.",
       {"# Head\n\n", "Para [1](kvcite:1/1/1).\n\n", "- a\n- b\n\n", "```\ncode\n\nmore\n```\n\n",
        "End."}},
      // A heading or a fence right under a paragraph stays with it: only blank lines cut.
      {"Para\n# Head\n```\nx\n```", {"Para\n# Head\n```\nx\n```"}},
      // A loose list, an item's later paragraph and a quote are one block each.
      {"- a\n\n- b\n\n  more of b\n\nAfter.", {"- a\n\n- b\n\n  more of b\n\n", "After."}},
      {"> q\n>\n> r\n\nAfter.", {"> q\n>\n> r\n\n", "After."}},
      // A fence still open while the answer streams holds everything after it.
      {"Intro.\n\n```\nopen\n\nstill code", {"Intro.\n\n", "```\nopen\n\nstill code"}},
      // A table or a rule ending a piece would get an empty line after it: no cut next to one.
      {"A.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nB.\n\nC.",
       {"A.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nB.\n\n", "C."}},
      {"A.\n\n---\n\nB.\n\nC.", {"A.\n\n---\n\nB.\n\n", "C."}},
      // Two code blocks read as one: no cut between them.
      {"A.\n\n```\nx\n```\n\n```\ny\n```\n\nB.",
       {"A.\n\n", "```\nx\n```\n\n```\ny\n```\n\n", "B."}},
      {"A.\r\n\r\nB.\r\rC.", {"A.\r\n\r\n", "B.\r\r", "C."}},
      {"\n\nA.\n\nB.", {"\n\nA.\n\n", "B."}},
      // Definitions serve links anywhere in the text: no cut.
      {"See [x].\n\n[x]: https://example.com", {"See [x].\n\n[x]: https://example.com"}},
      {"Note[^1].\n\nMore.\n\n[^1]: The note.", {"Note[^1].\n\nMore.\n\n[^1]: The note."}},
  };
  for (const auto& c : cases) {
    const auto starts = block_starts(c.text);
    std::vector<std::string> pieces;
    for (size_t i = 0; i < starts.size(); ++i) {
      const size_t end = i + 1 < starts.size() ? starts[i + 1] : c.text.size();
      pieces.push_back(c.text.substr(starts[i], end - starts[i]));
    }
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A long tight bullet list is cut between its items, about every 2,000 bytes, so that a growing
// list lays out again only its last part; each part but the last runs on into the next, shown with
// no gap. A short list, a numbered list (its numbers would start again) and a loose list (its
// items stand apart) stay whole.
TEST(ConvoBlocks, a_long_bullet_list_is_cut_between_its_items) {
  std::string items;  // 60 items of 50 bytes
  for (int i = 10; i < 70; ++i)
    items += "- item " + std::to_string(i) + ": " + repeat("w", 38) + "\n";
  const std::string text = "Intro.\n\n" + items + "\nAfter.";
  std::vector<DisplayPiece> expect{{"Intro.\n\n", false},
                                   {items.substr(0, 2000), true},
                                   {items.substr(2000) + "\n", false},
                                   {"After.", false}};
  EXPECT_EQ(display_pieces(text), expect);

  // Streaming, the parts before the growing one stay as they were.
  const std::string part = text.substr(0, 8 + 2600);
  const auto grown = display_pieces(part);
  ASSERT_EQ(grown.size(), 3u);
  EXPECT_EQ(grown[1], expect[1]);
  EXPECT_EQ(grown[2].text, text.substr(8 + 2000, 600));

  // Carriage returns end the lines as well.
  std::string crlf;
  for (int i = 10; i < 70; ++i) crlf += "- item " + std::to_string(i) + repeat("w", 40) + "\r\n";
  const auto crlf_pieces = display_pieces(crlf);
  ASSERT_EQ(crlf_pieces.size(), 2u);
  EXPECT_TRUE(crlf_pieces[0].runs_on);
  EXPECT_EQ(crlf_pieces[0].text + crlf_pieces[1].text, crlf);

  // A long list item is one piece however long: only whole items are cut apart.
  const std::string one_item = "- " + repeat("w ", 3000) + "\n- next\n";
  EXPECT_EQ(block_starts(one_item).size(), 2u);

  struct Whole {
    const char* what;
    std::string text;
  };
  std::string numbered, loose, short_list;
  for (int i = 10; i < 70; ++i) {
    numbered += std::to_string(i) + ". item " + repeat("w", 40) + "\n";
    loose += "- item " + repeat("w", 40) + "\n\n";
  }
  for (int i = 0; i < 30; ++i) short_list += "- item " + repeat("w", 40) + "\n";
  for (const Whole& c :
       {Whole{"numbered", numbered}, Whole{"loose", loose}, Whole{"short", short_list}}) {
    const auto pieces = display_pieces(c.text);
    ASSERT_EQ(pieces.size(), 1u) << c.what;
    EXPECT_FALSE(pieces[0].runs_on) << c.what;
  }
}

// A long fenced code block or table is cut between its lines, each part read alone as a block of
// its kind: code parts in the block's own fences, table parts under the header and delimiter
// rows again (marked to leave them out) with the same column shares; what comes before and after
// the block goes with its first and last part. Growing, the parts before the last stay as they
// were.
TEST(ConvoBlocks, a_long_code_block_or_table_is_cut_between_its_lines) {
  std::string code_lines, rows;
  for (int i = 0; i < 100; ++i)
    code_lines += "int v" + std::to_string(100 + i) + " = 0;  // " + repeat("c", 31) +
                  "\n";  // 50 bytes a line
  for (int i = 0; i < 100; ++i)
    rows += "| " + std::to_string(100 + i) + " | " + repeat("r", 39) + " |\n";  // 50 bytes a row
  const std::string head = "| n | text |\n|---|---|\n";
  const auto code_part = [&](size_t from, size_t to) { return code_lines.substr(from, to - from); };
  const auto row_part = [&](size_t from, size_t to) { return rows.substr(from, to - from); };

  const std::string code = "Intro:\n~~~~py\n" + code_lines + "~~~~\n\nAfter.";
  const auto code_pieces = display_pieces(code);
  ASSERT_EQ(code_pieces.size(), 4u);
  EXPECT_EQ(code_pieces[0],
            (DisplayPiece{"Intro:\n~~~~py\n" + code_part(0, 2000) + "~~~~\n", true}));
  EXPECT_EQ(code_pieces[1], (DisplayPiece{"~~~~py\n" + code_part(2000, 4000) + "~~~~\n", true}));
  EXPECT_EQ(code_pieces[2], (DisplayPiece{"~~~~py\n" + code_part(4000, 5000) + "~~~~\n\n", false}));
  EXPECT_EQ(code_pieces[3].text, "After.");

  const std::string table = head + rows + "\nAfter.";
  const auto table_pieces = display_pieces(table);
  ASSERT_EQ(table_pieces.size(), 3u) << "what follows a table goes with its last part";
  EXPECT_EQ(table_pieces[0].text, head + row_part(0, 2000));
  EXPECT_FALSE(table_pieces[0].repeats_header);
  EXPECT_TRUE(table_pieces[1].repeats_header);
  EXPECT_TRUE(table_pieces[1].text.starts_with(head));
  EXPECT_TRUE(table_pieces[2].repeats_header);
  EXPECT_TRUE(table_pieces[0].runs_on && table_pieces[1].runs_on && !table_pieces[2].runs_on);
  EXPECT_EQ(table_pieces[0].columns, (std::vector<int>{7, 92}));
  EXPECT_EQ(table_pieces[1].columns, table_pieces[0].columns);
  std::string rows_again;
  for (size_t i = 0; i < 3; ++i) rows_again += table_pieces[i].text.substr(head.size());
  EXPECT_EQ(rows_again, rows + "\nAfter.");

  // Growing, and still unclosed: the finished parts stay.
  for (const auto& [whole, pieces] :
       {std::pair{code, code_pieces}, std::pair{table, table_pieces}}) {
    const auto part = display_pieces(whole.substr(0, whole.size() * 3 / 4));
    ASSERT_GE(part.size(), 2u);
    EXPECT_EQ(part[0], pieces[0]);
  }
  const auto open = display_pieces("```\n" + code_lines);
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[2].text, "```\n" + code_part(4000, 5000));
  // Short blocks, and code blocks inside other blocks, stay whole.
  EXPECT_EQ(display_pieces("```\n" + code_part(0, 1500) + "```\n").size(), 1u);
  EXPECT_EQ(display_pieces("> ```\n> " + repeat("x\n> ", 2000) + "```\n").size(), 1u);
}

// A growing answer read piece by piece as it grows gives, at every length, what reading it whole
// gives: paragraphs, a long list, a long table and code block, an open fence, a quote; and a link
// definition arriving late joins everything into one piece again.
TEST(ConvoBlocks, growing_pieces_are_the_pieces_of_the_whole) {
  std::string text = "# Title\n\nSome *intro* text.\n\n";
  for (int i = 0; i < 80; ++i) text += "- item " + std::to_string(i) + " " + repeat("w", 30) + "\n";
  text += "\n| a | b |\n|---|---|\n";
  for (int i = 0; i < 90; ++i) text += "| " + std::to_string(i) + " | " + repeat("t", 30) + " |\n";
  text += "\nBetween.\n\n```py\n";
  for (int i = 0; i < 90; ++i) text += "x" + std::to_string(i) + " = " + repeat("1", 30) + "\n";
  text += "```\n\n> quoted\n> more\n\nAnd the end [see][r].\n\n[r]: https://example.com\n";
  vestral_desktop::app::convo::md::GrowingPieces growing;
  size_t checked = 0;
  for (size_t n = 0; n <= text.size(); n += 1 + n % 37) {
    const std::string_view part = std::string_view(text).substr(0, n);
    ASSERT_EQ(growing.pieces(part), display_pieces(part)) << "at " << n << " bytes";
    ++checked;
  }
  EXPECT_EQ(growing.pieces(text), display_pieces(text));
  // Another text altogether, or a shorter one, is read whole.
  EXPECT_EQ(growing.pieces("Other.\n\nText."), display_pieces("Other.\n\nText."));
  EXPECT_EQ(growing.pieces("Other."), display_pieces("Other."));
  EXPECT_TRUE(growing.pieces("").empty());
  EXPECT_GT(checked, 100u);
}

// Long blocks growing line by line and byte by byte, cut into many parts, with what may follow
// them: at every length the growing pieces are the pieces of the whole, and the pieces a growth
// says it kept are those it gave before.
TEST(ConvoBlocks, growing_long_blocks_are_the_pieces_of_the_whole) {
  std::string code, rows, items, nested;
  for (int i = 0; i < 260; ++i)
    code += "  let v" + std::to_string(i) + " = call(" + std::to_string(i * 7) + ", \"" +
            repeat("s", i % 23) + "\");  // [x] " + std::to_string(i) + "\n";
  for (int i = 0; i < 260; ++i)
    rows += "| " + std::to_string(i) + " | " + repeat("r", 5 + i % 31) + " | *" +
            std::to_string(i * 13 % 97) + "* |\n";
  for (int i = 0; i < 120; ++i)
    items += "- item " + std::to_string(i) + " " + repeat("w", 30) + "\n";
  for (int i = 0; i < 60; ++i)
    nested += "- **part " + std::to_string(i) + "**\n  - *step* `call()`\n    > a remark " +
              repeat("q", i % 17) + "\n";
  std::string widening;  // the column shares of the first rows hold for every part
  for (int i = 0; i < 400; ++i)
    widening += "| " + std::to_string(i) + " | " + repeat("t", i / 6) + " | x |\n";
  const std::string head = "| n | text | note |\n|---|:--|--:|\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"code block, closed, then prose", "Intro:\n\n```cpp\n" + code + "```\n\nAfter.\n\nMore.\n"},
      {"code block left open", "```\n" + code},
      {"tilde fence with a longer backtick run inside",
       "~~~~\n" + code + "```\n" + code + "~~~~\n"},
      {"code block, then a list with no blank line", "```\n" + code + "```\n" + items},
      {"two code blocks in a row", "```\n" + code + "```\n\n```\n" + code + "```\n\nEnd.\n"},
      {"table, then prose", "Rows:\n\n" + head + rows + "\nAll in range.\n"},
      {"table, then a long list", head + rows + "\n" + items + "\nDone.\n"},
      {"table with no outer pipes", "n | text\n--|--\n" + repeat("1 | two\n", 900)},
      {"table whose rows widen", head + widening},
      {"table, then a link definition",
       head + rows + "\nSee [it][r].\n\n[r]: https://example.com\n"},
      {"nested lists", "# Outline\n\n" + nested + "\n" + nested + "\nThe end.\n"},
  };
  for (const auto& c : cases) {
    vestral_desktop::app::convo::md::GrowingPieces growing;
    std::vector<DisplayPiece> before;
    for (size_t n = 0; n <= c.text.size(); n += 1 + n % 53) {
      const std::string_view part = std::string_view(c.text).substr(0, n);
      const auto change = growing.grow(part);
      const auto whole = display_pieces(part);
      ASSERT_LE(change.kept, before.size()) << c.name << " at " << n << " bytes";
      std::vector<DisplayPiece> shown(before.begin(), before.begin() + std::ptrdiff_t(change.kept));
      shown.insert(shown.end(), change.rest.begin(), change.rest.end());
      ASSERT_EQ(shown, whole) << c.name << " at " << n << " bytes";
      before = whole;
    }
    EXPECT_EQ(growing.pieces(c.text), display_pieces(c.text)) << c.name;
  }
}

// Words of prose, `count` of them, from `from` on: plain words with a comma now and then.
std::string words(int count, int from = 0) {
  std::string out;
  for (int i = from; i < from + count; ++i)
    out += "word" + std::to_string(i % 89) + (i % 11 == 0 ? ", and then " : " ");
  return out;
}

// The text a reader sees in a piece of Markdown, read without extensions: its text and code, each
// run of spaces and line breaks one space; and whether it reads as one paragraph and nothing else.
struct Seen {
  std::string text;
  bool one_paragraph = false;
};

Seen seen_in_piece(const std::string& md) {
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
      cmark_parse_document(md.data(), md.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
  Seen out;
  cmark_node* top = cmark_node_first_child(doc.get());
  out.one_paragraph =
      top && !cmark_node_next(top) && cmark_node_get_type(top) == CMARK_NODE_PARAGRAPH;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> it(cmark_iter_new(doc.get()),
                                                             &cmark_iter_free);
  for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE;
       ev = cmark_iter_next(it.get())) {
    cmark_node* n = cmark_iter_get_node(it.get());
    const auto t = cmark_node_get_type(n);
    if (ev != CMARK_EVENT_ENTER) continue;
    std::string_view add;
    if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE) add = cmark_node_get_literal(n);
    if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK) add = "\n";
    for (const char ch : add)
      if (ch != ' ' && ch != '\n')
        out.text += ch;
      else if (!out.text.empty() && out.text.back() != ' ')
        out.text += ' ';
  }
  return out;
}

bool blank_between_words(char c) { return c == ' '; }

// The code point of the UTF-8 character that starts at `at`, or that ends there when `before`.
char32_t code_point_of(const std::string& s, size_t at, bool before) {
  if (before)
    for (--at; at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;) --at;
  const auto b = static_cast<unsigned char>(s[at]);
  const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  char32_t c = len == 1 ? b : b & (0x3Fu >> (len - 1));
  for (size_t i = 1; i < len && at + i < s.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3Fu);
  return c;
}

bool unspaced_script(char32_t c) {
  return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// Long paragraphs cut into the paragraphs the display shows: each part ends where a word ends and
// the next begins where the next word begins (two characters of a script written without spaces
// count as two words; a word longer than a part is cut between two of its characters), no part is
// over the bound or left nearly empty, and the parts one after the other hold the whole text.
TEST(ConvoBlocks, a_long_paragraph_is_cut_between_words) {
  constexpr size_t most = 2100;     // about 2,000 bytes, and a short span that ends a part
  constexpr size_t least = 800;     // what any part but the last holds at the least
  constexpr size_t longest = 2000;  // a word longer than this may be cut inside
  const std::string cjk_text = repeat("这是一段很长的中文文字，没有空格。", 200);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain words", words(1500)},
      {"words with punctuation", repeat("It's a (fine) day - isn't it? Yes: \"quite\", well-known; "
                                        "right... [sic] 3.14 and 42%. ",
                                        120)},
      {"Chinese, no spaces", cjk_text},
      {"Japanese and Korean", repeat("日本語の文章です。한국어 문장입니다", 250)},
      {"Latin words inside Chinese", repeat("我们使用Python和C++编写程序，版本3.12很好。", 300)},
      {"scripts mixed", repeat("文字 word 文字和文字 " + words(3) + "中文 ", 200)},
      {"one very long word", words(300) + repeat("x", 5000) + " " + words(300)},
      {"a very long word of two-byte letters", words(120) + repeat("é", 3000) + " " + words(120)},
      {"a very long word of CJK-free three-byte letters", repeat("€", 2500) + " end"},
      {"emphasis near the cuts", repeat(words(37) + "*some emphasis* **strong words** ", 40)},
      {"code spans near the cuts", repeat(words(41) + "`a code span` ", 40)},
      {"links near the cuts",
       repeat(words(43) + "[the text of a link](https://example.com/x) ", 40)},
      {"spans inside words", repeat(words(29) + "pre*fix*post and `x`y and [li](z)nk ", 60)},
      {"entities", repeat("fish &amp; chips &copy; caf&eacute; &#x4E2D;&#x6587; ", 250)},
      {"line breaks", repeat(words(12) + "\n", 120)},
      {"hard line breaks", repeat(words(9) + "\\\n", 150)},
      {"emphasis around all of it", "_" + words(1500) + "_"},
  };
  // Each case on its own, so that one that fails stops only itself.
  const auto check = [&](const char* name, const std::string& md) {
    const std::string whole = seen_in_piece(md).text;
    const auto pieces = display_pieces(md);
    ASSERT_GE(pieces.size(), 2u) << name;
    size_t at = 0;  // in `whole`
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Seen part = seen_in_piece(pieces[i].text);
      const std::string where = std::string(name) + ", part " + std::to_string(i);
      EXPECT_TRUE(part.one_paragraph) << where;
      const size_t from = part.text.find_first_not_of(' ');
      ASSERT_NE(from, std::string::npos) << where << " is empty";
      const std::string text = part.text.substr(from, part.text.find_last_not_of(' ') + 1 - from);
      EXPECT_LE(text.size(), most) << where;
      if (i + 1 < pieces.size()) {
        EXPECT_GE(text.size(), least) << where;
      }
      while (at < whole.size() && blank_between_words(whole[at])) ++at;
      // Where this part begins is where a word begins.
      if (i > 0 && !blank_between_words(whole[at - 1])) {
        size_t word = at, end = at;
        while (word > 0 && !blank_between_words(whole[word - 1])) --word;
        while (end < whole.size() && !blank_between_words(whole[end])) ++end;
        const bool between_letters = unspaced_script(code_point_of(whole, at, true)) &&
                                     unspaced_script(code_point_of(whole, at, false));
        EXPECT_TRUE(between_letters || end - word > longest)
            << where << " begins inside a word: ..."
            << whole.substr(at - std::min<size_t>(at, 20), std::min<size_t>(at, 20)) << "|"
            << whole.substr(at, 20) << "...";
        EXPECT_NE(static_cast<unsigned char>(whole[at]) & 0xC0, 0x80)
            << where << " begins inside a character";
      }
      ASSERT_EQ(text, whole.substr(at, text.size())) << where << " holds the text in order";
      at += text.size();
    }
    while (at < whole.size() && blank_between_words(whole[at])) ++at;
    EXPECT_EQ(at, whole.size()) << name << ": the parts hold the whole text";
  };
  for (const auto& c : cases) check(c.name, c.text);
}

// Long paragraphs growing at the end of an answer, byte by byte and in uneven steps, with what may
// reach across the places the bounds cut them at (spans and brackets opened before and closed
// after, entities, autolinks, raw HTML, other scripts, words longer than a cut), and lines that
// turn the paragraph into something else: at every length the growing pieces are the pieces of the
// whole, and those a growth says it kept are those it gave before.
TEST(ConvoBlocks, a_growing_long_paragraph_is_the_pieces_of_the_whole) {
  const std::string cjk = repeat("这是一段很长的中文文字，没有空格。", 30);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain words", "In one breath: " + words(620) + "\n"},
      {"after a heading and a paragraph", "# Title\n\nIntro.\n\n" + words(600)},
      {"emphasis open across cuts", "Start *" + words(300) + "* then **" + words(300) + "** end"},
      {"emphasis never closed", "Some _" + words(450) + " and ~~more " + words(150)},
      {"emphasis closed by a later run", "**a *" + words(280) + "* b** " + words(280) + "***"},
      {"code span across cuts", "Run `" + words(300) + "` and " + words(300)},
      {"backtick run closed by a longer one", "A ``x` " + words(300) + " `` y " + words(300)},
      {"backtick run never closed", "A ``` b " + words(600)},
      {"link text across cuts", "See [" + words(300) + "](https://example.com/a) " + words(300)},
      {"link destination across cuts", "See [it](<" + words(300) + ">) and " + words(300)},
      {"brackets that make no link", "A [" + words(250) + "] (" + words(150) + ") " + words(200)},
      {"image across cuts", "An ![" + words(300) + "](pic.png) " + words(300)},
      {"entities", repeat("fish &amp; chips &copy; &#x4E2D; &#20013; &bogus; &am ", 90)},
      {"entity split at a cut", words(280) + "&amp" + words(10) + "&amp;" + words(300)},
      {"autolinks", repeat("see <https://example.com/a_b> www.example.com and a@b.example ", 75)},
      {"angle bracket open across cuts",
       "A <https://example.com/" + repeat("x", 2400) + "> b " + words(300)},
      {"raw HTML across cuts", "A <span title='" + words(300) + "'>in</span> " + words(300)},
      {"escapes", repeat(R"(one \* two \` three \[ four \_ five \\ six )", 110)},
      {"text of another script", cjk + "*强调*" + cjk + "`代码`" + cjk},
      {"scripts mixed", repeat("文字 word 文字*强调*文字 " + words(3) + "中", 75)},
      {"very long words", repeat("x", 2500) + " " + words(150) + repeat("y", 2500) + " end"},
      {"many spans, then words", repeat("*a* `b` ", 130) + words(450)},
      {"spans past the allowance all through it", repeat("*a* `b` " + words(4), 150)},
      {"a long word that ends as an address", repeat("x", 2500) + "@example.com " + words(300)},
      {"a long word with an address inside",
       repeat("u", 2500) + "@example." + repeat("v", 2500) + " a"},
      {"lines, breaks and indented lines",
       repeat(words(20) + "\n   " + words(15) + "  \n" + words(10) + "\\\n", 12)},
      {"a heading underline under it", words(600) + "\n===\nAfter."},
      {"a rule-like underline under it", words(600) + "\n---\n" + words(50)},
      {"its first line a table's header", "a | b " + words(600) + "\n--|--\n1 | 2\n"},
      {"a table under a later line", words(450) + "\n" + words(150) + "\nx | y\n-|-\n1 | 2\n"},
      {"a list right under it", words(600) + "\n- item\n- more " + words(100)},
      {"a code fence right under it", words(600) + "\n```\ncode " + words(100)},
      {"another paragraph after it", words(400) + "\n\n" + words(400)},
      {"a link definition arriving late", "See [x]. " + words(600) + "\n\n[x]: https://a.b\n"},
      {"line ends of another system", repeat(words(40) + "\r\n", 14) + "\r\n" + words(200)},
  };
  for (const auto& c : cases) {
    vestral_desktop::app::convo::md::GrowingPieces growing;
    std::vector<DisplayPiece> before;
    // Byte by byte in one stretch of seven, in uneven steps between.
    for (size_t n = 0; n <= c.text.size(); n += (n / 97) % 7 == 0 ? 1 : 1 + n % 89) {
      const std::string_view part = std::string_view(c.text).substr(0, n);
      const auto change = growing.grow(part);
      const auto whole = display_pieces(part);
      ASSERT_LE(change.kept, before.size()) << c.name << " at " << n << " bytes";
      std::vector<DisplayPiece> shown(before.begin(), before.begin() + std::ptrdiff_t(change.kept));
      shown.insert(shown.end(), change.rest.begin(), change.rest.end());
      ASSERT_EQ(shown, whole) << c.name << " at " << n << " bytes";
      before = whole;
    }
    EXPECT_EQ(growing.pieces(c.text), display_pieces(c.text)) << c.name;
  }
}

// What a text asks of the layout, as the reader sees it: the deepest nesting of quotes and lists,
// the most spans in one block, and the characters of its text in order.
struct Shape {
  int depth = 0;
  int spans = 0;
  size_t paragraph = 0;  // the most text in one paragraph, in bytes
  std::string words;
};

Shape shape_of(const std::string& text) {
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
      cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
  Shape out;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> it(cmark_iter_new(doc.get()),
                                                             &cmark_iter_free);
  int depth = 0, spans = 0;
  size_t run = 0;
  for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE;
       ev = cmark_iter_next(it.get())) {
    cmark_node* n = cmark_iter_get_node(it.get());
    const auto t = cmark_node_get_type(n);
    if (t == CMARK_NODE_LIST || t == CMARK_NODE_BLOCK_QUOTE) {
      depth += ev == CMARK_EVENT_ENTER ? 1 : -1;
      out.depth = std::max(out.depth, depth);
    }
    if (ev != CMARK_EVENT_ENTER) continue;
    if (t == CMARK_NODE_PARAGRAPH || t == CMARK_NODE_HEADING) spans = 0, run = 0;
    if (t == CMARK_NODE_EMPH || t == CMARK_NODE_STRONG || t == CMARK_NODE_CODE ||
        t == CMARK_NODE_LINK)
      out.spans = std::max(out.spans, ++spans);
    if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE)
      out.paragraph = std::max(out.paragraph, run += std::strlen(cmark_node_get_literal(n)));
    // Text past the nesting the display takes may come out as code: its letters count all the
    // same, and how spaces and line ends fall between nodes does not.
    if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE || t == CMARK_NODE_CODE_BLOCK)
      for (const char* c = cmark_node_get_literal(n); *c; ++c)
        if (*c != ' ' && *c != '\n') out.words += *c;
  }
  return out;
}

// A text within the bounds is shown as written; one beyond them is cut down to them, nesting and
// spans alike, without losing a word of its text.
TEST(ConvoBlocks, bounds_cut_nesting_and_spans_but_keep_the_text) {
  const Bounds bounds{4, 10};
  for (const std::string& fine :
       {std::string("Plain *text* with `code` and [a link](https://a.invalid)."),
        std::string("- a\n  - b\n    - c\n\n> q\n> > r\n"),
        std::string("| a | b |\n|---|---|\n| *1* | 2 |\n"), repeat("*a* ", 10)})
    EXPECT_EQ(bounded(fine, bounds), fine);

  struct Case {
    const char* what;
    std::string text;
  };
  std::string stairs;  // a list nested one level deeper on every line
  for (int d = 0; d < 12; ++d)
    stairs += std::string(size_t(d) * 2, ' ') + "- step" + std::to_string(d) + "\n";
  const std::vector<Case> cases = {
      {"a list nested 50,000 deep", repeat("- ", 50000) + "bottom"},
      {"quotes nested 50,000 deep", repeat("> ", 50000) + "bottom"},
      {"a list nested on every line", stairs},
      {"quotes and lists in turn", repeat("> - ", 20) + "inside\n\nafter"},
      {"a run of emphasis", repeat("*a* _b_ **c** `d` ", 300)},
      {"links and code in a list item", "- " + repeat("[x](https://a.invalid) `y` ", 50)},
      {"a long paragraph of short pieces", repeat("[\n\\\\\n", 5000)},
      {"a long paragraph of words", repeat("word ", 4000)},
      {"a long run of one mark", std::string(35000, '*')},
      {"one emphasis around a long paragraph", "_" + repeat("word ", 4000) + "_"},
      {"nested emphasis around many pieces", "**_" + repeat("a `b` ", 3000) + "_**"},
  };
  for (const auto& c : cases) {
    const std::string out = bounded(c.text, bounds);
    const Shape before = shape_of(c.text), after = shape_of(out);
    EXPECT_LE(after.depth, bounds.depth) << c.what;
    EXPECT_LE(after.spans, bounds.spans) << c.what;
    EXPECT_LE(after.paragraph, 4000u) << c.what;
    EXPECT_EQ(after.words, before.words) << c.what << ": the text is kept, in order";
  }
}

}  // namespace
