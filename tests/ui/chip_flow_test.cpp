// The painted chip row: chips wrap inside the width, long labels are cut with their whole text as
// tooltip, clicks and keys reach the listener by key, and each state paints its own colours.
#include "ui/chip_flow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdlib>

#include "qt_app.h"
#include "ui/paint.h"
#include "ui/painted_rows.h"

namespace {

using namespace vestral_desktop;
using ui::style::Box;

// The three fills are distinct, so a single sampled pixel tells which state a chip was painted in.
constexpr theme::Pair OFF_FILL{0xff'e0'e0'e0u, 0xff'30'30'30u};
constexpr theme::Pair ON_FILL{0xff'c0'd0'f0u, 0xff'20'30'60u};
constexpr theme::Pair HOVER_FILL{0xff'f0'd0'a0u, 0xff'60'40'10u};
constexpr theme::Pair EDGE{0xff'80'80'80u, 0xff'90'90'90u};
constexpr theme::Pair INK{0xff'10'10'10u, 0xff'f0'f0'f0u};

// The tests rely on these numbers: 8 is the corner radius, 12 the padding left and right of the
// label, and 1 px of border adds to each side. The selected look has a larger, bold font, so
// selecting a chip can widen it and move the ones after it. The gap serves both between chips and
// between lines.
const ui::ChipLooks LOOKS{
    .off = ui::style::on_hover(Box{OFF_FILL, EDGE, 8, 4, 12}, {.background = HOVER_FILL}),
    .on = Box{ON_FILL, EDGE, 8, 4, 12},
    .text_off = {INK, 12},
    .text_on = {INK, 14, 700},
    .max_width = 180,
    .gap = 8,
};

// Keys come from the position, so the chip at index 3 is "kb-3" whatever its label. The default of
// -1 equals no index and leaves every chip unselected.
std::vector<ui::Chip> chips(const std::vector<QString>& labels, int selected = -1) {
  std::vector<ui::Chip> out;
  for (size_t i = 0; i < labels.size(); ++i)
    out.push_back({"kb-" + std::to_string(i), labels[i], int(i) == selected});
  return out;
}

const std::vector<QString> NAMES{
    "All",     "Contracts",       "Field notes 2024", "Lab",     "Research papers",
    "Recipes", "Meeting minutes", "中文资料",         "Manuals", "A much longer name of a base",
    "Tax",     "Travel",          "Photos index",     "x",       "Support tickets"};

QColor px(const QImage& img, QPoint at) { return img.pixelColor(at); }

TEST(ChipFlow, WrapsInOrderOnlyWhenTheNextChipDoesNotFit) {
  kit_test::set_light(true);
  ui::ChipFlow flow(LOOKS);
  EXPECT_EQ(flow.heightForWidth(300), 0) << "no chips, no height";
  EXPECT_EQ(flow.focusPolicy(), Qt::NoFocus) << "nothing to reach with Tab";
  flow.set_chips(chips(NAMES, 4));
  EXPECT_EQ(flow.focusPolicy(), Qt::StrongFocus);
  int previous_lines = 0;
  // The widths must go down, since each pass expects more lines than the one before. At 170 and 60
  // the row is narrower than max_width, so the row's own width has to bound the chips as well.
  for (const int width : {2000, 400, 170, 60}) {
    SCOPED_TRACE(width);
    // The widget is resized before the rectangles are read, so that they belong to the width under
    // test.
    flow.resize(width, flow.heightForWidth(width));
    std::vector<QRect> rects;
    for (const auto& chip : flow.chips()) rects.push_back(flow.chip_rect(chip.key));
    int lines = 1;
    for (size_t i = 0; i < rects.size(); ++i) {
      const QRect& r = rects[i];
      EXPECT_GE(r.left(), 0);
      EXPECT_LT(r.right(), width) << "chip " << i << " inside the width";
      EXPECT_LE(r.width(), LOOKS.max_width);
      EXPECT_EQ(flow.key_at(r.center()), flow.chips()[i].key);
      if (i == 0) continue;
      const QRect& prev = rects[i - 1];
      if (r.top() == prev.top()) {
        // QRect::right() is the last column inside the rectangle, hence the + 1. A chip 50 px wide
        // at 0 has right() 49, so the next one starts at 49 + 1 + 8 = 58.
        EXPECT_EQ(r.left(), prev.right() + 1 + LOOKS.gap) << "chip " << i << " follows on";
      } else {
        ++lines;
        EXPECT_EQ(r.top(), prev.bottom() + 1 + LOOKS.gap) << "chip " << i << " on the next line";
        EXPECT_EQ(r.left(), 0);
        // Rebuilds where the chip would have ended on the line above. In a row of 400 with the
        // previous right() at 309, a chip of 82 ends at 310 + 8 + 82 = 400 and must stay; from 83
        // on it must wrap.
        EXPECT_GT(prev.right() + 1 + LOOKS.gap + r.width(), width)
            << "chip " << i << " wrapped though it fitted after the one before";
      }
    }
    // The height ends with the last chip: no gap is added below the last line.
    EXPECT_EQ(flow.heightForWidth(width), rects.back().bottom() + 1);
    EXPECT_GT(lines, previous_lines) << "a narrower row takes more lines";
    previous_lines = lines;
  }
  // After the loop this holds the line count of the last and narrowest pass, 60 px.
  EXPECT_EQ(previous_lines, int(NAMES.size())) << "one chip per line when none fit beside another";
  // Points left of the row and below its last line belong to no chip and give an empty key.
  EXPECT_EQ(flow.key_at({-5, 5}), "");
  EXPECT_EQ(flow.key_at({5, flow.heightForWidth(60) + 10}), "");
}

TEST(ChipFlow, LongLabelIsCutToTheMaxWidthWithTheWholeLabelAsTooltip) {
  kit_test::set_light(true);
  QWidget window;
  auto* flow = new ui::ChipFlow(LOOKS, &window);
  const QString long_name = QStringLiteral("Quarterly reports of every regional office since 2009");
  flow->set_chips(chips({"Lab", long_name}));
  flow->resize(600, flow->heightForWidth(600));
  window.resize(600, 200);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);

