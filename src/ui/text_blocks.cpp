/*
 * Draws a list of text blocks (heading row, right-hand items, paragraphs, optional card and rule)
 * in one widget, without a child widget per block. Blocks come either as a full list through
 * set_blocks, which keeps what did not change, or from a factory through set_source, which builds
 * them on demand while an estimate stands in for the others. Heights are cached per block and
 * width; tops and totals are summed from them, and painting lays out just the blocks it shows.
 * Mouse, keyboard and accessibility calls share one notion of a target, a block index with an item
 * index or -1 for the block itself, and end in activate. Whatever changes a height must also drop
 * the cached tops and totals, or blocks are drawn and hit at old places.
 */
#include "ui/text_blocks.h"

#include <QAbstractScrollArea>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "ui/advance_sums.h"
#include "ui/paint.h"
#include "ui/theme.h"

namespace vestral_desktop::ui {

namespace {

constexpr int RULE_WIDTH = 2;
// Source blocks built and measured before the first paint (a screenful and more), and per turn of
// the event loop after it.
constexpr size_t FIRST_BLOCKS = 40;
constexpr size_t BLOCKS_PER_TURN = 1000;

// Both looks are put on cells with empty text, so the result depends on the looks alone and
// follows the same rule as cells do.
bool same_look(const style::Text& a, const style::Text& b) {
  return same(PaintedCell{{}, a}, PaintedCell{{}, b});
}

bool same_pair(const theme::Pair& a, const theme::Pair& b) {
  return a.light == b.light && a.dark == b.dark;
}

bool same_pair(const std::optional<theme::Pair>& a, const std::optional<theme::Pair>& b) {
  // The values are read only when both sides hold one; two empty pairs count as the same.
  return a.has_value() == b.has_value() && (!a || same_pair(*a, *b));
}

// Compares the fields this widget paints or measures with. The box's own text colour and size are
// left out, because text here is drawn from the item's look.
bool same_box(const style::Box& a, const style::Box& b) {
  return same_pair(a.background, b.background) && same_pair(a.border, b.border) &&
         a.radius == b.radius && a.pad_v == b.pad_v && a.pad_h == b.pad_h &&
         same_pair(a.hover.border, b.hover.border) &&
         same_pair(a.hover.background, b.hover.background) && same_pair(a.hover.ink, b.hover.ink);
}

bool same_paras(const TextBlock& a, const TextBlock& b) {
  return std::equal(a.paras.begin(), a.paras.end(), b.paras.begin(), b.paras.end(),
                    [](const TextPara& x, const TextPara& y) {
                      // one_line counts as content: it decides whether the paragraph gets a layout
                      // at all, so a change of it must throw the kept layouts away.
                      return x.one_line == y.one_line &&
                             same(PaintedCell{x.text, x.look}, PaintedCell{y.text, y.look});
                    });
}

// A block that compares equal here keeps its caches and is not repainted by set_blocks, so a field
// that affects looks, height or target ids has to take part.
bool same(const TextBlock& a, const TextBlock& b) {
  const bool cards =
      a.card.has_value() == b.card.has_value() && (!a.card || same_box(*a.card, *b.card));
  return same_pair(a.rule, b.rule) && cards && a.key == b.key && a.clickable == b.clickable &&
         same(a.heading, b.heading) && same_paras(a, b) &&
         std::equal(a.right.begin(), a.right.end(), b.right.begin(), b.right.end(),
                    [](const HeadItem& x, const HeadItem& y) { return ui::same(x, y); });
}

// What the measuring caches know of a text look's font.
struct FontFacts {
  QFont font;
  // Empty only between the entry's creation and its filling in facts_of; callers read it without a
  // check.
  std::optional<AdvanceSums> sums;
  int line_height = 0;  // of one laid-out line, as QTextLayout gives it
  int height = 0;       // of the font, as QFontMetrics gives it
};

// The key is size, weight and mono; colour is left out as it changes no measure, so looks that
// differ in colour share an entry. A std::map does not move its entries, so the returned reference
// stays valid as others are added.
FontFacts& facts_of(const style::Text& look) {
  static std::map<std::tuple<qreal, int, bool>, FontFacts> cache;
  auto [it, added] = cache.try_emplace(std::tuple(look.px, look.weight, look.mono));
  FontFacts& f = it->second;
  if (added) {
    f.font = font_of(look);
    f.sums.emplace(f.font);
    f.height = QFontMetrics(f.font).height();
    QTextLayout layout(QStringLiteral("Ag"), f.font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the two letters stay on one line.
    line.setLineWidth(10000);
    layout.endLayout();
    // Rounded up just as lay_out rounds a paragraph, so a single line measured either way comes to
    // the same height: 18.4 gives 19 in both.
    f.line_height = int(std::ceil(line.height()));
  }
  return f;
}

// Whether `text` surely fits on one line of `width`, from the advances of its characters alone;
// false when that cannot be told without shaping it: a character another font would draw (with
// its own line height), one that joins or combines, or a sum too close to the width for kerning
// to be left out.
// A text with a line break takes more than one line.
bool has_break(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// The text as the layout takes it: a line feed means nothing to QTextLayout, which would join the
// words on each side of it; a line separator is a break.
QString with_breaks(QString text) {
  if (!has_break(text)) return text;
  // The pair goes first; otherwise "a\r\nb" would turn into two separators with an empty line
  // between the words.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QChar::LineSeparator);
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

bool fits_one_line(const QString& text, FontFacts& f, int width) {
  if (has_break(text)) return false;
  const auto sum = f.sums->of(text);
  // Five percent and 4 px are kept in reserve: a sum of 200 needs more than 214, so it fits in 215
  // but not in 214. No sum means no promise, and the text is shaped instead.
  return sum && *sum * 1.05f + 4 < float(width);
}

// A frame's width on each side: its padding and its 1 px border.
QMargins frame_of(const TextBlock& block) {
  if (!block.card) return {};
  // A card padded 12 by 16 takes 13 px above and below and 17 px left and right.
  const int h = block.card->pad_h + 1, v = block.card->pad_v + 1;
  return {h, v, h, v};
}

int item_height(const HeadItem& item) {
  using K = HeadItem::Kind;
  if (item.kind == K::bar) return item.bar_size.height();
  const int h = facts_of(item.look).height;
  if (item.kind == K::badge) return h + 2 * item.box.pad_v;
  // The extra 2 px are the border above and below: with a font height of 17 and a padding of 4, a
  // badge is 25 high and a button 27.
  if (item.kind == K::button) return h + 2 * item.box.pad_v + 2;
  return h;
}

int item_width(const HeadItem& item) {
  using K = HeadItem::Kind;
  if (item.kind == K::bar) return item.bar_size.width();
  // Rounded up, so the item's rectangle is not narrower than its text.
  const int w = int(std::ceil(facts_of(item.look).sums->metrics().horizontalAdvance(item.text)));
  if (item.kind == K::badge) return w + 2 * item.box.pad_h;
  if (item.kind == K::button) return w + 2 * item.box.pad_h + 2;
  return w;
}

// Cells and right-hand items share one row, as tall as the tallest of them; a block with neither
// gets 0.
int heading_height(const TextBlock& block) {
  int h = 0;
  for (const auto& cell : block.heading) h = std::max(h, facts_of(cell.look).height);
  for (const auto& item : block.right) h = std::max(h, item_height(item));
  return h;
}

// The width the first heading cell may take of `room`: the cells after it (a time beside a
// name) keep theirs, so only the first is cut short.
int first_cell_room(const TextBlock& block, int room, int gap) {
  // With 300 px of room, a gap of 8 and one later cell 40 px wide, the first cell may take 252.
  // When the later cells need more than there is, the result is 0, not negative.
  for (size_t c = 1; c < block.heading.size(); ++c)
    room -= QFontMetrics(facts_of(block.heading[c].look).font)
                .horizontalAdvance(block.heading[c].text) +
            gap;
  return std::max(0, room);
}

bool has_heading(const TextBlock& block) { return !block.heading.empty() || !block.right.empty(); }

// The gap above paragraph `i`.
int gap_above(const TextBlock& block, size_t i, const TextBlockGaps& gaps) {
  if (i > 0) return gaps.para;
  // The first paragraph is set off only from a heading; without one it starts at the top of the
  // text area.
  return has_heading(block) ? gaps.line : 0;
}

}  // namespace

bool same(const HeadItem& a, const HeadItem& b) {
  return a.kind == b.kind && a.text == b.text && same_look(a.look, b.look) &&
         same_box(a.box, b.box) && a.id == b.id && a.bar_size == b.bar_size &&
         a.bar_fill == b.bar_fill;
}

TextBlocks::TextBlocks(TextBlockGaps gaps, QWidget* parent) : QWidget(parent), gaps_(gaps) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Makes layouts ask heightForWidth, since the height follows from how the text wraps at a given
  // width.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Without tracking, move events come only while a button is held, and the hover look would not
  // follow the pointer.
  setMouseTracking(true);
  // A list without targets stays out of the Tab order; set_blocks and set_source turn focus on
  // when there is something to act on.
  setFocusPolicy(Qt::NoFocus);
  // The ring is drawn around the target the keys act on; Tab moves it from target to target.
  setProperty(access::OWN_RING, true);
  access::install();
}

// Compares the new list with the old one position by position. Unchanged blocks keep their layouts
// and heights; a block inserted at the front makes the ones after it compare with their former
// neighbours.
void TextBlocks::set_blocks(std::vector<TextBlock> blocks) {
  // Every block below ends up made, so made() has no more need of the factory.
  make_ = nullptr;
  const bool resized = blocks.size() != blocks_.size();
  const int w = width();
  bool moved = resized;  // whether blocks below a change move
  std::vector<size_t> changed;
  blocks_.resize(blocks.size());
  bool targets = false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (!blocks_[i]) blocks_[i] = std::make_unique<Laid>();
    Laid& laid = *blocks_[i];
    // Gathered before the early continue, so that unchanged blocks count as well.
    targets = targets || blocks[i].clickable ||
              std::any_of(blocks[i].right.begin(), blocks[i].right.end(),
                          [](const HeadItem& h) { return h.kind == HeadItem::Kind::button; });
    if (laid.made && same(laid.block, blocks[i])) continue;
    changed.push_back(i);
    // -1 stands for a height not known at this width; it is treated as a move, since there is
    // nothing to compare with.
    const int old_height = laid.made ? laid.heights.find(w) : -1;
    laid.made = true;
    // Must happen before the block is replaced. lay_out builds new layouts only when their number
    // differs from the paragraphs', so new text in the same number of paragraphs would otherwise
    // be painted with the old words. When just the heading or card changed, the shaped text is
    // kept.
    if (!same_paras(laid.block, blocks[i])) laid.layouts.clear();
    laid.block = std::move(blocks[i]);
    laid.tops.clear();
    laid.laid_width = -1;
    laid.heights.clear();
    // Once something has moved, the remaining blocks are not measured here; that waits until their
    // heights are asked for.
    moved = moved || old_height < 0 || height_of(laid, w) != old_height;
  }
  if (targets != has_targets_) {
    has_targets_ = targets;
    setFocusPolicy(targets ? Qt::StrongFocus : Qt::NoFocus);
  }
  if (changed.empty()) return;
  if (moved) {
    tops_width_ = -1;
    total_.clear();
    updateGeometry();
    update();
    return;
  }
  // Same heights: only the changed blocks are painted again.
  for (const size_t i : changed) update(rect_of(i, -1));
}

// Only the count and the factory are taken; blocks are built when needed. Index 0 is built at once
// to decide on keyboard focus, and its answer stands for the whole list, as asking each block
// would build it.
void TextBlocks::set_source(size_t count, std::function<TextBlock(size_t)> make) {
  make_ = std::move(make);
  blocks_.clear();
  // Cleared before resizing, so that no block of the former source survives at its index.
  blocks_.resize(count);
  built_up_to_ = 0;
  const bool targets =
      count > 0 &&
      (made(0).block.clickable ||
       std::any_of(made(0).block.right.begin(), made(0).block.right.end(),
                   [](const HeadItem& h) { return h.kind == HeadItem::Kind::button; }));
  if (targets != has_targets_) {
    has_targets_ = targets;
    setFocusPolicy(targets ? Qt::StrongFocus : Qt::NoFocus);
  }
  commit();
}

// Builds one block of a source anew after its data changed. If the height at the current width is
// the same, its own rectangle is repainted; otherwise the whole list is placed again. Does nothing
// without a source or past the end.
void TextBlocks::remake(size_t index) {
  if (!make_ || index >= blocks_.size()) return;
  const int w = width();
  // A block not built yet gives -1, which no real height equals, so the list is placed again.
  const int old = blocks_[index] && blocks_[index]->made ? height_of(*blocks_[index], w) : -1;
  blocks_[index].reset();
  if (height_of(made(index), w) == old)
    update(rect_of(index, -1));
  else
    commit();
}

// Returns the block at an index, calling the factory the first time. The index must be in range,
// and a factory must be set unless the block is already made. The reference holds until that block
// is reset or the list replaced.
TextBlocks::Laid& TextBlocks::made(size_t index) const {
  if (!blocks_[index]) blocks_[index] = std::make_unique<Laid>();
  Laid& laid = *blocks_[index];
  if (laid.made) return laid;
  laid.block = make_(index);
  laid.made = true;
  laid.layouts.clear();
  laid.tops.clear();
  laid.laid_width = -1;
  laid.heights.clear();
  return laid;
}

// Never builds a block: one not made yet counts with the estimate, so asking for a whole list's
// height stays cheap.
int TextBlocks::height_at(size_t index, int width) const {
  Laid* laid = blocks_[index].get();
  return laid && laid->made ? height_of(*laid, width) : estimate_;
}

// Builds and measures the first blocks and takes their average as the estimate for the rest: 40
// blocks of 2400 px in all give 60 px for each block not built. Then starts building the others in
// the background.
void TextBlocks::measure_first(int width) const {
  if (!make_ || width <= 0) return;
  const size_t n = std::min(FIRST_BLOCKS, blocks_.size());
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += height_of(made(i), width);
  // The blocks measured first tell what the others likely take.
  if (n > 0) estimate_ = int(sum / int64_t(n));
  build_rest();
}

// Builds the remaining source blocks in turns of the event loop, so that input and painting get
// their chance in between. A source of 2500 blocks takes three turns of 1000, 1000 and 500.
void TextBlocks::build_rest() const {
  // building_ allows one waiting turn at a time, however often heightForWidth asks.
  if (!make_ || built_up_to_ >= blocks_.size() || building_) return;
  auto* self = const_cast<TextBlocks*>(this);
  self->building_ = true;
  // With the widget as its context, the timer's call is dropped if the widget is destroyed first.
  QTimer::singleShot(0, self, [self] {
    // Cleared first, or the build_rest call below would return at once and the building would stop
    // after one turn.
    self->building_ = false;
    // Measured at the width shown, so the heights are at hand when they take effect.
    const int w = self->width();
    for (size_t n = 0; n < BLOCKS_PER_TURN && self->built_up_to_ < self->blocks_.size(); ++n) {
      Laid& laid = self->made(self->built_up_to_++);
      if (w > 0) self->height_of(laid, w);
    }
    // The real heights replace the estimates through one commit at the end, not one per turn.
    if (self->built_up_to_ < self->blocks_.size())
      self->build_rest();
    else
      self->commit();
  });
}

// Makes changed block heights take effect: drops the summed positions and totals, then asks for a
// new size and a repaint. The heights of the single blocks are kept. Const because const measuring
// and painting paths lead here.
void TextBlocks::commit() const {
  auto* self = const_cast<TextBlocks*>(this);
  // No width equals -1, so the next call of tops() sums afresh.
  tops_width_ = -1;
  total_.clear();
  self->updateGeometry();
  self->update();
}

// Drops everything shaped or measured but keeps the blocks themselves, so the factory is not
// called again for those already made.
void TextBlocks::restyle() {
  for (auto& laid : blocks_) {
    if (!laid) continue;
    laid->layouts.clear();
    laid->tops.clear();
    laid->laid_width = -1;
    laid->heights.clear();
  }
  tops_width_ = -1;
  total_.clear();
  updateGeometry();
  update();
}

// The order matters to access_row_name, which takes the first text as the block's name: heading
// cells, then right-hand items without bars, then paragraphs. An index past the end gives an empty
// list.
QStringList TextBlocks::texts(size_t index) const {
  QStringList out;
  if (index >= blocks_.size()) return out;
  const TextBlock& block = made(index).block;
  for (const auto& cell : block.heading) out << cell.text;
  for (const auto& item : block.right)
    if (item.kind != HeadItem::Kind::bar) out << item.text;
  for (const auto& para : block.paras) out << para.text;
  return out;
}

QStringList TextBlocks::texts() const {
  QStringList out;
  for (size_t i = 0; i < blocks_.size(); ++i) out << texts(i);
  return out;
}

int TextBlocks::text_left(const TextBlock& block) const {
  return block.rule ? RULE_WIDTH + gaps_.rule : 0;
}

// Breaks the paragraphs into lines for `width` and returns the block's full height. Shaped layouts
// are kept between calls, so a new width only breaks the lines again. Leaves the paragraph tops
// and the width in `laid`, which painting and tooltips rely on.
int TextBlocks::lay_out(Laid& laid, int width) const {
  const TextBlock& block = laid.block;
  if (laid.layouts.size() != block.paras.size()) {
    laid.layouts.clear();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const TextPara& para : block.paras) {
      if (para.one_line) {
        // An empty entry keeps layouts and paragraphs in step by index; a one-line paragraph is
        // cut to fit when painted.
        laid.layouts.push_back(nullptr);
        continue;
      }
      auto layout = std::make_unique<QTextLayout>(with_breaks(para.text), font_of(para.look));
      layout->setTextOption(option);
      layout->setCacheEnabled(true);
      laid.layouts.push_back(std::move(layout));
    }
    ++shaped_;
  }
  const QMargins frame = frame_of(block);
  // At width 400, a card padded 16 at the sides and a rule with a gap of 8 leave 400 - 34 - 10 =
  // 356. At least 1, so a very narrow widget still gives a valid line width.
  const int line_width = std::max(width - frame.left() - frame.right() - text_left(block), 1);
  laid.tops.clear();
  int y = heading_height(block);
  for (size_t i = 0; i < laid.layouts.size(); ++i) {
    y += gap_above(block, i, gaps_);
    // Counted from the top of the text area, without the card's frame; paint_block adds that
    // offset.
    laid.tops.push_back(y);
    if (!laid.layouts[i]) {
      y += facts_of(block.paras[i].look).line_height;
      continue;
    }
    QTextLayout& layout = *laid.layouts[i];
    layout.beginLayout();
    qreal h = 0;
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(line_width);
      line.setPosition(QPointF(0, h));
      h += line.height();
    }
    layout.endLayout();
    y += int(std::ceil(h));
  }
  laid.laid_width = width;
  return y + frame.top() + frame.bottom();
}

