// The column of text blocks: a block's height is what laying out its paragraphs gives, whether it
// was measured the quick way or shaped; equal blocks keep their shaping, changed ones are shaped
// again.
#include "ui/text_blocks.h"

#include <gtest/gtest.h>

#include <QTextLayout>
#include <cmath>

#include "qt_app.h"

namespace {

using namespace vestral_desktop;
namespace style = ui::style;

// The height of `text` laid out at `width` in `look`, the plain way.
int laid_out(const QString& text, const style::Text& look, int width) {
  QTextLayout layout(text, ui::font_of(look));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal h = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, h));
    h += line.height();
  }
  layout.endLayout();
  return int(std::ceil(h));
}

ui::TextBlock two_lines(const QString& first, const QString& second) {
  ui::TextBlock b;
  b.rule = theme::INK;
  b.paras = {{first, style::CHAT_KB_PATH}, {second, style::CHAT_KB_MUTED}};
  return b;
}

TEST(TextBlocks, HeightsMatchTheLaidOutText) {
  const struct {
    const char* name;
    QString text;
  } cases[] = {
      {"short ascii", QStringLiteral("/home/u/Notes/doc-1.md")},
      {"short chinese", QStringLiteral("不是文本，没收进索引。")},
      {"mixed", QStringLiteral("模型 double-chat 没写成摘要")},
      {"emoji from another font", QStringLiteral("done 🎉")},
      {"arabic", QStringLiteral("مرحبا بالعالم")},
      {"long ascii that wraps",
       QStringLiteral("A summary of the document that goes on for a while, long enough to need "
                      "more than one line of the narrow column it is shown in.")},
      {"long chinese that wraps", QString(QStringLiteral("很长的一段摘要文字，")).repeated(12)},
      {"empty", QString()},
  };
  const ui::TextBlockGaps gaps{.block = 4, .line = 4, .rule = 12};
  for (const int width : {160, 520}) {
    for (const auto& c : cases) {
      ui::TextBlocks blocks(gaps);
      blocks.set_blocks({two_lines(c.text, QStringLiteral("A short digest."))});
      const int text_width = width - 2 - gaps.rule;
      const int want =
          laid_out(c.text, style::CHAT_KB_PATH, text_width) + gaps.line +
          laid_out(QStringLiteral("A short digest."), style::CHAT_KB_MUTED, text_width);
      EXPECT_EQ(blocks.heightForWidth(width), want) << c.name << " at " << width;
    }
  }
}

TEST(TextBlocks, OnlyChangedBlocksAreShapedAgain) {
  const QString long_text = QString(QStringLiteral("words that wrap around ")).repeated(20);
  std::vector<ui::TextBlock> list;
  for (int i = 0; i < 3; ++i) list.push_back(two_lines(long_text + QString::number(i), long_text));
  ui::TextBlocks blocks;
  blocks.set_blocks(list);
  blocks.heightForWidth(300);
  EXPECT_EQ(blocks.shaped(), 3u);
  blocks.set_blocks(list);
  blocks.heightForWidth(300);
  blocks.heightForWidth(400);
  EXPECT_EQ(blocks.shaped(), 3u) << "equal blocks and a new width keep the shaping";
  list[1].paras[1].text = QStringLiteral("changed");
  list.push_back(two_lines(long_text, long_text));
  blocks.set_blocks(list);
  blocks.heightForWidth(300);
  EXPECT_EQ(blocks.shaped(), 5u) << "the changed block and the new one";
  EXPECT_EQ(blocks.texts(1), (QStringList{long_text + "1", "changed"}));
}

}  // namespace
