// Where a growing answer may be cut into pieces that are laid out one by one: before top-level
// blocks that follow a blank line, never inside a code block, a list or a quote, and not at all
// when the text may define link references or footnotes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/convo/markdown.h"

namespace {

using vestral_desktop::app::convo::md::block_starts;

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

}  // namespace