// Adds up the height from font facts alone, or returns -1 as soon as one paragraph might wrap. Its
// sum must match lay_out's, gaps and rounding included. It leaves no layouts or tops behind.
int TextBlocks::quick_height(const Laid& laid, int width) const {
  const TextBlock& block = laid.block;
  const QMargins frame = frame_of(block);
  const int line_width = std::max(width - frame.left() - frame.right() - text_left(block), 1);
  int y = heading_height(block);
  for (size_t i = 0; i < block.paras.size(); ++i) {
    FontFacts& f = facts_of(block.paras[i].look);
    if (!block.paras[i].one_line && !fits_one_line(block.paras[i].text, f, line_width)) return -1;
    y += gap_above(block, i, gaps_) + f.line_height;
  }
  return y + frame.top() + frame.bottom();
}

int TextBlocks::height_of(Laid& laid, int width) const {
  if (const int kept = laid.heights.find(width); kept >= 0) return kept;
  // Short lines of plain text are measured without shaping them: a list of hundreds of blocks
  // shapes only the ones it paints.
  int h = quick_height(laid, width);
  // This may leave the block laid out at a width other than the one shown, which is why painting
  // checks laid_width.
  if (h < 0) h = lay_out(laid, width);
  laid.heights.put(width, h);
  return h;
}

