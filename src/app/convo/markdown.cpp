#include "app/convo/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/convo/cmark_lazy.h"

namespace vestral_desktop::app::convo::md {

namespace {

// The parser reports line and column (1-based, in bytes) for every node. For blocks these are
// right; for text inside a paragraph they drift in a few places (a continuation line that was
// indented, the line after a backslash line break, the end of a run holding escapes), and a text
// node's literal differs from its source wherever escapes and entities were read. So the column
// only says where to look: a text node gets a range only where its literal can be walked against
// the source (escapes and entities taken into account), at that spot, just past its leading
// spaces, or else at the first place after the previous text inside the enclosing block. A node
// that matches nowhere gets no range and is left alone by the scan.
// Where each line starts, with the parser's line endings: "\n", "\r\n" and a lone "\r".
std::vector<std::size_t> starts_of_lines(std::string_view text) {
  std::vector<std::size_t> out{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
      out.push_back(i + 1);
  }
  return out;
}

class Locator {
 public:
  // The fallback search may walk the source this many times over in all, so an answer full of
  // text nodes that match nowhere costs time linear in its length.
  static constexpr std::size_t SEARCH_PASSES = 8;

  explicit Locator(std::string_view text)
      : text_(text),
        line_starts_(starts_of_lines(text)),
        search_budget_(SEARCH_PASSES * text.size() + 4096) {}

  // Byte offset of (line, column); `after` makes an inclusive end column exclusive.
  std::optional<std::size_t> offset(int line, int column, bool after) const {
    if (line <= 0 || std::size_t(line) > line_starts_.size()) return std::nullopt;
    const std::size_t base = line_starts_[std::size_t(line) - 1];
    const std::size_t at = base + std::size_t(std::max(column, 1)) - (after ? 0 : 1);
    return std::min(at, text_.size());
  }

  // The end of the line `line` (before its line feed), or the text's end.
  std::size_t line_end(int line) const {
    if (line <= 0) return text_.size();
    if (std::size_t(line) >= line_starts_.size()) return text_.size();
    return line_starts_[std::size_t(line)];
  }

  std::optional<Range> locate(std::string_view literal, std::optional<std::size_t> guess,
                              std::size_t lo, std::size_t hi) {
    lo = std::max(lo, cursor_);
    hi = std::min(hi, text_.size());
    auto take = [&](std::size_t at) -> std::optional<Range> {
      if (at < lo || at > hi) return std::nullopt;
      const auto end = walk(at, literal);
      if (!end || *end > hi) return std::nullopt;
      cursor_ = *end;
      return Range{at, *end};
    };
    if (guess) {
      if (auto r = take(*guess)) return r;
      std::size_t p = *guess;
      while (p < hi && (text_[p] == ' ' || text_[p] == '\t')) ++p;
      if (p != *guess)
        if (auto r = take(p)) return r;
    }
    for (std::size_t p = lo; p <= hi && search_budget_ > 0; ++p) {
      --search_budget_;
      if (auto r = take(p)) return r;
    }
    return std::nullopt;
  }

 private:
  static bool is_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
  }

  // The end of an entity reference ("&name;", "&#123;", "&#x1F;") starting at `at`.
  std::optional<std::size_t> entity_end(std::size_t at) const {
    std::size_t i = at + 1;
    while (i < text_.size() && i - at <= 33) {
      const char c = text_[i];
      if (c == ';') return i > at + 1 ? std::optional(i + 1) : std::nullopt;
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c == '#' && i == at + 1);
      if (!ok) return std::nullopt;
      ++i;
    }
    return std::nullopt;
  }

  static std::size_t utf8_len(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
  }

  // Walks `literal` against the source from `at`; the source end when every byte is accounted
  // for.
  std::optional<std::size_t> walk(std::size_t at, std::string_view literal) {
    std::size_t i = at;
    std::size_t j = 0;
    while (j < literal.size()) {
      if (search_budget_ > 0) --search_budget_;
      if (i >= text_.size()) return std::nullopt;
      const char c = text_[i];
      if (c == '\\' && i + 1 < text_.size() && is_punct(text_[i + 1]) &&
          literal[j] == text_[i + 1]) {
        i += 2;
        ++j;
        continue;
      }
      if (c == '&') {
        if (const auto e = entity_end(i);
            e && !literal.substr(j).starts_with(text_.substr(i, *e - i))) {
          i = *e;
          j += utf8_len(static_cast<unsigned char>(literal[j]));
          continue;
        }
      }
      if (c != literal[j]) return std::nullopt;
      ++i;
      ++j;
    }
    return j == literal.size() ? std::optional(i) : std::nullopt;
  }

  std::string_view text_;
  std::vector<std::size_t> line_starts_;
  std::size_t cursor_ = 0;
  std::size_t search_budget_;
};

Node::Kind kind_of(cmark_node* n) {
  switch (cmark_node_get_type(n)) {
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_PARAGRAPH:
    case CMARK_NODE_HEADING:
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_FOOTNOTE_DEFINITION:
      return Node::Kind::Container;
    case CMARK_NODE_TEXT:
      return Node::Kind::Text;
    case CMARK_NODE_CODE:
      return Node::Kind::Code;
    case CMARK_NODE_CODE_BLOCK:
      return Node::Kind::CodeBlock;
    case CMARK_NODE_LINK:
      return Node::Kind::Link;
    default:
      break;
  }
  const char* name = cmark_node_get_type_string(n);
  const std::string_view s = name ? name : "";
  if (s == "table" || s == "table_header" || s == "table_row" || s == "table_cell" ||
      s == "strikethrough")
    return Node::Kind::Container;
  return Node::Kind::Other;
}

bool is_block(cmark_node* n) {
  const auto t = cmark_node_get_type(n);
  if ((t & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK) return true;
  const char* name = cmark_node_get_type_string(n);
  return name && std::string_view(name).starts_with("table");
}

struct Block {
  std::size_t lo = 0;
  std::size_t hi = 0;
};

// Containers nested deeper than this keep their node but not their contents: the tree is walked
// recursively, and an answer of thousands of nested quotes must not run the thread out of stack.
// Text that deep is left out of the citation scan.
constexpr int MAX_DEPTH = 200;

Node build(cmark_node* n, Locator& loc, Block block, int depth = 0) {
  Node out;
  out.kind = kind_of(n);
  const int sl = cmark_node_get_start_line(n);
  const int sc = cmark_node_get_start_column(n);
  const int el = cmark_node_get_end_line(n);
  const int ec = cmark_node_get_end_column(n);
  if (is_block(n) && sl > 0) {
    if (const auto lo = loc.offset(sl, 1, false)) block.lo = *lo;
    if (el >= sl) block.hi = loc.line_end(el);
  }
  switch (out.kind) {
    case Node::Kind::Text: {
      const char* lit = cmark_node_get_literal(n);
      out.range = loc.locate(lit ? lit : "", loc.offset(sl, sc, false), block.lo, block.hi);
      break;
    }
    case Node::Kind::CodeBlock: {
      const auto b = loc.offset(sl, sc, false);
      const auto e = loc.offset(el, ec, true);
      if (b && e && *e >= *b) out.range = Range{*b, *e};
      break;
    }
    default:
      break;
  }
  if (depth >= MAX_DEPTH) return out;
  for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c))
    out.children.push_back(build(c, loc, block, depth + 1));
  return out;
}

void collect_prose(const Node& n, std::vector<Range>& out) {
  for (const Node& c : n.children) {
    if (c.kind == Node::Kind::Text && c.range) out.push_back(*c.range);
    if (c.kind == Node::Kind::Container) collect_prose(c, out);
  }
}

