// A long column of wrapped text blocks drawn by one widget: each block is an optional one-line
// heading of cells, then paragraphs wrapped at the width, with an optional thin rule down its left
// side. Lists of hundreds or thousands of blocks (a transcript, a list of document digests) cost
// one widget: each block keeps its shaped text and its height per width, a changed or added block
// is laid out alone, and a paint lays out and draws only the blocks inside the exposed area. A
// label per paragraph would cost a style and a layout pass each.
#pragma once

#include <QStringList>
#include <QTextLayout>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/painted_rows.h"
#include "ui/styles.h"

namespace vestral_desktop::ui {

struct TextPara {
  QString text;
  style::Text look;
};

struct TextBlock {
  std::vector<PaintedCell> heading;  // one line, side by side; none when empty
  std::vector<TextPara> paras;       // wrapped at word boundaries, else anywhere
  std::optional<theme::Pair> rule;   // a 2 px rule down the left side
};

struct TextBlockGaps {
  int block = 12;  // between blocks
  int line = 4;    // between the heading and the paragraphs, and between paragraphs
  int cell = 8;    // between heading cells
  int rule = 12;   // between the rule and the text
};

class TextBlocks : public QWidget {
 public:
  explicit TextBlocks(TextBlockGaps gaps = {}, QWidget* parent = nullptr);

  // Replaces the blocks. A block equal to the one at its place keeps its shaped text.
  void set_blocks(const std::vector<TextBlock>& blocks);
  // The theme or the fonts changed.
  void restyle();

  size_t size() const { return blocks_.size(); }
  // A block's heading cells and paragraphs as shown (for tests and accessibility).
  QStringList texts(size_t index) const;
  // Every block's texts, in order.
  QStringList texts() const;
  // How many times a block's paragraphs were shaped since the widget was made.
  uint64_t shaped() const { return shaped_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override {
    return {0, heightForWidth(width() > 0 ? width() : 600)};
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Laid {
    TextBlock block;
    std::vector<std::unique_ptr<QTextLayout>> layouts;  // one per paragraph, made on first use
    std::vector<int> tops;                              // of each paragraph, at laid_width
    int laid_width = -1;
    std::map<int, int> heights;  // the block's height per width asked for
  };

  // Lays the block's paragraphs out at `width` (the shaping is kept across widths) and returns
  // its height.
  int lay_out(Laid& laid, int width) const;
  int height_of(Laid& laid, int width) const;
  // The height without shaping when every paragraph is a short line of plain text, else -1.
  int quick_height(const Laid& laid, int width) const;
  int text_left(const TextBlock& block) const;
  void paint_block(QPainter& p, const Laid& laid, int top, int height, const QRect& exposed) const;

  TextBlockGaps gaps_;
  mutable std::vector<Laid> blocks_;
  mutable uint64_t shaped_ = 0;
};

}  // namespace vestral_desktop::ui