int TextBlocks::heightForWidth(int width) const {
  if (const int kept = total_.find(width); kept >= 0) return kept;
  // Comes before the sum, which needs the estimate for blocks not built.
  measure_first(width);
  int y = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    // The gap stands between blocks, not after the last: three blocks of 50 with a gap of 10 make
    // 170.
    if (i > 0) y += gaps_.block;
    y += height_at(i, width);
  }
  total_.put(width, y);
  return y;
}

QSize TextBlocks::sizeHint() const {
  const int w = width() > 0 ? width() : 600;
  return {w, heightForWidth(w)};
}

const std::vector<int>& TextBlocks::tops() const {
  const int w = width();
  // Width and count are the only checks, so a changed height at the same width goes unseen unless
  // tops_width_ was reset.
  if (tops_width_ == w && tops_.size() == blocks_.size()) return tops_;
  tops_.resize(blocks_.size());
  int y = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    tops_[i] = y;
    y += height_at(i, w) + gaps_.block;
  }
  tops_width_ = w;
  return tops_;
}

// Returns the number of blocks when y is on none: above the first, in a gap or past the last. With
// tops 0, 60, 120 and heights of 50, y = 70 finds block 1, while y = 55 falls in the gap after
// block 0 and gives 3.
size_t TextBlocks::block_at(int y) const {
  const auto& t = tops();
  const auto it = std::upper_bound(t.begin(), t.end(), y);
  if (it == t.begin()) return blocks_.size();
  const size_t i = size_t(it - t.begin()) - 1;
  return y < t[i] + height_of(made(i), width()) ? i : blocks_.size();
}

