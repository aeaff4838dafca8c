// The column of text blocks: a block's height is what laying out its paragraphs gives, whether it
// was measured the quick way or shaped; equal blocks keep their shaping, changed ones are shaped
// again; blocks from a source are built as they are needed and end up as tall as built ones; and
// buttons and clickable blocks take clicks and the keyboard.
#include "ui/text_blocks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

#include "qt_app.h"
#include "ui/styles/convo.h"

namespace {

using namespace vestral_desktop;
namespace style = ui::style;

// The height of `text` laid out at `width` in `look`, the plain way.
int laid_out(const QString& text, const style::Text& look, int width) {
  QTextLayout layout(text, ui::font_of(look));
  QTextOption option;
  // Words break only when no space lets them fit, so a long path without spaces still stays inside
  // the width instead of running past it as one line.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal h = 0;
  // An empty text still yields one line before createLine turns invalid, so the empty case expects
  // the height of one line and not zero.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set before the height is read and before the next createLine, since it
    // decides how much text this line takes.
    line.setLineWidth(width);
    line.setPosition(QPointF(0, h));
    h += line.height();
  }
  layout.endLayout();
  // Rounded up once for the whole paragraph, not for each line: two lines of 15.3 give 30.6 and so
  // 31, where rounding each line would give 32.
  return int(std::ceil(h));
}

// A block with a rule but no card and no heading, so its height comes down to the two paragraphs
// and the line gap between them.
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
      {"isolated name", QStringLiteral("\u2068/home/u/Notes/doc-1.md\u2069")},
      {"isolated arabic name", QStringLiteral("\u2068مرحبا.md\u2069")},
      {"name opening its own isolate", QStringLiteral("\u2068a\u2067b\u2069c\u2069")},
      {"long ascii that wraps",
       QStringLiteral("A summary of the document that goes on for a while, long enough to need "
                      "more than one line of the narrow column it is shown in.")},
      {"long chinese that wraps", QString(QStringLiteral("很长的一段摘要文字，")).repeated(12)},
      {"empty", QString()},
  };
  const ui::TextBlockGaps gaps{.block = 4, .line = 4, .rule = 12};
  // The narrow width makes the long texts wrap; the wide one leaves the short ones on a single
  // line.
  for (const int width : {160, 520}) {
    for (const auto& c : cases) {
      ui::TextBlocks blocks(gaps);
      blocks.set_blocks({two_lines(c.text, QStringLiteral("A short digest."))});
      // The text gets what is left of the width after 2 px and the rule's gap: 146 of 160, and 506
      // of 520.
      const int text_width = width - 2 - gaps.rule;
      const int want =
          laid_out(c.text, style::CHAT_KB_PATH, text_width) + gaps.line +
          laid_out(QStringLiteral("A short digest."), style::CHAT_KB_MUTED, text_width);
      // With a single block in the list the gap between blocks plays no part, so only gaps.line is
      // in the expected sum.
      EXPECT_EQ(blocks.heightForWidth(width), want) << c.name << " at " << width;
    }
  }
}

TEST(TextBlocks, OnlyChangedBlocksAreShapedAgain) {
  const QString long_text = QString(QStringLiteral("words that wrap around ")).repeated(20);
  std::vector<ui::TextBlock> list;
  // The number at the end makes each block's first paragraph its own, so no two blocks in the list
  // are equal; the text is long so that it has to be shaped.
  for (int i = 0; i < 3; ++i) list.push_back(two_lines(long_text + QString::number(i), long_text));
  ui::TextBlocks blocks;
  blocks.set_blocks(list);
  blocks.heightForWidth(300);
  // The count runs on over the life of the widget and is not reset by set_blocks, so the later
  // expectations are totals.
  EXPECT_EQ(blocks.shaped(), 3u);
  blocks.set_blocks(list);
  blocks.heightForWidth(300);
  blocks.heightForWidth(400);
  EXPECT_EQ(blocks.shaped(), 3u) << "equal blocks and a new width keep the shaping";
  // Blocks 0 and 2 stay equal to what the list already holds. Only block 1 and the added block 3
  // need shaping, which takes the total from 3 to 5; shaping all four again would make it 7.
  list[1].paras[1].text = QStringLiteral("changed");
  list.push_back(two_lines(long_text, long_text));
  blocks.set_blocks(list);
  blocks.heightForWidth(300);
  EXPECT_EQ(blocks.shaped(), 5u) << "the changed block and the new one";
  EXPECT_EQ(blocks.texts(1), (QStringList{long_text + "1", "changed"}));
}

