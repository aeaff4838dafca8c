// The painted lists that draw their own focus ring (rows, chips, text blocks with targets): Tab
// brings the ring round the part the keys act on, and a press of the pointer anywhere in the
// window, on the list or beside it, puts it away as it does the kit's ring widgets, while the list
// keeps the focus; the next key brings it back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <string>
#include <vector>

#include "qt_app.h"
#include "ui/chip_flow.h"
#include "ui/painted_rows.h"
#include "ui/styles.h"
#include "ui/text_blocks.h"

namespace own_rings_test {

namespace {

using namespace vestral_desktop;

constexpr theme::Pair FILL{0xff'e0'e0'e0u, 0xff'30'30'30u};
constexpr theme::Pair EDGE{0xff'80'80'80u, 0xff'90'90'90u};
constexpr theme::Pair INK{0xff'10'10'10u, 0xff'f0'f0'f0u};

QWidget* painted_rows() {
  auto* rows = new ui::PaintedRows(28);
  rows->set_rows(
      {{.key = "a", .left = {{QStringLiteral("first.wav"), {}}}, .clickable = true},
       {.key = "b", .left = {{QStringLiteral("第二个文件.wav"), {}}}, .clickable = true}});
  rows->setMinimumHeight(80);
  return rows;
}

QWidget* chips() {
  auto* flow = new ui::ChipFlow(ui::ChipLooks{.off = ui::style::Box{FILL, EDGE, 8, 4, 12},
                                              .on = ui::style::Box{FILL, EDGE, 8, 4, 12},
                                              .text_off = {INK, 12},
                                              .text_on = {INK, 12}});
  flow->set_chips({{"all", QStringLiteral("All"), true}, {"lab", QStringLiteral("实验室"), false}});
  return flow;
}

QWidget* text_blocks() {
  auto* blocks = new ui::TextBlocks;
  ui::TextBlock row;
  row.paras = {{QStringLiteral("A note that opens when pressed 按下打开"), {INK, 13}}};
  row.key = "row-1";
  row.clickable = true;
  row.card = ui::style::Box{FILL, EDGE, 8, 8, 8};
  blocks->set_blocks({row});
  return blocks;
}

TEST(OwnRings, APressOfThePointerAnywherePutsThePaintedRingAway) {
  kit_test::set_light(true);
  struct Case {
    const char* name;
    std::function<QWidget*()> make;
  };
  const Case cases[] = {
      {"painted rows", painted_rows},
      {"chips", chips},
      {"text blocks", text_blocks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* box = new QVBoxLayout(&window);
    auto* before = new QLineEdit;
    QWidget* list = c.make();
    auto* beside = new QLabel(QStringLiteral("Nothing to press here"));
    box->addWidget(before);
    box->addWidget(list);
    box->addWidget(beside);
    window.resize(360, 240);
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    const QImage rest = list->grab().toImage();
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), list);
    EXPECT_NE(list->grab().toImage(), rest) << "Tab brings no ring";
    // A press beside the list, on something that takes no focus: the list keeps it, without ring.
    QTest::mouseClick(beside, Qt::LeftButton, {}, beside->rect().center());
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(list->grab().toImage(), rest) << "the ring stays after a click beside the list";
    // A key again: the ring comes back where the keys act.
    QTest::keyClick(list, Qt::Key_Shift);
    QCoreApplication::processEvents();
    EXPECT_NE(list->grab().toImage(), rest) << "a key brings no ring back";
  }
}

}  // namespace

}  // namespace own_rings_test