  const QFontMetrics fm(ui::font_of(LOOKS.text_off));
  // The text's advance, 12 px of padding on both sides and 1 px of border on both sides. An
  // advance of 22 would give 22 + 24 + 2 = 48.
  EXPECT_EQ(flow->chip_rect("kb-0").width(), fm.horizontalAdvance("Lab") + 2 * 12 + 2);
  EXPECT_EQ(flow->chip_rect("kb-1").width(), LOOKS.max_width);
  // A key that no chip has gives an empty rectangle.
  EXPECT_TRUE(flow->chip_rect("kb-9").isEmpty());

  // A tip hides after a delay; wait for any earlier one to go.
  for (int i = 0; i < 50 && QToolTip::isVisible(); ++i) QTest::qWait(20);
  // Sends the tooltip event directly instead of hovering and waiting for the toolkit's delay. An
  // empty result means that no tip is visible afterwards.
  const auto tip_at = [&](const std::string& key) {
    const QPoint at = flow->chip_rect(key).center();
    QHelpEvent help(QEvent::ToolTip, at, flow->mapToGlobal(at));
    QApplication::sendEvent(flow, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  // The short label has to be asked first: a tip left standing by the long one would still be
  // visible and be taken for this chip's.
  EXPECT_EQ(tip_at("kb-0"), "") << "a label shown whole needs no tooltip";
  EXPECT_EQ(tip_at("kb-1"), ui::plain_tip(long_name));
  // Takes the tip down, so that it does not linger into a later test.
  QToolTip::hideText();
}

// The columns holding ink in `img` within `area`: pixels that differ clearly from `ground`.
std::pair<int, int> ink_columns(const QImage& img, const QRect& area, const QColor& ground) {
  // -1 marks that no ink was found yet. It stays in both values when the area holds none, which
  // callers check before using the columns.
  int first = -1, last = -1;
  for (int x = area.left(); x <= area.right(); ++x)
    for (int y = area.top(); y <= area.bottom(); ++y) {
      // The differences of the three channels are summed, and below 90 a pixel counts as ground,
      // which drops faint antialiasing. On a ground of 224 grey, a pixel of 200 grey gives 3 * 24
      // = 72 and is skipped, while one of 194 gives 90 and counts.
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
              std::abs(c.blue() - ground.blue()) <
          90)
        continue;
      if (first < 0) first = x;
      last = x;
      // One inked pixel settles a column, so the scan goes on to the next.
      break;
    }
  return {first, last};
}

// Each label is painted whole: the ink inside its chip spans as wide as the label drawn alone in
// the same font, and stays clear of the chip's edges.
TEST(ChipFlow, EveryScriptGetsRoomForItsWholeLabel) {
  kit_test::set_light(true);
  // Each label must fit the 180 - 2 * 12 - 2 = 154 px that max_width leaves for text, in both
  // fonts. A longer one would be cut and fail the comparison with the label drawn alone.
  const std::vector<QString> labels{
      "AVATAR WAVE Tokyo",    // kerned pairs
      "office affine fifty",  // ligatures
      "知识库 资料",
      "カタカナ ひらがな",
      "قاعدة المعرفة",               // joined letters
      "e\u0301te\u0301 cafe\u0301",  // combining accents
      "Notes 🙂 🚀",             // characters beyond 16 bits
      "हिन्दी नोट्स",                  // reordered and conjunct letters
  };
  ui::ChipFlow flow(LOOKS);
  flow.resize(2000, 400);
  std::vector<ui::Chip> list;
  // Each label appears in both states because they use different fonts. The suffix keeps the two
  // keys apart.
  for (size_t i = 0; i < labels.size(); ++i)
    for (const bool selected : {false, true})
      list.push_back({std::to_string(i) + (selected ? "-on" : "-off"), labels[i], selected});
  flow.set_chips(list);
  const QImage painted = kit_test::render(&flow);
  for (const auto& chip : flow.chips()) {
    SCOPED_TRACE(chip.label.toStdString() + (chip.selected ? " selected" : ""));
    const QRect rect = flow.chip_rect(chip.key);
    ASSERT_FALSE(rect.isEmpty());
    // Clear of the border and its rounded corners, well outside the label's 12 px padding.
    const QRect inside = rect.adjusted(7, 4, -7, -4);
    // Three pixels in at mid-height is past the border and still within the padding, so this reads
    // the fill and not a letter.
    const QColor fill = painted.pixelColor(rect.left() + 3, rect.center().y());
    const auto [left, right] = ink_columns(painted, inside, fill);
    ASSERT_GE(left, 0) << "no label painted";

    const QFont font = ui::font_of(chip.selected ? LOOKS.text_on : LOOKS.text_off);
    const QFontMetrics fm(font);
    // The label is drawn 40 px in from the left with as much to spare on the right, so glyphs
    // reaching beyond their advance are not clipped and the measured span is complete.
    QImage alone(fm.horizontalAdvance(chip.label) + 80, rect.height() + 20, QImage::Format_ARGB32);
    // The same ground as in the chip makes antialiased edges blend alike, so both scans apply the
    // threshold to comparable pixels.
    alone.fill(fill);
    {
      // The painter's scope closes before the image is scanned, which ends the painting first.
      QPainter p(&alone);
      p.setRenderHint(QPainter::Antialiasing);
      p.setFont(font);
      p.setPen(INK.pick());
      // Drawing at a point places the baseline there, so the ascent is added to keep the glyphs
      // below the 10 px margin.
      p.drawText(QPoint(40, 10 + fm.ascent()), chip.label);
    }
    const auto [alone_left, alone_right] = ink_columns(alone, alone.rect(), fill);
    ASSERT_GE(alone_left, 0);
    EXPECT_NEAR(right - left, alone_right - alone_left, 1) << "a label that fits is never cut";
    // The text starts nominally 1 + 12 = 13 px in; 8 allows for glyphs that reach left of their
    // origin. The scan begins at 7, so ink running into the padding is still seen and fails here.
    EXPECT_GE(left - rect.left(), 8) << "the label keeps its padding on the left";
    EXPECT_GE(rect.right() - right, 8) << "and on the right";
    EXPECT_LE(rect.width(), (alone_right - alone_left) + 2 * 12 + 2 + 12)
        << "nor padded much beyond its text";
  }
}

TEST(ChipFlow, ClickOnAChipHandsItsKeyToTheListener) {
  kit_test::set_light(true);
  ui::ChipFlow flow(LOOKS);
  flow.set_chips(chips(NAMES));
  flow.resize(300, flow.heightForWidth(300));
  std::vector<std::string> clicked;
  flow.on_click([&](const std::string& key) {
    clicked.push_back(key);
    // A listener re-sends the chips with the clicked one selected.
    std::vector<ui::Chip> next = flow.chips();
    // Replaces the chips while the widget is still delivering the click, so the widget has to
    // withstand that. The key is copied and compared before set_chips runs.
    for (auto& chip : next) chip.selected = chip.key == key;
    flow.set_chips(std::move(next));
  });
  const QRect first = flow.chip_rect("kb-0"), second = flow.chip_rect("kb-1");
  ASSERT_EQ(first.top(), second.top()) << "two chips side by side";
  ASSERT_GT(flow.chip_rect("kb-3").top(), first.bottom()) << "and one on a later line";
  QTest::mouseClick(&flow, Qt::LeftButton, {}, second.center());
  // With a gap of 8 this is 4 px past the chip's last column, between the two chips; the next
  // click does the same between two lines.
  QTest::mouseClick(&flow, Qt::LeftButton, {}, {first.right() + LOOKS.gap / 2, first.center().y()});
  QTest::mouseClick(&flow, Qt::LeftButton, {},
                    {first.center().x(), first.bottom() + LOOKS.gap / 2});
  QTest::mouseClick(&flow, Qt::RightButton, {}, second.center());
  // Press and release land on different chips, which must click neither.
  QTest::mousePress(&flow, Qt::LeftButton, {}, first.center());
  QTest::mouseRelease(&flow, Qt::LeftButton, {}, second.center());
  // The rectangle is read afresh, because selecting kb-1 widened it and may have moved the chips
  // behind it.
  QTest::mouseClick(&flow, Qt::LeftButton, {}, flow.chip_rect("kb-3").center());
  EXPECT_EQ(clicked, (std::vector<std::string>{"kb-1", "kb-3"}))
      << "gaps between chips and lines, other buttons and a drag from one chip to another click "
         "nothing";
  EXPECT_TRUE(flow.chips()[3].selected);
}

TEST(ChipFlow, ChangedChipsAreMeasuredAgain) {
  kit_test::set_light(true);
  ui::ChipFlow flow(LOOKS);
  flow.resize(800, 100);
  flow.set_chips(chips({"Lab", "Tax", "Notes"}));
  const int lab = flow.chip_rect("kb-0").width(), tax = flow.chip_rect("kb-1").width();
  // kb-0 keeps its key but changes its label, while kb-1 keeps both and changes only its state. A
  // width remembered by key or label alone would therefore be stale.
  flow.set_chips(chips({"Laboratory", "Tax", "Notes"}, 1));
  EXPECT_GT(flow.chip_rect("kb-0").width(), lab) << "a longer label";
  EXPECT_GT(flow.chip_rect("kb-1").width(), tax) << "a selected chip takes the larger bold font";
  EXPECT_EQ(flow.chip_rect("kb-2").left(), flow.chip_rect("kb-1").right() + 1 + LOOKS.gap)
      << "the chips after a changed one move along";
}

TEST(ChipFlow, PaintsEachStateAndTheHoveredChip) {
  kit_test::set_light(true);
  QWidget window;
  auto* flow = new ui::ChipFlow(LOOKS, &window);
  flow->set_chips(chips({"Lab", "Tax", "Notes"}, 1));
  flow->resize(400, flow->heightForWidth(400));
  window.resize(400, 100);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);
  // The pointer must be on the chip before the render, or kb-2 would be painted in the plain
  // unselected fill.
  QTest::mouseMove(flow, flow->chip_rect("kb-2").center());
  const QImage img = kit_test::render(flow);
  const struct {
    const char* key;
    theme::Pair fill;
  } cases[] = {{"kb-0", OFF_FILL}, {"kb-1", ON_FILL}, {"kb-2", HOVER_FILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const QRect r = flow->chip_rect(c.key);
    // Both rounded ends and the straight middle, in fill and 1 px border.
    const int y = r.center().y(), straight = 8 + 1;
    // These points avoid the label: 4 px in from the sides lies in the 12 px padding, and 3 px
    // down lies close under the top border.
    for (const QPoint at :
         {QPoint(r.left() + 4, y), QPoint(r.center().x(), r.top() + 3), QPoint(r.right() - 4, y)})
      EXPECT_TRUE(kit_test::near(px(img, at), c.fill.pick())) << at.x() << "," << at.y();
    // The bottom and top samples stay 9 px from the ends, radius plus border, where the edge has
    // left the curve and runs straight.
    for (const QPoint at :
         {QPoint(r.left(), y), QPoint(r.right(), y), QPoint(r.center().x(), r.top()),
          QPoint(r.left() + straight, r.bottom()), QPoint(r.right() - straight, r.top())})
      EXPECT_TRUE(kit_test::near(px(img, at), EDGE.pick(), 40)) << at.x() << "," << at.y();
  }
  EXPECT_EQ(flow->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(flow, {flow->chip_rect("kb-2").right() + 20, 2});
  EXPECT_EQ(flow->cursor().shape(), Qt::ArrowCursor) << "off the chips";
}

// Puts the chip row between two line edits, so that focus can enter and leave it by Tab from both
// sides. The layout gives the three widgets to the window, which then owns them.
struct FocusWindow {
  QWidget window;
  QLineEdit* before = new QLineEdit;
  ui::ChipFlow* flow = new ui::ChipFlow(LOOKS);
  QLineEdit* after = new QLineEdit;
  FocusWindow() {
    auto* box = new QVBoxLayout(&window);
    box->addWidget(before);
    box->addWidget(flow);
    box->addWidget(after);
    window.resize(500, 200);
  }
  void show() {
    window.show();
    // A widget reports hasFocus() only in the active window, so the focus checks need this one
    // activated.
    QApplication::setActiveWindow(&window);
    (void)QTest::qWaitForWindowActive(&window);
  }
  // Whether the chip shows the keyboard focus ring.
  bool ringed(const std::string& key) const {
    // Samples just inside the 1 px border at mid-height, where a chip without the ring shows its
    // fill.
    const QImage img = kit_test::render(flow);
    const QRect r = flow->chip_rect(key);
    return kit_test::near(img.pixelColor(r.left() + 1, r.center().y()), theme::PRIMARY.pick(), 40);
  }
};

TEST(ChipFlow, KeysWalkTheChipsAndClickTheFocusedOne) {
  kit_test::set_light(true);
  FocusWindow w;
  w.flow->set_chips(chips({"All", "Lab", "Tax"}));
  std::vector<std::string> clicked;
  w.flow->on_click([&](const std::string& key) { clicked.push_back(key); });
  w.show();
  w.before->setFocus(Qt::OtherFocusReason);

  QTest::keyClick(w.before, Qt::Key_Tab);
  ASSERT_TRUE(w.flow->hasFocus());
  EXPECT_TRUE(w.ringed("kb-0"));
  EXPECT_FALSE(w.ringed("kb-1"));
  // Space clicks kb-0, Right moves to kb-1 and Return clicks it, Tab moves to kb-2 and Enter
  // clicks it. Right then has nowhere to go, Left returns to kb-1 and Space clicks that again.
  QTest::keyClick(w.flow, Qt::Key_Space);
  QTest::keyClick(w.flow, Qt::Key_Right);
  EXPECT_TRUE(w.ringed("kb-1"));
  EXPECT_FALSE(w.ringed("kb-0"));
  QTest::keyClick(w.flow, Qt::Key_Return);
  QTest::keyClick(w.flow, Qt::Key_Tab);
  QTest::keyClick(w.flow, Qt::Key_Enter);
  QTest::keyClick(w.flow, Qt::Key_Right);  // already on the last chip
  QTest::keyClick(w.flow, Qt::Key_Left);
  QTest::keyClick(w.flow, Qt::Key_Space);
  EXPECT_EQ(clicked, (std::vector<std::string>{"kb-0", "kb-1", "kb-2", "kb-1"}));

  // The walk above ended on kb-1, so this Tab reaches kb-2 and the next one leaves the row.
  QTest::keyClick(w.flow, Qt::Key_Tab);
  ASSERT_TRUE(w.flow->hasFocus()) << "Tab from the middle goes to the last chip";
  QTest::keyClick(w.flow, Qt::Key_Tab);
  EXPECT_TRUE(w.after->hasFocus()) << "Tab past the last chip leaves the row";
  EXPECT_FALSE(w.ringed("kb-2")) << "no ring without focus";

  QTest::keyClick(w.after, Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_TRUE(w.flow->hasFocus());
  EXPECT_TRUE(w.ringed("kb-2")) << "Shift+Tab comes back onto the last chip";
  QTest::keyClick(w.flow, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(w.ringed("kb-1"));
  // From kb-1 the first of these reaches kb-0 and the second leaves the row backwards.
  QTest::keyClick(w.flow, Qt::Key_Tab, Qt::ShiftModifier);
  QTest::keyClick(w.flow, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(w.before->hasFocus()) << "Shift+Tab before the first chip leaves the row";

  w.flow->setFocus(Qt::MouseFocusReason);
  EXPECT_FALSE(w.ringed("kb-0")) << "the ring is for keyboard focus only";
}

}  // namespace
