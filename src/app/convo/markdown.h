// Markdown as the citation scan sees it: CommonMark with the GitHub extensions (tables,
// strikethrough, autolink literals, footnotes, task lists), reduced to the nodes the scan cares
// about, each with its byte range in the parsed text.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestral_desktop::app::convo::md {

struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const Range&) const = default;
};

struct Node {
  enum class Kind {
    Container,  // document, quotes, lists, paragraphs, headings, tables, emphasis, …
    Text,       // plain text: the only thing a citation may be found in
    Code,       // inline code
    CodeBlock,  // fenced or indented code
    Link,       // links and link references: their text is not prose
    Other,      // HTML, images, footnote references, breaks, …
  };
  Kind kind = Kind::Other;
  // Byte range in the parsed text; absent when the parser's position could not be tied to the
  // text for sure (a text node without a range is never scanned).
  std::optional<Range> range;
  std::vector<Node> children;
};

// The tree of `text`; when the parser gives up or its library cannot be opened, the reason.
std::expected<Node, std::string> parse(std::string_view text);

// The ranges of the text nodes outside links, code, HTML and images, in document order.
std::vector<Range> prose_ranges(const Node& root);

// Sorted by start and coalesced; ranges that touch are joined.
std::vector<Range> merge(std::vector<Range> ranges);

// The last code block in document order (a nested block counting after its container) whose end
// is at or after `offset`.
const Node* last_code_reaching(const Node& root, std::size_t offset);

// Where `text` may be cut into pieces that a CommonMark reader shows one after the other exactly
// as it shows the whole: the start of each top-level block that follows a blank line (the first
// piece starts at 0), except between two code blocks, which are shown together; and inside a long
// tight bullet list, at an item about every 2,000 bytes (the piece before it ends with that
// list's line, not a blank one). A growing answer then lays out again only its last piece. No cut
// at all when the text may define link references or footnotes, which links in other pieces would
// use.
std::vector<std::size_t> block_starts(std::string_view text);

// What one piece of an answer may ask of the layout: quotes and lists nested at most `depth` deep,
// and at most `spans` inline spans (emphasis, code, links, images, strikethrough) in one block.
struct Bounds {
  int depth = 12;
  int spans = 200;
};

// `text` as the display lays it out: the text itself when it keeps within `bounds`; otherwise
// the same Markdown with the quotes and lists nested too deep opened into the level above (their
// paragraphs kept, in order), the spans past a block's allowance turned into their plain text, and
// a paragraph of more than a few thousand bytes of text cut into paragraphs of about that size.
// No text is lost. Linear in the text; nothing here recurses on the text's nesting.
std::string bounded(std::string_view text, Bounds bounds = {});

// `text` with each image (`![alt](name)`, or an HTML image tag) written as its alternative text,
// for a label that would otherwise open the file an image names; the text itself when it has none.
std::string images_as_text(std::string_view text);

// One piece of what the display reads.
struct DisplayPiece {
  std::string text;
  // The next piece goes on with this one's list: it is shown right under it, with no gap.
  bool runs_on = false;
  // The piece goes on with the table of the piece above: its table's first row repeats that
  // table's header, to be left out of the display.
  bool repeats_header = false;
  // The share of a cut table's width each of its columns takes, in percent, the same in every
  // piece of that table, so that their columns line up; empty for a piece with no cut table.
  std::vector<int> columns;
  bool operator==(const DisplayPiece&) const = default;
};

// What the display reads, piece by piece, for `text`: the pieces `block_starts` cuts it into, each
// kept within the bounds; a piece the bounds change (a long paragraph they cut into several) is
// cut again, so that a paragraph that grows changes only its last part. A long top-level fenced
// code block or table is cut between its lines too, each part read alone as a block of its kind:
// a code part in the block's own fences, a table part under the table's header and delimiter rows
// again (`repeats_header`).
std::vector<DisplayPiece> display_pieces(std::string_view text);

// `display_pieces` for a text that grows: given a text that goes on from the one before, it
// reads again only from the start of that text's second-to-last top-level piece (`block_starts`)
// and keeps what it had made of the pieces before, so a token costs the same at the end of a long
// answer as at its start. Any other text is read whole. Gives what `display_pieces` gives.
// How a long top-level code block or table was cut into parts (`display_pieces`): a text that grows
// inside it, or after it, is read again only from the block's second-to-last part on, under the
// block's opening lines, so a token costs the same at the end of a megabyte of code as at its
// start.
struct LongBlockCut {
  std::vector<std::size_t> cuts;  // where its parts after the first begin, in the whole text
  std::string opening;            // the lines every part repeats (the fence, the table's header)
  bool table = false;
  std::vector<int> shares;  // a table's column shares, the same in every part
};

// How a long paragraph that ends the text is read as it grows: from `at` on, a place in it before
// which nothing more text brings can change how it reads (no delimiter, backtick run, bracket or
// angle bracket still open), and where the bounds begin one of the paragraphs they cut it into. The
// rest is read alone, as a paragraph of its own, and shows as the pieces of the whole from there.
struct ParagraphCut {
  std::size_t at = 0;    // in the whole text
  std::size_t kept = 0;  // the group's pieces before it
  int spans = 0;         // the spans of the paragraph before it, counting toward its allowance
};

class GrowingPieces {
 public:
  std::vector<DisplayPiece> pieces(std::string_view text);
  // What `pieces` gives for `text`, as a change from what it gave last: the first `kept` pieces
  // are as they were, `rest` the pieces after them.
  struct Change {
    std::size_t kept = 0;
    std::vector<DisplayPiece> rest;
  };
  Change grow(std::string_view text);
  // `grow` for the text last given followed by `tail`, without looking at the text before it.
  Change append(std::string_view tail);
  // Every piece of the text last given.
  std::vector<DisplayPiece> shown() const;

 private:
  struct Group {
    std::vector<DisplayPiece> shown;   // what one of the `block_starts` pieces shows as
    std::optional<LongBlockCut> cut;   // the long block cut in it, when there is one
    std::optional<ParagraphCut> para;  // the long paragraph it is, when it ends the text
  };
  Group group_of(std::string_view text, std::size_t from, std::size_t to);
  // Reads the long paragraph that ends `text_` again only from its `ParagraphCut`; nothing when it
  // cannot go on so.
  std::optional<Change> go_on_paragraph();
  // Reads the text again from inside the long block of group `g`; the pieces kept, or nothing
  // when the block cannot go on so.
  std::optional<std::size_t> resume(std::string_view text, std::size_t g);
  // Reads `text_` again: from its last groups when it `grew` from the text before, else whole.
  Change read(bool grew);

  std::string text_;
  std::vector<std::size_t> starts_;  // `block_starts` of `text_`
  std::vector<Group> groups_;        // one per start
  bool defines_ = false;             // a line of `text_` may define a link reference or a footnote
  std::size_t checked_ = 0;  // where the last line of `text_` starts: the lines before are read
};

}  // namespace vestral_desktop::app::convo::md