void last_code(const Node& n, std::size_t offset, const Node*& found) {
  if (n.kind == Node::Kind::CodeBlock && n.range && n.range->end >= offset) found = &n;
  for (const Node& c : n.children) last_code(c, offset, found);
}

// The reader checks every container still open on each line it reads, so a line that opens
// thousands of quotes or lists ("> > > …", "- - - …") makes each later line cost that much. At
// most this many container marks are taken at the start of a line; the text keeps the rest out.
constexpr int MAX_MARKS = 32;

// The end of one container mark (a quote's ">", a bullet, a number with "." or ")", each with the
// spaces before it) at `i`, or `i` itself when there is none.
std::size_t mark_end(std::string_view line, std::size_t i) {
  std::size_t j = i;
  while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
  if (j >= line.size()) return i;
  const auto spaced = [&](std::size_t k) {
    return k < line.size() && (line[k] == ' ' || line[k] == '\t');
  };
  if (line[j] == '>') return j + 1;
  if ((line[j] == '-' || line[j] == '*' || line[j] == '+') && spaced(j + 1)) return j + 2;
  std::size_t d = j;
  while (d < line.size() && d - j < 9 && line[d] >= '0' && line[d] <= '9') ++d;
  if (d > j && d < line.size() && (line[d] == '.' || line[d] == ')') && spaced(d + 1)) return d + 2;
  return i;
}

// `text` with the container marks past `MAX_MARKS` at the start of each line turned into spaces
// (so that every byte keeps its offset; what follows reads as the deepest container's text, or
// as code), or left out when `drop`; nothing when no line has that many.
std::optional<std::string> capped_marks(std::string_view text, bool drop = false) {
  std::vector<std::pair<std::size_t, std::size_t>> past;  // the marks past the allowance
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(at, end - at);
    std::size_t i = 0;
    int marks = 0;
    for (std::size_t next = mark_end(line, i); next != i && marks < MAX_MARKS;
         next = mark_end(line, i)) {
      i = next;
      ++marks;
    }
    std::size_t rest = i;
    for (std::size_t next = mark_end(line, rest); next != rest; next = mark_end(line, rest))
      rest = next;
    if (rest != i) past.emplace_back(at + i, at + rest);
    at = end;
  }
  if (past.empty()) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (const auto& [from, to] : past) {
    out.append(text.substr(copied, from - copied));
    if (!drop) out.append(to - from, ' ');
    copied = to;
  }
  out.append(text.substr(copied));
  return out;
}

using Tree = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;

// The document tree of `text` with the extensions attached; null when the parser gives up or
// when the library cannot be opened (then `why`, when given, gets the loader's message), and the
// text is taken as it is.
Tree parse_tree(std::string_view text, std::string* why = nullptr) {
  if (auto ok = cmark_lazy::open(); !ok) {
    if (why) *why = std::move(ok.error());
    return Tree(nullptr, &cmark_node_free);
  }
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  using Parser = std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)>;
  Parser parser(cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES), &cmark_parser_free);
  if (!parser) return Tree(nullptr, &cmark_node_free);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  const std::optional<std::string> capped = capped_marks(text);
  const std::string_view fed = capped ? std::string_view(*capped) : text;
  cmark_parser_feed(parser.get(), fed.data(), fed.size());
  return Tree(cmark_parser_finish(parser.get()), &cmark_node_free);
}

// A line that may define a link reference or a footnote: up to three spaces, then "[label]:".
bool may_define(std::string_view line) {
  std::size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '[') return false;
  const auto close = line.find("]:", i + 1);
  return close != std::string_view::npos && close > i + 1;
}

// `block_starts` of a text that holds no link reference or footnote definition, read as if the last
// cut were `before` bytes ahead of its start.
std::vector<std::size_t> block_starts_in(std::string_view text, std::size_t before);

// A block that a reader lays out alone exactly as inside the whole text. Tables and rules are not:
// ending a document, they get an empty line of their own after them; HTML is left whole too.
bool plain_block(cmark_node* n, int depth = 0) {
  if (!n || depth > MAX_DEPTH) return false;
  switch (cmark_node_get_type(n)) {
    case CMARK_NODE_PARAGRAPH:
    case CMARK_NODE_HEADING:
    case CMARK_NODE_CODE_BLOCK:
      return true;  // inline content only
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_BLOCK_QUOTE:
      for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c))
        if (!plain_block(c, depth + 1)) return false;
      return true;
    default:
      return false;
  }
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool nests(cmark_node* n) {
  const auto t = cmark_node_get_type(n);
  return t == CMARK_NODE_LIST || t == CMARK_NODE_BLOCK_QUOTE;
}

// A block that holds other blocks rather than inline content.
bool holds_blocks(cmark_node* n) {
  switch (cmark_node_get_type(n)) {
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_FOOTNOTE_DEFINITION:
      return true;
    default:
      return false;
  }
}

bool is_span(cmark_node* n) {
  switch (cmark_node_get_type(n)) {
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_CODE:
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE:
      return true;
    default:
      break;
  }
  const char* name = cmark_node_get_type_string(n);
  return name && std::string_view(name) == "strikethrough";
}

using Iter = std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)>;

// Steps over the rest of the node the iterator stands on.
void skip_inside(cmark_iter* it, cmark_node* n) { cmark_iter_reset(it, n, CMARK_EVENT_EXIT); }

// Replaces `outer`, a quote or list nested too deep, by the blocks of content inside it.
void open_into_parent(cmark_node* outer) {
  std::vector<cmark_node*> leaves;
  const Iter it(cmark_iter_new(outer), &cmark_iter_free);
  for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE;
       ev = cmark_iter_next(it.get())) {
    cmark_node* n = cmark_iter_get_node(it.get());
    if (ev != CMARK_EVENT_ENTER || holds_blocks(n)) continue;
    leaves.push_back(n);
    skip_inside(it.get(), n);
  }
  for (cmark_node* leaf : leaves) cmark_node_insert_before(outer, leaf);
  cmark_node_free(outer);
}

// Replaces a span by its content: code by its text, the others by their children.
void to_plain(cmark_node* span) {
  if (cmark_node_get_type(span) == CMARK_NODE_CODE) {
    cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
    const char* lit = cmark_node_get_literal(span);
    cmark_node_set_literal(text, lit ? lit : "");
    cmark_node_insert_before(span, text);
  } else {
    while (cmark_node* c = cmark_node_first_child(span)) cmark_node_insert_before(span, c);
  }
  cmark_node_free(span);
}

// The bytes of text inside an inline node, and the nodes it is made of.
std::pair<std::size_t, std::size_t> text_size(cmark_node* n) {
  std::size_t size = 0, nodes = 0;
  const Iter it(cmark_iter_new(n), &cmark_iter_free);
  for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE; ev = cmark_iter_next(it.get()))
    if (ev == CMARK_EVENT_ENTER) {
      ++nodes;
      if (const char* lit = cmark_node_get_literal(cmark_iter_get_node(it.get())))
        size += std::strlen(lit) + 1;
    }
  return {size, nodes};
}

// A paragraph whose text runs past `PARAGRAPH_TEXT` bytes is cut into paragraphs of about that
// size, between its inline nodes or inside a long text, where one word ends and the next begins:
// the toolkit's reader adds each piece of a paragraph in time that grows with the paragraph.
constexpr std::size_t PARAGRAPH_TEXT = 2000;

// A paragraph of more inline nodes than this is cut as well: each is one piece the reader adds.
constexpr std::size_t PARAGRAPH_NODES = 256;

// A cut goes back to the last place between two words unless that leaves less than this much in
// the paragraph before it: a word that long is cut where the room ends, between two characters.
constexpr std::size_t PARAGRAPH_LEAST = PARAGRAPH_TEXT / 2;