QRect TextBlocks::inner(const TextBlock& block, int top, int height) const {
  const QMargins frame = frame_of(block);
  return QRect(0, top, width(), height).marginsRemoved(frame).adjusted(text_left(block), 0, 0, 0);
}

// Places the items from the right edge leftwards, so the last one ends at the edge, each centred
// in the heading row. In a box 300 px wide with a gap of 8, items 40 and 60 wide start at 192 and
// 240.
std::vector<QRect> TextBlocks::place_items(const TextBlock& block, const QRect& box) const {
  std::vector<QRect> out(block.right.size());
  const int head = heading_height(block);
  // QRect::right() is the last pixel inside, so one more gives the edge.
  int right = box.right() + 1;
  for (size_t k = block.right.size(); k-- > 0;) {
    const HeadItem& item = block.right[k];
    const int w = item_width(item), h = item_height(item);
    out[k] = QRect(right - w, box.top() + (head - h) / 2, w, h);
    right -= w + gaps_.cell;
  }
  return out;
}

// Expects `laid` to be laid out at the current width; it reads the tops and layouts left there.
void TextBlocks::paint_block(QPainter& p, const Laid& laid, int top, int height,
                             const QRect& exposed) const {
  const TextBlock& block = laid.block;
  // The ring shows only while the keyboard is in use; a mouse press clears keyboard_.
  const bool keyboard = hasFocus() && keyboard_ && keys_last();
  if (block.card) {
    const style::Box& box = *block.card;
    const bool lit = block.clickable && hover_ == block.key;
    const theme::Pair border = lit && box.hover.border ? *box.hover.border : box.border;
    const theme::Pair fill = lit && box.hover.background ? *box.hover.background : box.background;
    paint_box(p, QRectF(0, top, width(), height), box.radius, fill.pick(), border.pick());
    if (keyboard && block.clickable && focus_ == block.key)
      paint_focus_ring(p, QRectF(0, top, width(), height), box.radius);
  }
  const QRect text = inner(block, top, height);
  if (block.rule)
    p.fillRect(QRect(text.left() - text_left(block), top + frame_of(block).top(), RULE_WIDTH,
                     text.height()),
               block.rule->pick());
  const int head = heading_height(block);
  // Skipped when the part to paint begins below the heading row.
  if (has_heading(block) && exposed.top() < text.top() + head) {
    const std::vector<QRect> places = place_items(block, text);
    using K = HeadItem::Kind;
    for (size_t k = 0; k < block.right.size(); ++k) {
      const HeadItem& item = block.right[k];
      const QRect r = places[k];
      if (item.kind == K::bar) {
        paint_box(p, r, item.box.radius, item.box.background.pick(), QColor(Qt::transparent));
        if (item.bar_fill > 0)
          paint_box(
              p, QRectF(r.left(), r.top(), std::min<double>(item.bar_fill, r.width()), r.height()),
              item.box.radius, item.look.colour.pick(), QColor(Qt::transparent));
        continue;
      }
      theme::Pair ink = item.look.colour;
      if (item.kind != K::text) {
        const bool lit = item.kind == K::button && hover_ == item.id;
        const theme::Pair border =
            lit && item.box.hover.border ? *item.box.hover.border : item.box.border;
        const theme::Pair fill =
            lit && item.box.hover.background ? *item.box.hover.background : item.box.background;
        if (lit && item.box.hover.ink) ink = *item.box.hover.ink;
        paint_box(p, r, item.box.radius, fill.pick(), border.pick());
        if (keyboard && item.kind == K::button && focus_ == item.id)
          paint_focus_ring(p, r, item.box.radius);
      }
      p.setFont(facts_of(item.look).font);
      p.setPen(ink.pick());
      p.drawText(r, item.kind == K::text ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter,
                 item.text);
    }
    // Heading cells stop one gap before the leftmost item, or at the edge of the text when there
    // are none.
    const int end = places.empty() ? text.right() + 1 : places.front().left() - gaps_.cell;
    int x = text.left();
    for (size_t c = 0; c < block.heading.size() && x < end; ++c) {
      const auto& cell = block.heading[c];
      const FontFacts& f = facts_of(cell.look);
      const QFontMetrics fm(f.font);
      const QString shown = c == 0 ? fm.elidedText(cell.text, Qt::ElideRight,
                                                   first_cell_room(block, end - x, gaps_.cell))
                                   : cell.text;
      p.setFont(f.font);
      p.setPen(cell.look.colour.pick());
      p.drawText(QRect(x, text.top(), std::max(0, end - x), head), Qt::AlignLeft | Qt::AlignVCenter,
                 shown);
      x += fm.horizontalAdvance(shown) + gaps_.cell;
    }
  }
  for (size_t i = 0; i < laid.layouts.size(); ++i) {
    const TextPara& para = block.paras[i];
    const int y = text.top() + laid.tops[i];
    if (!laid.layouts[i]) {
      const FontFacts& f = facts_of(para.look);
      if (y > exposed.bottom() || y + f.line_height < exposed.top()) continue;
      p.setFont(f.font);
      p.setPen(para.look.colour.pick());
      p.drawText(QRect(text.left(), y, text.width(), f.line_height), Qt::AlignLeft | Qt::AlignTop,
                 QFontMetrics(f.font).elidedText(para.text, Qt::ElideRight, text.width()));
      continue;
    }
    const QPointF at(text.left(), y);
    const QRectF box = laid.layouts[i]->boundingRect().translated(at);
    // Paragraphs outside the exposed part are not drawn, which keeps scrolling through a tall
    // block cheap.
    if (box.bottom() < exposed.top() || box.top() > exposed.bottom()) continue;
    p.setPen(para.look.colour.pick());
    laid.layouts[i]->draw(&p, at);
  }
}

