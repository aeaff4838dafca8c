// A long column of wrapped text blocks drawn by one widget: each block is an optional one-line
// heading of cells with items at its right end (texts, badges, buttons, a progress bar), then
// paragraphs wrapped at the width (or cut to one line), with an optional thin rule down its left
// side or a card frame around it. Lists of hundreds or thousands of blocks (a transcript, document
// digests, search hits, knowledge bases) cost one widget: each block keeps its shaped text and its
// height per width, a changed or added block is laid out alone, and a paint lays out and draws
// only the blocks inside the exposed area. A label per paragraph, or a widget per button, would
// cost a style and a layout pass each.
//
// Buttons and clickable blocks are the widget's targets: a click, or Space or Enter on the one
// that holds the keyboard focus (Tab moves it), hands the target's id to the listener. Screen
// readers hear a list: one item per block, read whole, followed by one per button of it.
#pragma once

#include <QStringList>
#include <QTextLayout>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/painted_rows.h"
#include "ui/styles.h"

namespace vestral_desktop::ui {

struct TextPara {
  QString text;
  style::Text look;
  bool one_line = false;  // cut with "…" at the width instead of wrapped; whole text as tooltip
};

// An item at the right end of a heading line.
struct HeadItem {
  enum class Kind { text, badge, button, bar };
  Kind kind = Kind::text;
  QString text;
  style::Text look;  // the text's font and colour; a bar's fill colour
  style::Box box{};  // a badge's or button's frame and padding; a bar's track fill and radius
  std::string id;    // a button's id, handed to the listener
  QSize bar_size{};
  double bar_fill = 0;  // px of the bar that are filled

  static HeadItem label(QString text, style::Text look) {
    return {Kind::text, std::move(text), look, {}, {}, {}, 0};
  }
  static HeadItem badge(QString text, style::Text look, style::Box box) {
    return {Kind::badge, std::move(text), look, box, {}, {}, 0};
  }
  static HeadItem button(std::string id, QString text, style::Text look, style::Box box) {
    return {Kind::button, std::move(text), look, box, std::move(id), {}, 0};
  }
  static HeadItem bar(QSize size, double fill, theme::Pair track, theme::Pair colour, int radius) {
    return {Kind::bar, {}, {colour, 12}, {track, style::TRANSPARENT, radius}, {}, size, fill};
  }
};
bool same(const HeadItem& a, const HeadItem& b);

struct TextBlock {
  std::vector<PaintedCell> heading;  // one line, side by side; the first cell is cut to the room
  std::vector<HeadItem> right;       // at the heading's right end, left to right
  std::vector<TextPara> paras;       // wrapped at word boundaries, else anywhere
  std::optional<theme::Pair> rule;   // a 2 px rule down the left side
  std::optional<style::Box> card;    // a frame around the block: fill, border, radius, padding
  std::string key;                   // the block's id as a target, when it is clickable
  bool clickable = false;            // the card takes its hover border and the pointing hand
};

struct TextBlockGaps {
  int block = 12;  // between blocks
  int line = 4;    // between the heading and the paragraphs
  int para = 4;    // between paragraphs
  int cell = 8;    // between heading cells and items
  int rule = 12;   // between the rule and the text
};

class TextBlocks : public QWidget, public access::RowList {
 public:
  explicit TextBlocks(TextBlockGaps gaps = {}, QWidget* parent = nullptr);

  int access_row_count() const override;
  QString access_row_name(int row) const override;
  QRect access_row_rect(int row) const override;
  bool access_row_clickable(int row) const override;
  void access_row_press(int row) override;

  // Replaces the blocks. A block equal to the one at its place keeps its shaped text.
  void set_blocks(std::vector<TextBlock> blocks);
  // Replaces the blocks with `count` blocks that `make` builds when they are first painted or
  // measured, for lists too long to build whole before the first paint: the first screenful is
  // built and measured at once, the rest in the turns of the event loop that follow, until the
  // list's height is exact. `make` may be called until the next set_blocks or set_source.
  void set_source(size_t count, std::function<TextBlock(size_t index)> make);
  // Builds block `index` of the source again (its data changed, the others' did not).
  void remake(size_t index);
  // The theme or the fonts changed.
  void restyle();
  // Called with the id of a clicked button or block.
  void on_click(std::function<void(const std::string& id)> listener) {
    listener_ = std::move(listener);
  }