bool continues_char(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// The code point of the UTF-8 character that starts at `at` in `s`; a byte that starts none reads
// as itself.
char32_t char_at(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || at + len > s.size()) return b;
  char32_t c = b & (0x3Fu >> (len - 1));
  for (std::size_t i = 1; i < len; ++i) {
    if (!continues_char(s[at + i])) return b;
    c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3Fu);
  }
  return c;
}

// The code point of the character that ends at `at` (> 0) in `s`.
char32_t char_before(std::string_view s, std::size_t at) {
  std::size_t i = at - 1;
  while (i > 0 && at - i < 4 && continues_char(s[i])) --i;
  return char_at(s, i);
}

// A character of the scripts written with no spaces between words (Chinese, Japanese, Korean): a
// line may break between two of them.
bool unspaced(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

// Punctuation of those scripts that a line never begins with, and that it never ends with.
bool never_begins(char32_t c) {
  return std::u32string_view(U"、。，．！？：；）」』】》〉").contains(c);
}
bool never_ends(char32_t c) { return std::u32string_view(U"（「『【《〈").contains(c); }

bool is_space(char c) { return c == ' ' || c == '\t'; }

bool ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a paragraph's text `s` may be cut before its byte `at` (0 < at < size), between two
// words: after a run of spaces, or between two characters of a script with no spaces (or one of
// them and a letter or digit).
bool breaks_before(std::string_view s, std::size_t at) {
  if (at == 0 || at >= s.size() || continues_char(s[at]) || is_space(s[at])) return false;
  if (is_space(s[at - 1])) return true;
  const char32_t before = char_before(s, at), here = char_at(s, at);
  if (!unspaced(before) && !unspaced(here)) return false;
  if (!(unspaced(before) || ascii_alnum(before)) || !(unspaced(here) || ascii_alnum(here)))
    return false;
  return !never_ends(before) && !never_begins(here);
}

// The last place in (`lo`, `hi`] that `s` may be cut at between two words, its end counting when
// it ends in a space; `npos` when there is none.
std::size_t last_break(std::string_view s, std::size_t lo, std::size_t hi) {
  if (s.size() <= lo) return std::string_view::npos;
  if (hi >= s.size()) {
    if (is_space(s.back())) return s.size();
    hi = s.size() - 1;
  }
  for (std::size_t q = hi; q > lo; --q)
    if (breaks_before(s, q)) return q;
  return std::string_view::npos;
}

std::string_view literal_of(cmark_node* n) {
  const char* lit = cmark_node_get_literal(n);
  return lit ? std::string_view(lit) : std::string_view();
}

// The bytes of the first (or last) character of the text inside an inline node; none when it holds
// no text.
std::string edge_char(cmark_node* n, bool last) {
  std::string_view edge;
  const Iter it(cmark_iter_new(n), &cmark_iter_free);
  for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE;
       ev = cmark_iter_next(it.get())) {
    if (ev != CMARK_EVENT_ENTER) continue;
    const std::string_view lit = literal_of(cmark_iter_get_node(it.get()));
    if (lit.empty()) continue;
    edge = lit;
    if (!last) break;
  }
  if (edge.empty()) return {};
  if (last) {
    std::size_t i = edge.size() - 1;
    while (i > 0 && edge.size() - i < 4 && continues_char(edge[i])) --i;
    return std::string(edge.substr(i));
  }
  std::size_t len = 1;
  while (len < edge.size() && len < 4 && continues_char(edge[len])) ++len;
  return std::string(edge.substr(0, len));
}

bool is_break(cmark_node* n) {
  const auto t = cmark_node_get_type(n);
  return t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK;
}

// One inline node of a paragraph, with the bytes and nodes it counts for (`text_size`).
struct Inline {
  cmark_node* node = nullptr;
  std::size_t size = 0;
  std::size_t count = 0;
};

// A place to cut a paragraph at: before byte `offset` of the text of its inline node `node`.
struct Cut {
  std::size_t node = 0;
  std::size_t offset = 0;
  bool operator==(const Cut&) const = default;
};

// Where the paragraph made of `kids` may be cut between two words at the start of node `i`, if
// anywhere near: before it, or past the spaces it starts with, or past the line break it is.
std::optional<Cut> word_cut_at(const std::vector<Inline>& kids, std::size_t i) {
  cmark_node* const prev = kids[i - 1].node;
  cmark_node* const next = kids[i].node;
  if (is_break(prev)) return Cut{i, 0};
  if (is_break(next)) {
    if (i + 1 < kids.size()) return Cut{i + 1, 0};
    return std::nullopt;
  }
  const std::string_view before = literal_of(prev);
  const bool prev_text = cmark_node_get_type(prev) == CMARK_NODE_TEXT;
  const bool next_text = cmark_node_get_type(next) == CMARK_NODE_TEXT;
  if (prev_text && !before.empty() && is_space(before.back())) return Cut{i, 0};
  if (next_text) {
    const std::string_view after = literal_of(next);
    std::size_t spaces = 0;
    while (spaces < after.size() && is_space(after[spaces])) ++spaces;
    if (spaces > 0 && spaces < after.size()) return Cut{i, spaces};
    if (spaces > 0 && i + 1 < kids.size()) return Cut{i + 1, 0};
  }
  // Two characters of a script with no spaces, on either side of the place.
  const std::string a = edge_char(prev, true), b = edge_char(next, false);
  if (!a.empty() && !b.empty() && breaks_before(a + b, a.size())) return Cut{i, 0};
  return std::nullopt;
}

// Where to cut the paragraph made of `kids`, in order: each paragraph holds about `PARAGRAPH_TEXT`
// bytes of text or `PARAGRAPH_NODES` nodes and ends where a word does, unless a word longer than
// `PARAGRAPH_LEAST` runs past its room.
std::vector<Cut> plan_cuts(const std::vector<Inline>& kids) {
  std::vector<Cut> cuts;
  const auto fills = [](std::size_t run, std::size_t nodes) {
    return run >= PARAGRAPH_LEAST || nodes >= PARAGRAPH_NODES / 2;
  };
  for (Cut from{0, 0};;) {
    std::size_t run = 0, nodes = 0;
    std::optional<Cut> last;  // the last place between two words since `from`
    std::size_t last_run = 0, last_nodes = 0;
    std::optional<Cut> cut;
    for (std::size_t i = from.node; i < kids.size() && !cut; ++i) {
      cmark_node* const c = kids[i].node;
      const std::size_t off = i == from.node ? from.offset : 0;
      if (cmark_node_get_type(c) == CMARK_NODE_TEXT) {
        const std::string_view lit = literal_of(c);
        const std::size_t room = PARAGRAPH_TEXT - run;
        if (lit.size() - off > room) {
          const std::size_t q = last_break(lit, off, off + room);
          if (q != std::string_view::npos && run + (q - off) >= PARAGRAPH_LEAST) {
            cut = Cut{i, q};
          } else if (last && fills(last_run, last_nodes)) {
            cut = last;
          } else {
            // One word fills the room: cut it between two characters.
            std::size_t at = off + room;
            while (at > off && continues_char(lit[at])) --at;
            if (at == off && Cut{i, off} == from)
              for (++at; at < lit.size() && continues_char(lit[at]);) ++at;
            if (at < lit.size())
              cut = Cut{i, at};
            else if (i + 1 < kids.size())
              cut = Cut{i + 1, 0};
          }
          break;
        }
        if (const std::size_t q = last_break(lit, off, lit.size()); q != std::string_view::npos) {
          last = q == lit.size() ? Cut{i + 1, 0} : Cut{i, q};
          last_run = run + (q - off);
          last_nodes = nodes + 1;
        }
        run += kids[i].size - off;
        nodes += kids[i].count;
      } else {
        run += kids[i].size;
        nodes += kids[i].count;
        if (is_break(c)) {
          last = Cut{i + 1, 0};
          last_run = run;
          last_nodes = nodes;
        }
      }
      if ((run >= PARAGRAPH_TEXT || nodes >= PARAGRAPH_NODES) && i + 1 < kids.size()) {
        if (const auto here = word_cut_at(kids, i + 1))
          cut = here;
        else if (last && fills(last_run, last_nodes))
          cut = last;
        else
          cut = Cut{i + 1, 0};
      }
    }
    if (!cut) return cuts;
    cuts.push_back(*cut);
    from = *cut;
  }
}