// Finds the first block to paint by binary search in the tops and stops at the first one below the
// exposed part, so the cost follows what is visible, not the length of the list.
void TextBlocks::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect exposed = event->rect();
  const int w = width();
  const auto& t = tops();
  auto it = std::upper_bound(t.begin(), t.end(), exposed.top());
  bool moved = false;  // a block built now is not as tall as it was thought to be
  for (size_t i = it == t.begin() ? 0 : size_t(it - t.begin()) - 1; i < blocks_.size(); ++i) {
    if (t[i] > exposed.bottom()) break;
    // Read before made(), since afterwards height_at gives the true height and the difference from
    // the estimate could not be seen.
    const int thought = height_at(i, w);
    Laid& laid = made(i);
    const int h = height_of(laid, w);
    moved = moved || h != thought;
    if (t[i] + h < exposed.top()) continue;
    // A height from quick_height leaves nothing to draw, and one measured for another width has
    // other line breaks.
    if (laid.laid_width != w) lay_out(laid, w);
    paint_block(p, laid, t[i], h, exposed);
  }
  // Put off to the next turn of the event loop, so the geometry does not change in the middle of
  // painting; this paint goes on with the tops it began with.
  if (moved) QTimer::singleShot(0, this, [this] { commit(); });
}

// The targets in Tab order: a clickable block first, then its buttons from left to right. Builds
// every block of a source.
std::vector<std::pair<size_t, int>> TextBlocks::targets() const {
  std::vector<std::pair<size_t, int>> out;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const TextBlock& b = made(i).block;
    if (b.clickable) out.emplace_back(i, -1);
    for (size_t k = 0; k < b.right.size(); ++k)
      if (b.right[k].kind == HeadItem::Kind::button) out.emplace_back(i, int(k));
  }
  return out;
}