// Names shown from outside come fenced in bidi isolates, which take no room: a list of short
// isolated names is measured without shaping any of them, as tall as laid out.
TEST(TextBlocks, ShortIsolatedNamesAreMeasuredWithoutShaping) {
  std::vector<ui::TextBlock> list;
  for (int i = 0; i < 200; ++i)
    list.push_back(two_lines(QStringLiteral("\u2068/home/u/Notes/doc-%1.md\u2069").arg(i),
                             QStringLiteral("A short digest of the document.")));
  const ui::TextBlockGaps gaps{.block = 4, .line = 4, .rule = 12};
  ui::TextBlocks blocks(gaps);
  blocks.set_blocks(list);
  const int width = 520;
  const int text_width = width - 2 - gaps.rule;
  // One block's height stands for all 200, as the names differ only in their number and each fits
  // on one line at this width.
  const int one = laid_out(list[0].paras[0].text, style::CHAT_KB_PATH, text_width) + gaps.line +
                  laid_out(list[0].paras[1].text, style::CHAT_KB_MUTED, text_width);
  // Gaps stand between blocks only, none before the first or after the last, hence 199 of them for
  // 200 blocks.
  EXPECT_EQ(blocks.heightForWidth(width), 200 * one + 199 * gaps.block);
  EXPECT_EQ(blocks.shaped(), 0u);
}

// A list of `n` blocks whose heights differ: every third one has a second, long paragraph.
ui::TextBlock numbered(size_t i) {
  ui::TextBlock b;
  b.card = style::KB_HIT;
  b.heading = {{QStringLiteral("block %1").arg(i), style::KB_NAME}};
  b.paras = {{QStringLiteral("short line %1").arg(i), style::NOTE}};
  // This includes block 0, so a list counted from zero starts with a tall block.
  if (i % 3 == 0)
    b.paras.push_back(
        {QString(QStringLiteral("a paragraph long enough to wrap ")).repeated(8), style::NOTE});
  return b;
}

void settle() {
  // A fixed number of passes through the event loop, with no check that the work is done; a list
  // whose building needs more passes would still be unfinished afterwards.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

TEST(TextBlocks, ASourceBuildsTheFirstScreenAtOnceAndTheRestLaterUntilTheHeightIsExact) {
  constexpr size_t N = 3000;
  std::vector<ui::TextBlock> all;
  for (size_t i = 0; i < N; ++i) all.push_back(numbered(i));
  ui::TextBlocks eager;
  eager.set_blocks(all);

  size_t made = 0;
  ui::TextBlocks lazy;
  // The size is given before the source, so that there is a 300 px high view to measure a
  // screenful against.
  lazy.resize(400, 300);
  // The source is called again from the event loop after set_source has returned, so what it
  // captures by reference must outlive the list; `made` is declared before `lazy` for that reason.
  lazy.set_source(N, [&](size_t i) {
    ++made;
    return numbered(i);
  });
  const int first = lazy.heightForWidth(400);
  EXPECT_LT(made, 100u) << "only about a screenful before the first paint";
  EXPECT_GT(first, 0);
  // Layouts asking for other widths in between do not hold the building back.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents();
    lazy.heightForWidth(i % 2 ? 250 : 400);
  }
  // All 3000 must be made within the 20 passes above, about 150 a pass, and a block built twice
  // would push the count past N.
  EXPECT_EQ(made, N) << "each block is built once";
  EXPECT_EQ(lazy.heightForWidth(400), eager.heightForWidth(400));
  EXPECT_EQ(lazy.heightForWidth(250), eager.heightForWidth(250)) << "and at another width";
  EXPECT_EQ(lazy.texts(N - 1), eager.texts(N - 1));
}

TEST(TextBlocks, RemakeBuildsOneBlockAgainAndTheHeightFollowsIt) {
  std::vector<ui::TextBlock> data;
  for (size_t i = 0; i < 10; ++i) data.push_back(numbered(i + 1));  // none with a long paragraph
  ui::TextBlocks list;
  list.resize(400, 300);
  // The source reads `data` at the time of the call, so an edit to an entry reaches the list once
  // remake asks for that block again.
  list.set_source(data.size(), [&](size_t i) { return data[i]; });
  settle();
  const int before = list.heightForWidth(400);
  data[4].paras[0].text = QStringLiteral("changed");
  list.remake(4);
  // The heading comes first among a block's texts. Entry 4 was made by numbered(5), hence "block
  // 5".
  EXPECT_EQ(list.texts(4), (QStringList{"block 5", "changed"}));
  EXPECT_EQ(list.heightForWidth(400), before) << "same height";
  data[4].paras.push_back({QStringLiteral("one more line"), style::NOTE});
  list.remake(4);
  settle();
  EXPECT_GT(list.heightForWidth(400), before) << "a taller block moves the rest down";
}