// Where one of the paragraphs `cut_paragraph` made begins: its first node, and the text node of
// the paragraph as it was read that this node is part of, from `offset` bytes of its text on.
struct ParagraphStart {
  cmark_node* first = nullptr;
  cmark_node* origin = nullptr;
  std::size_t offset = 0;
};

// Cuts the paragraph made of `kids` at `cuts` (`plan_cuts`), each cut inside a text splitting it.
void apply_cuts(cmark_node* para, const std::vector<Inline>& kids, const std::vector<Cut>& cuts,
                std::vector<ParagraphStart>* starts) {
  // The last piece of the text cut last, that text, and where in it the piece begins.
  cmark_node* split = nullptr;
  std::size_t split_node = kids.size(), split_at = 0;
  for (const Cut& cut : cuts) {
    cmark_node* first = kids[cut.node].node;
    if (cut.offset > 0) {
      const bool again = split_node == cut.node;
      cmark_node* const piece = again ? split : first;
      const std::size_t keep = cut.offset - (again ? split_at : 0);
      const std::string text(literal_of(piece));
      cmark_node* const rest = cmark_node_new(CMARK_NODE_TEXT);
      cmark_node_set_literal(rest, text.substr(keep).c_str());
      cmark_node_set_literal(piece, text.substr(0, keep).c_str());
      cmark_node_insert_after(piece, rest);
      first = split = rest;
      split_node = cut.node;
      split_at = cut.offset;
    }
    cmark_node* const next = cmark_node_new(CMARK_NODE_PARAGRAPH);
    cmark_node_insert_after(para, next);
    if (starts) starts->push_back({first, kids[cut.node].node, cut.offset});
    for (cmark_node* m = first; m;) {
      cmark_node* const after = cmark_node_next(m);
      cmark_node_append_child(next, m);
      m = after;
    }
    para = next;
  }
}

// Cuts a paragraph whose text runs past `PARAGRAPH_TEXT` bytes, or of more than `PARAGRAPH_NODES`
// inline nodes, into paragraphs of about that size (`plan_cuts`). Returns whether it cut.
bool cut_paragraph(cmark_node* para, std::vector<ParagraphStart>* starts = nullptr) {
  bool cut = false;
  std::vector<Inline> kids;
  for (cmark_node* c = cmark_node_first_child(para); c;) {
    const auto [size, count] = text_size(c);
    // A span too large for one paragraph (emphasis around most of it) cannot be cut between its
    // pieces: it gives up its look and its pieces join the paragraph, to be cut like the rest.
    if (is_span(c) && (size > PARAGRAPH_TEXT || count > PARAGRAPH_NODES)) {
      cmark_node* before = cmark_node_previous(c);
      to_plain(c);
      c = before ? cmark_node_next(before) : cmark_node_first_child(para);
      cut = true;
      continue;
    }
    kids.push_back({c, size, count});
    c = cmark_node_next(c);
  }
  const std::vector<Cut> cuts = plan_cuts(kids);
  apply_cuts(para, kids, cuts, starts);
  return cut || !cuts.empty();
}

}  // namespace

std::string images_as_text(std::string_view text) {
  const auto has_img = [](std::string_view s) {
    for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1))
      if (i + 4 <= s.size() && (s[i + 1] | 0x20) == 'i' && (s[i + 2] | 0x20) == 'm' &&
          (s[i + 3] | 0x20) == 'g')
        return true;
    return false;
  };
  if (text.find("![") == std::string_view::npos && !has_img(text)) return std::string(text);
  const Tree doc = parse_tree(text);
  if (!doc) return std::string(text);
  std::vector<cmark_node*> images, tags;
  {
    const Iter it(cmark_iter_new(doc.get()), &cmark_iter_free);
    for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE;
         ev = cmark_iter_next(it.get())) {
      if (ev != CMARK_EVENT_ENTER) continue;
      cmark_node* n = cmark_iter_get_node(it.get());
      const auto t = cmark_node_get_type(n);
      if (t == CMARK_NODE_IMAGE) images.push_back(n);
      const char* lit = cmark_node_get_literal(n);
      if ((t == CMARK_NODE_HTML_INLINE || t == CMARK_NODE_HTML_BLOCK) && lit && has_img(lit))
        tags.push_back(n);
    }
  }
  if (images.empty() && tags.empty()) return std::string(text);
  for (cmark_node* n : images) to_plain(n);
  for (cmark_node* n : tags) {
    // The tag shows as the characters it is written in.
    cmark_node* plain = cmark_node_new(
        cmark_node_get_type(n) == CMARK_NODE_HTML_BLOCK ? CMARK_NODE_PARAGRAPH : CMARK_NODE_TEXT);
    if (cmark_node_get_type(n) == CMARK_NODE_HTML_BLOCK) {
      cmark_node* inner = cmark_node_new(CMARK_NODE_TEXT);
      cmark_node_set_literal(inner, cmark_node_get_literal(n));
      cmark_node_append_child(plain, inner);
    } else {
      cmark_node_set_literal(plain, cmark_node_get_literal(n));
    }
    cmark_node_insert_before(n, plain);
    cmark_node_free(n);
  }
  char* out = cmark_render_commonmark(doc.get(), CMARK_OPT_DEFAULT, 0);
  std::string result = out ? out : "";
  std::free(out);
  return result;
}

namespace {

// A place in a text that is one paragraph and nothing else from which the rest of the paragraph,
// read alone, is read as it is inside the whole, whatever text comes after it.
struct ParagraphResume {
  std::size_t at = 0;          // in the text
  std::size_t paragraphs = 0;  // the paragraphs the bounds cut the text into before it
  int spans = 0;               // the spans before it: they count toward the paragraph's allowance
};

struct BoundedText {
  std::string text;
  bool one_paragraph = false;  // the text read as one paragraph and nothing else
  std::size_t paragraphs =
      0;  // the paragraphs the bounds cut it into, when a resume was looked for
  std::optional<ParagraphResume> resume;
};

// A text node of a paragraph as it was read: where it starts in the text, its text, and the spans
// of the paragraph before it.
struct TextOrigin {
  std::size_t at = 0;
  std::string literal;
  int spans = 0;
};

std::unordered_map<cmark_node*, TextOrigin> text_origins(cmark_node* para, std::string_view text) {
  std::unordered_map<cmark_node*, TextOrigin> out;
  const std::vector<std::size_t> lines = starts_of_lines(text);
  int spans = 0;
  const Iter it(cmark_iter_new(para), &cmark_iter_free);
  for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE;
       ev = cmark_iter_next(it.get())) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it.get());
    if (is_span(n)) ++spans;
    if (cmark_node_parent(n) != para || cmark_node_get_type(n) != CMARK_NODE_TEXT) continue;
    const int line = cmark_node_get_start_line(n), column = cmark_node_get_start_column(n);
    if (line < 1 || std::size_t(line) > lines.size() || column < 1) continue;
    const char* lit = cmark_node_get_literal(n);
    out[n] = {lines[std::size_t(line) - 1] + std::size_t(column) - 1, lit ? lit : "", spans};
  }
  return out;
}

