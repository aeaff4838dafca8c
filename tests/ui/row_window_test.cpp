// The row window: a long list in a scroll area builds only the rows in view and a few around
// them, stands in for the rest with spacers of the rows' length, follows scrolling, reuses rows
// by key, fills rows the window takes in later, and shrinks and grows with the data.
#include "ui/row_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "qt_app.h"

namespace {

using vestral_desktop::ui::WindowedRows;

constexpr int ROW = 20;
constexpr int GAP = 4;

struct List {
  QScrollArea area;
  QWidget* content = new QWidget;
  QBoxLayout* layout;
  int made = 0;
  int filled = 0;
  std::unique_ptr<WindowedRows<QLabel>> rows;

  explicit List(QBoxLayout::Direction direction) : layout(new QBoxLayout(direction, content)) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(GAP);
    layout->addStretch(1);
    area.setWidgetResizable(true);
    area.setWidget(content);
    area.resize(300, 200);
    // The estimate is off on purpose: the window measures the rows it built.
    rows = std::make_unique<WindowedRows<QLabel>>(
        layout,
        [this, direction](const std::string& key) {
          ++made;
          auto* l = new QLabel(content);
          l->setObjectName(QString::fromStdString(key));
          if (direction == QBoxLayout::LeftToRight)
            l->setFixedWidth(ROW);
          else
            l->setFixedHeight(ROW);
          return l;
        },
        3 * ROW);
    area.show();
  }
  void sync(size_t n, const std::string& tag = "row") {
    rows->sync(
        n, [](size_t i) { return "r" + std::to_string(i); },
        [this, tag](size_t i, QLabel* l) {
          ++filled;
          l->setText(QString::fromStdString(tag + std::to_string(i)));
        });
    settle();
  }
  static void settle() {
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
  }
  size_t built() const { return rows->end() - rows->begin(); }
  QScrollBar* bar() { return area.verticalScrollBar(); }
};

TEST(RowWindow, BuildsOnlyTheRowsInViewAndStandsInForTheRest) {
  kit_test::app();
  List l(QBoxLayout::TopToBottom);
  l.sync(1000);
  EXPECT_EQ(l.rows->begin(), 0u);
  // About 200 / 24 rows in view, and a few past its end.
  EXPECT_LE(l.built(), 16u);
  EXPECT_GE(l.built(), 9u);
  EXPECT_NE(l.rows->find("r0"), nullptr);
  EXPECT_EQ(l.rows->find("r999"), nullptr);
  EXPECT_LE(l.made, 30) << "no row beyond the view was ever made";
  // The scroll range is that of all rows, once the rows were measured.
  const int all = 1000 * (ROW + GAP) - GAP;
  EXPECT_NEAR(l.content->height(), all, all / 50);
}

TEST(RowWindow, ScrollingMovesTheWindowAndKeepsTheRowsThatStay) {
  kit_test::app();
  List l(QBoxLayout::TopToBottom);
  l.sync(1000);
  l.bar()->setValue(500 * (ROW + GAP));
  List::settle();
  EXPECT_LE(l.rows->begin(), 500u);
  EXPECT_GE(l.rows->end(), 509u);
  EXPECT_LE(l.built(), 20u);
  QLabel* row = l.rows->find("r501");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(), "row501") << "a row taken in later is filled";
  EXPECT_TRUE(row->isVisible());
  // The row shows where the scroll bar says: near the top of the view.
  EXPECT_NEAR(row->mapTo(l.area.viewport(), QPoint(0, 0)).y(), ROW + GAP, 3 * (ROW + GAP));

  // A small scroll keeps the window's rows (the same widgets).
  l.bar()->setValue(l.bar()->value() + ROW);
  List::settle();
  EXPECT_EQ(l.rows->find("r501"), row);

  l.bar()->setValue(l.bar()->maximum());
  List::settle();
  EXPECT_EQ(l.rows->end(), 1000u);
  ASSERT_NE(l.rows->find("r999"), nullptr);
  EXPECT_EQ(l.rows->find("r501"), nullptr) << "rows that left the window are gone";
}

TEST(RowWindow, NewDataRefillsTheWindowAndShrinksOrGrowsIt) {
  kit_test::app();
  List l(QBoxLayout::TopToBottom);
  l.sync(1000);
  l.bar()->setValue(l.bar()->maximum());
  List::settle();
  // Fewer rows than the window held: every row is built, no spacer is left.
  l.sync(5, "new");
  EXPECT_EQ(l.rows->begin(), 0u);
  EXPECT_EQ(l.rows->end(), 5u);
  ASSERT_NE(l.rows->find("r4"), nullptr);
  EXPECT_EQ(l.rows->find("r4")->text(), "new4");
  EXPECT_EQ(l.content->height(), l.area.viewport()->height()) << "the stretch takes the rest";
  l.sync(0);
  EXPECT_EQ(l.built(), 0u);
  l.sync(1000, "again");
  EXPECT_EQ(l.rows->begin(), 0u);
  EXPECT_EQ(l.rows->find("r0")->text(), "again0");
}

TEST(RowWindow, RevealBuildsAndScrollsToAFarRow) {
  kit_test::app();
  List l(QBoxLayout::TopToBottom);
  l.sync(1000);
  QLabel* row = l.rows->reveal(700);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->objectName(), "r700");
  List::settle();
  EXPECT_EQ(l.rows->find("r700"), row) << "the scroll it made keeps the row";
  const int y = row->mapTo(l.area.viewport(), QPoint(0, 0)).y();
  EXPECT_GE(y, 0);
  EXPECT_LE(y + ROW, l.area.viewport()->height());
  EXPECT_EQ(l.rows->reveal(1000), nullptr);
}

TEST(RowWindow, ALeftToRightListWindowsAlongTheWidth) {
  kit_test::app();
  List l(QBoxLayout::LeftToRight);
  l.area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  l.sync(1000);
  // About 300 / 24 columns in view.
  EXPECT_LE(l.built(), 20u);
  EXPECT_NEAR(l.content->width(), 1000 * (ROW + GAP) - GAP, 1000 * (ROW + GAP) / 50);
  l.area.horizontalScrollBar()->setValue(400 * (ROW + GAP));
  List::settle();
  ASSERT_NE(l.rows->find("r405"), nullptr);
  EXPECT_EQ(l.rows->find("r0"), nullptr);
}

TEST(RowWindow, AListOutsideAnyScrollAreaBuildsEveryRow) {
  kit_test::app();
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  WindowedRows<QLabel> rows(
      layout, [&host](const std::string&) { return new QLabel(&host); }, ROW);
  rows.sync(
      50, [](size_t i) { return std::to_string(i); }, [](size_t, QLabel*) {});
  EXPECT_EQ(rows.end(), 50u);
  EXPECT_NE(rows.find("49"), nullptr);
}

}  // namespace