// A block with two buttons over a clickable card, between two line edits.
struct TargetWindow {
  QWidget window;
  // The line edits and the list start without a parent; adding them to the window's layout hands
  // them to the window, which deletes them.
  QLineEdit* before = new QLineEdit;
  ui::TextBlocks* list = new ui::TextBlocks;
  QLineEdit* after = new QLineEdit;
  std::vector<std::string> clicked;
  TargetWindow() {
    auto* box = new QVBoxLayout(&window);
    box->addWidget(before);
    box->addWidget(list);
    box->addWidget(after);
    window.resize(500, 300);
    ui::TextBlock row = numbered(1);
    row.key = "row-1";
    row.clickable = true;
    // This block gets no key and is not clickable, so its two buttons are its only targets.
    ui::TextBlock buttons = numbered(2);
    const style::Box& ghost = style::KB_GHOST;
    for (const char* id : {"open-2", "del-2"})
      buttons.right.push_back(
          ui::HeadItem::button(id, QString::fromLatin1(id), {ghost.ink, ghost.px}, ghost));
    list->set_blocks({row, buttons});
    // The id handed over is the block's key or the button's id. The callback holds `this`, so the
    // struct must stay where it was built.
    list->on_click([this](const std::string& id) { clicked.push_back(id); });
    window.show();
    // Qt reports hasFocus only in the active window, so the keyboard checks depend on this.
    QApplication::setActiveWindow(&window);
    (void)QTest::qWaitForWindowActive(&window);
  }
};

TEST(TextBlocks, ButtonsAndClickableBlocksTakeClicksAndTheKeyboard) {
  TargetWindow w;
  ui::TextBlocks& list = *w.list;
  const QRect open = list.target_rect("open-2"), del = list.target_rect("del-2");
  ASSERT_FALSE(open.isEmpty());
  ASSERT_FALSE(del.isEmpty());
  EXPECT_TRUE(list.target_rect("row-2").isEmpty()) << "a block that is not clickable";
  EXPECT_EQ(list.target_at(open.center()), "open-2");
  EXPECT_EQ(list.target_at({open.left() - 3, open.center().y()}), "") << "between the buttons";

  QTest::mouseClick(&list, Qt::LeftButton, {}, list.target_rect("row-1").center());
  QTest::mouseClick(&list, Qt::LeftButton, {}, del.center());
  QTest::mouseClick(&list, Qt::RightButton, {}, open.center());
  // A click needs press and release on the same target: pressed on one button and let go on the
  // other, it reports neither.
  QTest::mousePress(&list, Qt::LeftButton, {}, open.center());
  QTest::mouseRelease(&list, Qt::LeftButton, {}, del.center());  // a drag clicks nothing
  EXPECT_EQ(w.clicked, (std::vector<std::string>{"row-1", "del-2"}));

  w.clicked.clear();
  w.before->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(w.before, Qt::Key_Tab);
  ASSERT_TRUE(list.hasFocus());
  EXPECT_EQ(list.focused(), "row-1");
  QTest::keyClick(&list, Qt::Key_Tab);
  // Tab steps through the targets inside the widget, in block order and then in the order the
  // buttons were added, while Qt's focus stays on the list.
  EXPECT_EQ(list.focused(), "open-2");
  QTest::keyClick(&list, Qt::Key_Space);
  QTest::keyClick(&list, Qt::Key_Tab);
  QTest::keyClick(&list, Qt::Key_Return);
  // Space and Return both activate the focused target. The row was only passed over, so it is not
  // among the clicks.
  EXPECT_EQ(w.clicked, (std::vector<std::string>{"open-2", "del-2"}));
  QTest::keyClick(&list, Qt::Key_Tab);
  EXPECT_TRUE(w.after->hasFocus()) << "Tab past the last target leaves the list";
  QTest::keyClick(w.after, Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_TRUE(list.hasFocus());
  EXPECT_EQ(list.focused(), "del-2") << "Shift+Tab comes back onto the last target";
}

}  // namespace