// Text left over from a construct that more text could still close: a delimiter run that found no
// partner, a backtick run with no closing run, a bracket with no link, an angle bracket that may
// yet start an autolink or a tag. The text may also come from an escape or a span given up: it
// cannot be told apart, so it counts all the same.
bool may_reopen(cmark_node* block) {
  const Iter it(cmark_iter_new(block), &cmark_iter_free);
  for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE;
       ev = cmark_iter_next(it.get())) {
    cmark_node* n = cmark_iter_get_node(it.get());
    if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(n) != CMARK_NODE_TEXT) continue;
    const char* lit = cmark_node_get_literal(n);
    if (lit && std::strpbrk(lit, "*_~`[]<")) return true;
  }
  return false;
}

// Whether the rest of a paragraph from `at` on is read alone as it is read after what comes before
// `at`: a letter after a space or a line break; a place inside a word of letters and digits only
// that has ended (no autolink, entity, delimiter or list mark is part of it); or two letters of
// another script. Neither starts a block, and no delimiter, autolink or entity reaches across.
bool reads_on_alone(std::string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return false;
  const auto space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  };
  const auto letter = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  const auto alnum = [&](unsigned char c) { return letter(c) || (c >= '0' && c <= '9'); };
  const auto before = static_cast<unsigned char>(text[at - 1]);
  const auto here = static_cast<unsigned char>(text[at]);
  if (letter(here) && space(before)) return true;
  if (alnum(here)) {
    std::size_t from = at;
    while (from > 0 && !space(static_cast<unsigned char>(text[from - 1]))) --from;
    std::size_t to = at;
    while (to < text.size() && !space(static_cast<unsigned char>(text[to]))) ++to;
    if (to == text.size()) return false;  // the word may go on
    for (std::size_t i = from; i < to; ++i)
      if (!alnum(static_cast<unsigned char>(text[i]))) return false;
    return true;
  }
  return before >= 0x80 && here >= 0xC0;
}

// The last place the paragraphs the bounds cut a text of one paragraph into may be read on from
// (`ParagraphResume`): the start of one of them, inside a text node that the text holds as it was
// read, with nothing before it that more text could still close.
std::optional<ParagraphResume> last_resume(
    cmark_node* doc, std::string_view text,
    const std::unordered_map<cmark_node*, TextOrigin>& origins,
    const std::vector<ParagraphStart>& starts) {
  std::size_t open = 0;  // the paragraphs before the first that may be reopened
  for (cmark_node* p = cmark_node_first_child(doc); p && !may_reopen(p); p = cmark_node_next(p))
    ++open;
  for (std::size_t j = std::min(open, starts.size()); j >= 1; --j) {
    const ParagraphStart& s = starts[j - 1];
    if (cmark_node_get_type(s.first) != CMARK_NODE_TEXT) continue;
    const auto o = origins.find(s.origin);
    if (o == origins.end()) continue;  // part of a span given up, or made by the bounds
    const std::size_t at = o->second.at + s.offset;
    if (!reads_on_alone(text, at)) continue;
    // The text node is its text written as it is, up to a little past the place.
    const std::size_t check = std::min(o->second.literal.size(), s.offset + 16);
    if (text.substr(o->second.at, check) != std::string_view(o->second.literal).substr(0, check))
      continue;
    return ParagraphResume{at, j, o->second.spans};
  }
  return std::nullopt;
}

// `bounded`, rendered again even when the bounds change nothing when `render`; and when
// `find_resume`, for a text of one paragraph, the last place it may be read on from.
BoundedText bound(std::string_view original, Bounds bounds, bool render, bool find_resume) {
  BoundedText out;
  // The display needs no offsets into the text: the marks past the allowance are left out.
  const std::optional<std::string> capped = capped_marks(original, true);
  const std::string_view text = capped ? std::string_view(*capped) : original;
  const Tree doc = parse_tree(text);
  if (!doc) {
    out.text = std::string(text);
    return out;
  }
  cmark_node* const top = cmark_node_first_child(doc.get());
  out.one_paragraph =
      top && !cmark_node_next(top) && cmark_node_get_type(top) == CMARK_NODE_PARAGRAPH;
  // Where the paragraph's text nodes are, before the bounds change them (the offsets are those of
  // the text as given only when no marks were left out).
  const bool resumable = find_resume && out.one_paragraph && !capped;
  std::unordered_map<cmark_node*, TextOrigin> origins;
  if (resumable) origins = text_origins(top, text);
  std::vector<cmark_node*> too_deep;
  {
    const Iter it(cmark_iter_new(doc.get()), &cmark_iter_free);
    int depth = 0;
    for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE;
         ev = cmark_iter_next(it.get())) {
      cmark_node* n = cmark_iter_get_node(it.get());
      if (!nests(n)) continue;
      if (ev == CMARK_EVENT_EXIT) {
        --depth;
      } else if (depth + 1 > bounds.depth) {
        too_deep.push_back(n);
        skip_inside(it.get(), n);
      } else {
        ++depth;
      }
    }
  }
  for (cmark_node* n : too_deep) open_into_parent(n);
  std::vector<cmark_node*> plain;
  {
    const Iter it(cmark_iter_new(doc.get()), &cmark_iter_free);
    int spans = 0;
    for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE;
         ev = cmark_iter_next(it.get())) {
      if (ev != CMARK_EVENT_ENTER) continue;
      cmark_node* n = cmark_iter_get_node(it.get());
      cmark_node* parent = cmark_node_parent(n);
      if (parent && holds_blocks(parent) && !holds_blocks(n))
        spans = 0;  // a block of inline content (or a table) begins
      else if (is_span(n) && ++spans > bounds.spans)
        plain.push_back(n);
    }
  }
  for (cmark_node* n : plain) to_plain(n);
  std::vector<cmark_node*> paragraphs;
  {
    const Iter it(cmark_iter_new(doc.get()), &cmark_iter_free);
    for (auto ev = cmark_iter_next(it.get()); ev != CMARK_EVENT_DONE;
         ev = cmark_iter_next(it.get()))
      if (ev == CMARK_EVENT_ENTER &&
          cmark_node_get_type(cmark_iter_get_node(it.get())) == CMARK_NODE_PARAGRAPH)
        paragraphs.push_back(cmark_iter_get_node(it.get()));
  }
  bool cut = false;
  std::vector<ParagraphStart> starts;
  for (cmark_node* p : paragraphs)
    cut = cut_paragraph(p, resumable && p == top ? &starts : nullptr) || cut;
  if (resumable) out.paragraphs = 1 + starts.size();
  if (resumable) out.resume = last_resume(doc.get(), text, origins, starts);
  if (!render && too_deep.empty() && plain.empty() && !cut && !capped) {
    out.text = std::string(text);
    return out;
  }
  char* rendered = cmark_render_commonmark(doc.get(), CMARK_OPT_DEFAULT, 0);
  out.text = rendered ? rendered : "";
  std::free(rendered);
  return out;
}

}  // namespace

std::string bounded(std::string_view original, Bounds bounds) {
  return bound(original, bounds, false, false).text;
}