// Like targets, but with a row for each block even if it cannot be clicked, so that its text can
// be read out. Row numbers of the access methods index this list.
std::vector<std::pair<size_t, int>> TextBlocks::access_items() const {
  std::vector<std::pair<size_t, int>> out;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    out.emplace_back(i, -1);
    const TextBlock& b = made(i).block;
    for (size_t k = 0; k < b.right.size(); ++k)
      if (b.right[k].kind == HeadItem::Kind::button) out.emplace_back(i, int(k));
  }
  return out;
}

int TextBlocks::access_row_count() const { return int(access_items().size()); }

// A block's row reads all its texts joined by spaces; the button "Open" in a block headed "Notes"
// reads "Open – Notes". An unknown row gives an empty name.
QString TextBlocks::access_row_name(int row) const {
  const auto items = access_items();
  if (row < 0 || size_t(row) >= items.size()) return {};
  const auto [block, item] = items[size_t(row)];
  const QStringList words = texts(block);
  if (item < 0) return words.join(QLatin1Char(' '));
  // A button says what it does and to which block: "Open" alone names nothing in a list.
  const QString what = made(block).block.right[size_t(item)].text;
  return words.isEmpty() ? what : what + QStringLiteral(" \u2013 ") + words.front();
}

QRect TextBlocks::access_row_rect(int row) const {
  const auto items = access_items();
  if (row < 0 || size_t(row) >= items.size()) return {};
  return rect_of(items[size_t(row)].first, items[size_t(row)].second);
}