  size_t size() const { return blocks_.size(); }
  // A block's heading cells and paragraphs as shown (for tests and accessibility).
  QStringList texts(size_t index) const;
  // Every block's texts, in order.
  QStringList texts() const;
  // How many times a block's paragraphs were shaped since the widget was made.
  uint64_t shaped() const { return shaped_; }
  const TextBlock& block(size_t index) const { return made(index).block; }
  // The area of the button or clickable block with `id` at the current width, empty when there is
  // none; and the id of the target under `point`, empty when none.
  QRect target_rect(const std::string& id) const;
  std::string target_at(QPoint point) const;
  // The target that holds the keyboard focus, empty when none.
  const std::string& focused() const { return focus_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override {
    return {0, heightForWidth(width() > 0 ? width() : 600)};
  }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* event) override;

 private:
  // Heights for the last few widths asked for; a list asks for one or two widths at a time.
  struct WidthCache {
    std::array<std::pair<int, int>, 4> kept{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    uint8_t next = 0;
    int find(int width) const {
      for (const auto& [w, h] : kept)
        if (w == width) return h;
      return -1;
    }
    void put(int width, int height) {
      kept[next] = {width, height};
      next = uint8_t((next + 1) % kept.size());
    }
    void clear() { *this = {}; }
  };
  struct Laid {
    bool made = false;  // the block holds its data (from set_blocks or the source)
    TextBlock block;
    std::vector<std::unique_ptr<QTextLayout>> layouts;  // one per paragraph, made on first use
    std::vector<int> tops;  // of each paragraph below the text's top, at laid_width
    int laid_width = -1;
    WidthCache heights;  // the block's height per width asked for
  };

  // The block at `index`, built from the source first when it was not.
  Laid& made(size_t index) const;
  // The block's height at `width`; the estimate while the source has not built it.
  int height_at(size_t index, int width) const;
  // Builds the source's first blocks and measures them at `width`; they give the estimate.
  void measure_first(int width) const;
  // Builds the source's other blocks over the next turns of the event loop.
  void build_rest() const;
  // The heights measured since the list's geometry was last given out take effect.
  void commit() const;
  // Lays the block's paragraphs out at `width` (the shaping is kept across widths) and returns
  // its height.
  int lay_out(Laid& laid, int width) const;
  int height_of(Laid& laid, int width) const;
  // The height without shaping when every paragraph is a short line of plain text, else -1.
  int quick_height(const Laid& laid, int width) const;
  int text_left(const TextBlock& block) const;
  // The box the block's text sits in, inside its card and rule.
  QRect inner(const TextBlock& block, int top, int height) const;
  // The right items' areas on the heading line of a block whose text box is `box`.
  std::vector<QRect> place_items(const TextBlock& block, const QRect& box) const;
  void paint_block(QPainter& p, const Laid& laid, int top, int height, const QRect& exposed) const;
  // Where each block begins at the current width; kept until the blocks or the width change.
  const std::vector<int>& tops() const;
  // The block under `y`, or the blocks' count when none.
  size_t block_at(int y) const;
  // Every target in order: (block index, item index), item -1 for the block itself.
  std::vector<std::pair<size_t, int>> targets() const;
  // Every block (item -1) and every button, in order: the screen reader's items.
  std::vector<std::pair<size_t, int>> access_items() const;
  std::string target_id(size_t block, int item) const;
  std::optional<std::pair<size_t, int>> find_target(const std::string& id) const;
  QRect rect_of(size_t block, int item) const;
  void set_hover(const std::string& id);
  void set_focus_target(const std::string& id);
  void activate(const std::string& id);

  TextBlockGaps gaps_;
  mutable std::vector<std::unique_ptr<Laid>> blocks_;  // null: not built from the source yet
  mutable uint64_t shaped_ = 0;
  std::function<TextBlock(size_t)> make_;
  mutable size_t built_up_to_ = 0;  // the source's blocks before this one are built
  mutable int estimate_ = 80;       // the height of a block not built yet
  bool building_ = false;           // a turn of building is queued
  mutable WidthCache total_;        // heightForWidth
  mutable std::vector<int> tops_;
  mutable int tops_width_ = -1;
  std::function<void(const std::string&)> listener_;
  std::string hover_;
  std::string pressed_;
  std::string focus_;
  bool has_targets_ = false;
  bool keyboard_ = false;  // the focus came from the keyboard: the focused target shows a ring
};

}  // namespace vestral_desktop::ui