namespace {

// The text a piece of a long list holds before the list is cut at its next item: the layout of a
// growing list's last piece is made again for each token.
constexpr std::size_t LIST_PIECE = 2000;

// Whether the last line of `piece` holds text: a piece cut between a list's items ends so, one cut
// before a block ends with a blank line.
bool ends_in_text(std::string_view piece) {
  if (piece.ends_with("\r\n"))
    piece.remove_suffix(2);
  else if (piece.ends_with('\n') || piece.ends_with('\r'))
    piece.remove_suffix(1);
  const std::size_t end = piece.find_last_of("\r\n");
  return !is_blank(piece.substr(end == std::string_view::npos ? 0 : end + 1));
}

// A top-level list that may be cut between its items: a tight bullet list of plain blocks.
bool is_long_list_cut(cmark_node* n) {
  return cmark_node_get_type(n) == CMARK_NODE_LIST &&
         cmark_node_get_list_type(n) == CMARK_BULLET_LIST && cmark_node_get_list_tight(n) &&
         plain_block(n);
}

// The bytes of a long code block's or table's part before it is cut at its next line.
constexpr std::size_t BLOCK_PART = 2000;

std::string_view txt_trim(std::string_view s) {
  const std::size_t from = s.find_first_not_of(" \t\r\n");
  if (from == std::string_view::npos) return {};
  return s.substr(from, s.find_last_not_of(" \t\r\n") - from + 1);
}

// The cells of a table line, trimmed, with the pipes at its ends left out.
std::vector<std::string_view> cells_of(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  line = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
  if (line.starts_with('|')) line.remove_prefix(1);
  if (line.ends_with('|') && !line.ends_with("\\|")) line.remove_suffix(1);
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && line[i] == '\\') {
      ++i;
      continue;
    }
    if (i == line.size() || line[i] == '|') {
      out.push_back(txt_trim(line.substr(from, i - from)));
      from = i + 1;
    }
  }
  return out;
}

// The share of the width each column of a table takes, from the length of its longest cell in
// `lines` (the header, the delimiter row, the first rows), in percent.
std::vector<int> column_shares(const std::vector<std::string_view>& lines, std::size_t columns) {
  std::vector<std::size_t> longest(columns, 3);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k == 1) continue;  // the delimiter row
    const auto cells = cells_of(lines[k]);
    for (std::size_t c = 0; c < columns && c < cells.size(); ++c)
      longest[c] = std::max(longest[c], std::min<std::size_t>(cells[c].size(), 60));
  }
  std::size_t sum = 0;
  for (const std::size_t l : longest) sum += l;
  std::vector<int> out;
  for (const std::size_t l : longest) out.push_back(int(std::max<std::size_t>(1, l * 100 / sum)));
  return out;
}

// `piece` cut inside its first long top-level fenced code block or table, between the block's
// lines, into parts of about `BLOCK_PART` bytes, each read alone as a block of the same kind: the
// blocks before it go with the first part and those after it with the last. None when the piece
// holds no such block.
// How a long block was cut, to go on cutting it from one of its later parts as it grows.
struct BlockCut {
  int first_line = 0;             // the block's first line in the piece, 1-based
  std::vector<std::size_t> cuts;  // where the parts after the first begin, in the piece
  std::string opening;            // the lines each part repeats
  bool table = false;
  std::vector<int> shares;
};

std::optional<std::vector<DisplayPiece>> cut_long_block(std::string_view piece,
                                                        BlockCut* cut = nullptr) {
  if (piece.size() <= BLOCK_PART) return std::nullopt;
  const Tree doc = parse_tree(piece);
  if (!doc) return std::nullopt;
  const std::vector<std::size_t> starts = starts_of_lines(piece);
  const auto line = [&](std::size_t k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : piece.size();
    return piece.substr(starts[k], end - starts[k]);
  };
  for (cmark_node* n = cmark_node_first_child(doc.get()); n; n = cmark_node_next(n)) {
    const int first = cmark_node_get_start_line(n), last = cmark_node_get_end_line(n);
    if (first < 1 || last < first || std::size_t(last) > starts.size()) continue;
    const std::size_t top = std::size_t(first) - 1, bottom = std::size_t(last) - 1;
    const std::size_t size =
        (bottom + 1 < starts.size() ? starts[bottom + 1] : piece.size()) - starts[top];
    if (size <= BLOCK_PART) continue;
    const char* type = cmark_node_get_type_string(n);
    const bool table = type && std::string_view(type) == "table";
    int fence_length = 0, fence_offset = 0;
    char fence_char = 0;
    const bool code = cmark_node_get_type(n) == CMARK_NODE_CODE_BLOCK &&
                      cmark_node_get_fenced(n, &fence_length, &fence_offset, &fence_char) &&
                      fence_length >= 3 && (fence_char == '`' || fence_char == '~');
    if (!table && !code) continue;
    // The lines every part repeats, and the first line that may begin a part. A code block's
    // closing fence (when it has come) stays with its last line.
    const std::size_t head = table ? 2 : 1;
    if (bottom < top + head) continue;
    std::string opening;
    for (std::size_t k = top; k < top + head; ++k) opening += line(k);
    if (!opening.ends_with('\n')) opening += '\n';
    const std::string closing =
        code ? std::string(std::size_t(fence_length), fence_char) + "\n" : std::string();
    const bool closed =
        code && bottom > top && txt_trim(line(bottom)).starts_with(closing.substr(0, 3));
    const std::size_t last_cut = code && closed ? bottom - 1 : bottom;
    std::vector<std::size_t> cuts;  // the lines parts after the first begin at
    std::size_t run = 0;
    for (std::size_t k = top + head; k <= bottom; ++k) {
      if (run >= BLOCK_PART && k <= last_cut) {
        cuts.push_back(k);
        run = 0;
      }
      run += line(k).size();
    }
    if (cuts.empty()) return std::nullopt;
    std::vector<int> shares;
    if (table) {
      std::vector<std::string_view> sample;
      for (std::size_t k = top; k < cuts.front(); ++k) sample.push_back(line(k));
      shares = column_shares(sample, cells_of(line(top + 1)).size());
    }
    if (cut) {
      *cut = {first, {}, opening, table, shares};
      for (const std::size_t k : cuts) cut->cuts.push_back(starts[k]);
    }
    std::vector<DisplayPiece> out;
    // The first part: everything before the first cut, closed as its own block.
    out.push_back(
        {std::string(piece.substr(0, starts[cuts.front()])) + closing, true, false, shares});
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      const bool final_part = i + 1 == cuts.size();
      const std::size_t from = starts[cuts[i]];
      const std::size_t to = final_part ? piece.size() : starts[cuts[i + 1]];
      std::string part = opening + std::string(piece.substr(from, to - from));
      if (!final_part) part += closing;
      out.push_back({std::move(part), !final_part, table, shares});
    }
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> cut_at_blocks(std::string_view text) {
  std::vector<std::string> out;
  const std::vector<std::size_t> cuts = block_starts(text);
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::size_t end = i + 1 < cuts.size() ? cuts[i + 1] : text.size();
    out.emplace_back(text.substr(cuts[i], end - cuts[i]));
  }
  return out;
}

}  // namespace