bool TextBlocks::access_row_clickable(int row) const {
  const auto items = access_items();
  if (row < 0 || size_t(row) >= items.size()) return false;
  const auto [block, item] = items[size_t(row)];
  return item >= 0 || made(block).block.clickable;
}

// Goes through the same activate as mouse and keys, so the listener cannot tell them apart.
void TextBlocks::access_row_press(int row) {
  if (!access_row_clickable(row)) return;
  const auto [block, item] = access_items()[size_t(row)];
  activate(target_id(block, item));
}

std::string TextBlocks::target_id(size_t block, int item) const {
  const TextBlock& b = made(block).block;
  return item < 0 ? b.key : b.right[size_t(item)].id;
}

// Turns an id back into its place. The first match wins, so ids should be unique within the list;
// an empty id finds nothing.
std::optional<std::pair<size_t, int>> TextBlocks::find_target(const std::string& id) const {
  if (id.empty()) return std::nullopt;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const TextBlock& b = made(i).block;
    if (b.clickable && b.key == id) return std::pair(i, -1);
    for (size_t k = 0; k < b.right.size(); ++k)
      if (b.right[k].kind == HeadItem::Kind::button && b.right[k].id == id)
        return std::pair(i, int(k));
  }
  return std::nullopt;
}

// In widget coordinates; item -1 means the whole block, otherwise an index into its right-hand
// items.
QRect TextBlocks::rect_of(size_t block, int item) const {
  const int top = tops()[block];
  const int h = height_of(made(block), width());
  if (item < 0) return {0, top, width(), h};
  const TextBlock& b = made(block).block;
  return place_items(b, inner(b, top, h))[size_t(item)];
}

QRect TextBlocks::target_rect(const std::string& id) const {
  const auto at = find_target(id);
  return at ? rect_of(at->first, at->second) : QRect();
}

// A button wins over the clickable block it lies on. Empty when nothing there can be pressed.
std::string TextBlocks::target_at(QPoint point) const {
  const size_t i = block_at(point.y());
  if (i >= blocks_.size()) return {};
  const TextBlock& b = made(i).block;
  for (size_t k = 0; k < b.right.size(); ++k)
    if (b.right[k].kind == HeadItem::Kind::button && rect_of(i, int(k)).contains(point))
      return b.right[k].id;
  return b.clickable ? b.key : std::string();
}

void TextBlocks::set_hover(const std::string& id) {
  if (id == hover_) return;
  hover_ = id;
  setCursor(id.empty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
  update();
}

void TextBlocks::mouseMoveEvent(QMouseEvent* event) {
  set_hover(target_at(event->position().toPoint()));
}

void TextBlocks::leaveEvent(QEvent*) { set_hover({}); }

void TextBlocks::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The press only remembers its target; the action waits for the release. focus_ moves along, so
  // Tab goes on from the place clicked.
  pressed_ = target_at(event->position().toPoint());
  keyboard_ = false;
  if (!pressed_.empty()) focus_ = pressed_;
}