namespace {

// What one of the pieces `block_starts` cuts a text into shows as.
// The pieces the bounds cut a text into, as `display_of` gives them: each ends as its own cut says,
// the last as `piece` does.
std::vector<DisplayPiece> parts_of(const std::string& shown, std::string_view piece) {
  std::vector<DisplayPiece> out;
  for (std::string& part : cut_at_blocks(shown)) {
    const bool part_runs_on = ends_in_text(part);
    out.push_back({std::move(part), part_runs_on});
  }
  if (!out.empty()) out.back().runs_on = ends_in_text(piece);
  return out;
}

// What one of the pieces `block_starts` cuts a text into shows as; and, when `resume` is given and
// the piece is one long paragraph, the last place its rest may be read from alone
// (`ParagraphResume`, its `paragraphs` counting the pieces before it).
std::vector<DisplayPiece> display_of(std::string piece, BlockCut* cut = nullptr,
                                     std::optional<ParagraphResume>* resume = nullptr) {
  std::vector<DisplayPiece> out;
  const bool runs_on = ends_in_text(piece);
  if (cut) *cut = {};
  if (resume) resume->reset();
  if (auto parts = cut_long_block(piece, cut)) {
    for (DisplayPiece& part : *parts) {
      std::string shown = bounded(part.text);
      if (shown != part.text) part.text = std::move(shown);
      out.push_back(std::move(part));
    }
    out.back().runs_on = runs_on;
    return out;
  }
  BoundedText shown = bound(piece, {}, false, resume != nullptr);
  if (shown.text == piece) {
    out.push_back({std::move(piece), runs_on});
    return out;
  }
  out = parts_of(shown.text, piece);
  if (resume && shown.resume && out.size() == shown.paragraphs) *resume = shown.resume;
  return out;
}

// A line after the first of `text` that, under a line of a paragraph, may make that line a table's
// header or the paragraph a heading.
bool may_turn_the_line_above(std::string_view text) {
  std::size_t at = text.find_first_of("\r\n");
  while (at != std::string_view::npos) {
    const std::size_t from = text.find_first_not_of("\r\n", at);
    if (from == std::string_view::npos) return false;
    at = text.find_first_of("\r\n", from);
    const std::string_view line = text.substr(from, at == std::string_view::npos ? at : at - from);
    if (line.find_first_not_of(" \t|:-=") == std::string_view::npos &&
        line.find_first_of("-=") != std::string_view::npos)
      return true;
  }
  return false;
}

// The rest of a long paragraph, from a place it may be read on from (`ParagraphResume`) with
// `spans` spans before it, as the pieces the whole paragraph shows from there on; nothing when the
// rest no longer reads as the same paragraph going on (it became a heading, a table, or more
// blocks came after it). With `find`, also the next place the rest may be read on from.
struct ParagraphRest {
  std::vector<DisplayPiece> shown;
  std::optional<ParagraphResume> resume;
};

std::optional<ParagraphRest> read_rest(std::string_view rest, int spans, bool find) {
  if (may_turn_the_line_above(rest)) return std::nullopt;
  BoundedText b = bound(rest, {Bounds{}.depth, Bounds{}.spans - spans}, true, find);
  if (!b.one_paragraph) return std::nullopt;
  ParagraphRest out;
  out.shown = parts_of(b.text, rest);
  if (out.shown.empty()) return std::nullopt;
  if (b.resume && out.shown.size() == b.paragraphs) out.resume = b.resume;
  return out;
}

std::vector<DisplayPiece> flattened(const std::vector<std::vector<DisplayPiece>>& shown) {
  std::vector<DisplayPiece> out;
  for (const auto& parts : shown) out.insert(out.end(), parts.begin(), parts.end());
  if (!out.empty()) out.back().runs_on = false;  // nothing comes after the last
  return out;
}

}  // namespace

std::vector<DisplayPiece> display_pieces(std::string_view text) {
  std::vector<DisplayPiece> out;
  if (text.empty()) return out;
  std::vector<std::vector<DisplayPiece>> shown;
  for (std::string& piece : cut_at_blocks(text)) shown.push_back(display_of(std::move(piece)));
  return flattened(shown);
}

namespace {

// Whether a line of `text` from `line` on may define a link reference or a footnote, with the line
// breaks looked for from `search` on (the lines before it were looked at already); and where the
// text's last line starts, to go on from when it grows.
std::pair<bool, std::size_t> scan_defines(std::string_view text, std::size_t line,
                                          std::size_t search) {
  bool defines = false;
  while (true) {
    const std::size_t br = text.find_first_of("\r\n", std::max(search, line));
    if (br == std::string_view::npos) {
      defines = defines || may_define(text.substr(line));
      return {defines, line};
    }
    std::size_t end = br + 1;
    if (text[br] == '\r' && end < text.size() && text[end] == '\n') ++end;
    defines = defines || may_define(text.substr(line, end - line));
    line = search = end;
  }
}

}  // namespace

std::vector<DisplayPiece> GrowingPieces::pieces(std::string_view text) {
  grow(text);
  return shown();
}

std::vector<DisplayPiece> GrowingPieces::shown() const {
  std::vector<DisplayPiece> out;
  for (const Group& g : groups_) out.insert(out.end(), g.shown.begin(), g.shown.end());
  if (!out.empty()) out.back().runs_on = false;  // nothing comes after the last
  return out;
}

namespace {

// `was` moved on to `next`, a place in the rest of the paragraph read from `was`, when the rest
// read from there gives the pieces `shown` gives from there: the place is where it was thought to
// be.
std::optional<ParagraphCut> moved_on(std::string_view text, const ParagraphCut& was,
                                     const ParagraphResume& next,
                                     const std::vector<DisplayPiece>& shown) {
  const ParagraphCut cut{was.at + next.at, was.kept + next.paragraphs, was.spans + next.spans};
  const auto again = read_rest(text.substr(cut.at), cut.spans, false);
  if (!again || next.paragraphs > shown.size() ||
      !std::equal(again->shown.begin(), again->shown.end(),
                  shown.begin() + std::ptrdiff_t(next.paragraphs), shown.end()))
    return std::nullopt;
  return cut;
}

}  // namespace

GrowingPieces::Group GrowingPieces::group_of(std::string_view text, std::size_t from,
                                             std::size_t to) {
  Group g;
  BlockCut cut;
  // Only a paragraph that ends the text grows.
  std::optional<ParagraphResume> resume;
  g.shown = display_of(std::string(text.substr(from, to - from)), &cut,
                       to == text.size() ? &resume : nullptr);
  if (!cut.cuts.empty()) {
    g.cut = LongBlockCut{{}, std::move(cut.opening), cut.table, std::move(cut.shares)};
    for (const std::size_t at : cut.cuts) g.cut->cuts.push_back(from + at);
  } else if (resume) {
    g.para = moved_on(text, ParagraphCut{from, 0, 0}, *resume, g.shown);
  }
  return g;
}

std::optional<GrowingPieces::Change> GrowingPieces::go_on_paragraph() {
  Group& g = groups_.back();
  const ParagraphCut was = *g.para;
  const std::string_view text = text_;
  auto rest = read_rest(text.substr(was.at), was.spans, true);
  if (!rest) return std::nullopt;
  Change out;
  for (std::size_t i = 0; i + 1 < groups_.size(); ++i) out.kept += groups_[i].shown.size();
  out.kept += was.kept;
  g.shown.resize(was.kept);
  g.shown.insert(g.shown.end(), rest->shown.begin(), rest->shown.end());
  if (rest->resume)
    if (auto next = moved_on(text, was, *rest->resume, rest->shown)) g.para = next;
  out.rest = std::move(rest->shown);
  out.rest.back().runs_on = false;  // nothing comes after the last
  return out;
}

std::optional<std::size_t> GrowingPieces::resume(std::string_view text, std::size_t g) {
  // The block goes on from the start of its second-to-last part, read alone under the block's
  // opening lines: its lines from there on read the same there as in the whole, and the parts
  // before stay as they were. The text after the block is read there too, as it would be after
  // the block in the whole.
  const LongBlockCut& was = *groups_[g].cut;
  const std::size_t m = was.cuts.size();
  const std::size_t from = was.cuts[m - 2];
  if (from < starts_[g] + was.opening.size()) return std::nullopt;
  const std::size_t shift = from - was.opening.size();  // a place in `v` plus this is in `text`
  std::string v = was.opening;
  v.append(text.substr(from));
  const std::vector<std::size_t> vstarts = block_starts_in(v, shift - starts_[g]);
  const std::size_t v_end = vstarts.size() > 1 ? vstarts[1] : v.size();
  const std::string_view head = std::string_view(v).substr(0, v_end);
  BlockCut cut;
  auto parts = cut_long_block(head, &cut);
  if (!parts || cut.first_line != 1 || cut.table != was.table) return std::nullopt;
  Group block;
  block.shown.assign(groups_[g].shown.begin(), groups_[g].shown.begin() + std::ptrdiff_t(m - 1));
  for (DisplayPiece& part : *parts) {
    part.columns = was.shares;
    part.repeats_header = was.table;
    std::string shown = bounded(part.text);
    if (shown != part.text) part.text = std::move(shown);
    block.shown.push_back(std::move(part));
  }
  block.shown.back().runs_on = ends_in_text(head);
  block.cut =
      LongBlockCut{{was.cuts.begin(), was.cuts.end() - 1}, was.opening, was.table, was.shares};
  for (const std::size_t at : cut.cuts) block.cut->cuts.push_back(at + shift);
  std::size_t kept = m - 1;
  for (std::size_t i = 0; i < g; ++i) kept += groups_[i].shown.size();
  starts_.resize(g + 1);
  groups_.resize(g);
  groups_.push_back(std::move(block));
  for (std::size_t i = 1; i < vstarts.size(); ++i) starts_.push_back(vstarts[i] + shift);
  for (std::size_t i = g + 1; i < starts_.size(); ++i)
    groups_.push_back(
        group_of(text, starts_[i], i + 1 < starts_.size() ? starts_[i + 1] : text.size()));
  return kept;
}

GrowingPieces::Change GrowingPieces::grow(std::string_view text) {
  if (!starts_.empty() && text.size() >= text_.size() && text.starts_with(text_))
    return append(text.substr(text_.size()));
  text_ = std::string(text);
  return read(false);
}

GrowingPieces::Change GrowingPieces::append(std::string_view tail) {
  const bool grew = !starts_.empty();
  const std::size_t was = text_.size();
  text_.append(tail);
  if (grew && !defines_) {
    const auto [defines, last_line] = scan_defines(text_, checked_, was == 0 ? 0 : was - 1);
    defines_ = defines;
    checked_ = last_line;
  }
  return read(grew);
}

GrowingPieces::Change GrowingPieces::read(bool grew) {
  const std::string_view text = text_;
  // A long paragraph going on at the end: read again from its last closed place only.
  if (grew && !defines_ && !groups_.empty() && groups_.back().para)
    if (auto change = go_on_paragraph()) return std::move(*change);
  for (Group& g : groups_) g.para.reset();
  std::optional<std::size_t> kept;
  if (grew && !defines_) {
    // The groups of the last two read again: what comes may join the last to the one before.
    const std::size_t again = starts_.size() >= 3 ? starts_.size() - 2 : 0;
    for (std::size_t g = again; g < groups_.size() && !kept; ++g)
      if (groups_[g].cut && groups_[g].cut->cuts.size() >= 2) {
        kept = resume(text, g);
        break;
      }
    if (!kept && again > 0) {
      const std::size_t from = starts_[again];
      starts_.resize(again);
      groups_.resize(again);
      for (const std::size_t at : block_starts_in(text.substr(from), 0))
        starts_.push_back(from + at);
      std::size_t n = 0;
      for (const Group& g : groups_) n += g.shown.size();
      kept = n;
    }
  }
  if (!kept) {
    kept = 0;
    groups_.clear();
    starts_ = text.empty() ? std::vector<std::size_t>{} : block_starts(text);
    const auto [defines, last_line] = scan_defines(text, 0, 0);
    defines_ = defines;
    checked_ = last_line;
  }
  for (std::size_t i = groups_.size(); i < starts_.size(); ++i)
    groups_.push_back(
        group_of(text, starts_[i], i + 1 < starts_.size() ? starts_[i + 1] : text.size()));
  Change out;
  out.kept = *kept;
  std::size_t seen = 0;
  for (const Group& g : groups_) {
    for (const DisplayPiece& p : g.shown)
      if (seen++ >= out.kept) out.rest.push_back(p);
  }
  if (!out.rest.empty()) out.rest.back().runs_on = false;
  return out;
}

std::expected<Node, std::string> parse(std::string_view text) {
  std::string why;
  const Tree doc = parse_tree(text, &why);
  if (!doc) return std::unexpected(why.empty() ? std::string("the Markdown parser gave up") : why);
  Locator loc(text);
  return build(doc.get(), loc, Block{0, text.size()});
}

std::vector<std::size_t> block_starts(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t br = text.find_first_of("\r\n", at);
    std::size_t end = br == std::string_view::npos ? text.size() : br + 1;
    if (br != std::string_view::npos && text[br] == '\r' && end < text.size() && text[end] == '\n')
      ++end;
    if (may_define(text.substr(at, end - at))) return {0};
    at = end;
  }
  return block_starts_in(text, 0);
}

namespace {

std::vector<std::size_t> block_starts_in(std::string_view text, std::size_t before) {
  const std::vector<std::size_t> line_starts = starts_of_lines(text);
  auto line = [&](std::size_t k) {  // line k (0-based) with its line ending
    const std::size_t end = k + 1 < line_starts.size() ? line_starts[k + 1] : text.size();
    return text.substr(line_starts[k], end - line_starts[k]);
  };
  std::vector<std::size_t> out{0};
  // The bytes from the last cut to `at`: the text may go on from a cut `before` bytes ahead of it.
  const auto since_cut = [&](std::size_t at) {
    return out.size() == 1 ? at + before : at - out.back();
  };
  const Tree doc = parse_tree(text);
  if (!doc) return out;
  // Before a top-level block that follows a blank line.
  const auto cut_before = [&](cmark_node* n) {
    const int start = cmark_node_get_start_line(n);  // 1-based
    if (start < 2 || std::size_t(start) > line_starts.size()) return;
    if (!plain_block(n) || !plain_block(cmark_node_previous(n))) return;
    // Two code blocks read as one, with no gap: shown together.
    if (cmark_node_get_type(n) == CMARK_NODE_CODE_BLOCK &&
        cmark_node_get_type(cmark_node_previous(n)) == CMARK_NODE_CODE_BLOCK)
      return;
    const std::size_t k = std::size_t(start) - 1;
    if (!is_blank(line(k - 1)) || line_starts[k] <= out.back()) return;
    if (is_blank(text.substr(out.back(), line_starts[k] - out.back()))) return;
    out.push_back(line_starts[k]);
  };
  // Between the items of a long tight bullet list, once a piece holds enough of it: each part
  // read alone is a list of the same items, shown right under the one before
  // (`DisplayPiece::runs_on`). Numbers would start again at one and a loose list's items stand
  // apart: those lists stay whole.
  const auto cut_items = [&](cmark_node* list) {
    for (cmark_node* item = cmark_node_next(cmark_node_first_child(list)); item;
         item = cmark_node_next(item)) {
      const int start = cmark_node_get_start_line(item);
      if (start < 2 || std::size_t(start) > line_starts.size()) continue;
      const std::size_t k = std::size_t(start) - 1;
      if (is_blank(line(k - 1)) || line_starts[k] <= out.back()) continue;
      if (since_cut(line_starts[k]) >= LIST_PIECE) out.push_back(line_starts[k]);
    }
  };
  for (cmark_node* n = cmark_node_first_child(doc.get()); n; n = cmark_node_next(n)) {
    cut_before(n);
    if (is_long_list_cut(n)) cut_items(n);
  }
  return out;
}

}  // namespace

std::vector<Range> prose_ranges(const Node& root) {
  std::vector<Range> out;
  collect_prose(root, out);
  return out;
}

std::vector<Range> merge(std::vector<Range> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<Range> out;
  for (const Range& r : ranges) {
    if (out.empty() || r.begin > out.back().end)
      out.push_back(r);
    else
      out.back().end = std::max(out.back().end, r.end);
  }
  return out;
}

const Node* last_code_reaching(const Node& root, std::size_t offset) {
  const Node* found = nullptr;
  last_code(root, offset, found);
  return found;
}

}  // namespace vestral_desktop::app::convo::md