void TextBlocks::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const std::string id = target_at(event->position().toPoint());
  // Letting go over another target, or none, cancels the click.
  const bool same_target = !id.empty() && id == pressed_;
  // Cleared before the call, as the listener may change the list.
  pressed_.clear();
  if (same_target) activate(id);
}

void TextBlocks::activate(const std::string& id) {
  // The listener may replace the blocks; it gets its own copy of the id.
  if (listener_ && !id.empty()) listener_(std::string(id));
}

void TextBlocks::set_focus_target(const std::string& id) {
  focus_ = id;
  update();
  const auto at = find_target(id);
  if (!at) return;
  // Bring the target into view in every scroll area around the list, innermost first.
  const QRect r = rect_of(at->first, at->second);
  // The position is mapped anew for each area, so an outer area sees where the inner one has
  // scrolled the target to.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(w);
    if (!area || !area->widget() || !area->widget()->isAncestorOf(this)) continue;
    const QRect in = QRect(mapTo(area->widget(), r.topLeft()), r.size());
    // Margins of half the size plus 8 around the centre ask for the whole target with 8 px to
    // spare: 108 and 28 for one of 200 by 40.
    area->ensureVisible(in.center().x(), in.center().y(), in.width() / 2 + 8, in.height() / 2 + 8);
  }
}

void TextBlocks::focusInEvent(QFocusEvent* event) {
  keyboard_ = keyboard_focus(event->reason());
  // Tab comes in on the first target, Shift+Tab on the last; a click keeps the one it pressed.
  const auto all = targets();
  if (!all.empty() && event->reason() == Qt::BacktabFocusReason)
    set_focus_target(target_id(all.back().first, all.back().second));
  else if (!all.empty() && event->reason() == Qt::TabFocusReason)
    set_focus_target(target_id(all.front().first, all.front().second));
  update();
}

// The ring depends on having focus, so it has to be painted away.
void TextBlocks::focusOutEvent(QFocusEvent*) { update(); }

// Moves Tab and Shift+Tab between targets first. With targets A, B, C and focus on B, Tab goes to
// C; the next Tab leaves the widget. If the focused id is no longer in the list, focus leaves at
// once.
bool TextBlocks::focusNextPrevChild(bool next) {
  if (!hasFocus()) return QWidget::focusNextPrevChild(next);
  const auto all = targets();
  const auto at = find_target(focus_);
  if (at) {
    auto it = std::find(all.begin(), all.end(), *at);
    if (next && it + 1 < all.end()) {
      keyboard_ = true;
      set_focus_target(target_id((it + 1)->first, (it + 1)->second));
      return true;
    }
    if (!next && it != all.begin() && it != all.end()) {
      keyboard_ = true;
      set_focus_target(target_id((it - 1)->first, (it - 1)->second));
      return true;
    }
  }
  return QWidget::focusNextPrevChild(next);
}

void TextBlocks::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
      find_target(focus_)) {
    activate(focus_);
    return;
  }
  // Without a target the key goes on to the base class and is not swallowed.
  QWidget::keyPressEvent(event);
}

bool TextBlocks::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  // The whole text of a heading's first cell or a one-line paragraph that was cut.
  const auto* help = static_cast<QHelpEvent*>(event);
  const QPoint at = help->pos();
  QString tip;
  if (const size_t i = block_at(at.y()); i < blocks_.size()) {
    Laid& laid = made(i);
    const TextBlock& b = laid.block;
    const int h = height_of(laid, width());
    // The paragraph tops read below exist only after a layout at this width.
    if (laid.laid_width != width()) lay_out(laid, width());
    const QRect text = inner(b, tops()[i], h);
    const int head = heading_height(b);
    if (!b.heading.empty() && at.y() < text.top() + head) {
      const auto places = place_items(b, text);
      const int end = places.empty() ? text.right() + 1 : places.front().left() - gaps_.cell;
      const QFontMetrics fm(facts_of(b.heading[0].look).font);
      // The same sum as in paint_block, so the tip appears just when the painted cell was cut.
      if (at.x() < end && fm.horizontalAdvance(b.heading[0].text) >
                              first_cell_room(b, end - text.left(), gaps_.cell))
        tip = b.heading[0].text;
    }
    for (size_t k = 0; k < b.paras.size() && tip.isEmpty(); ++k) {
      const TextPara& para = b.paras[k];
      const FontFacts& f = facts_of(para.look);
      const int y = text.top() + laid.tops[k];
      // Paragraphs that wrap are shown in full and need no tip.
      if (para.one_line && at.y() >= y && at.y() < y + f.line_height &&
          QFontMetrics(f.font).horizontalAdvance(para.text) > text.width())
        tip = para.text;
    }
  }
  // Takes away a tip left from another spot.
  if (tip.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(help->globalPos(), plain_tip(tip), this);
  return true;
}

}  // namespace vestral_desktop::ui
