// Where floating panels go and how a two-group row wraps: a panel lies on its preferred side of
// its control where it fits, on the other side where only that fits, otherwise moved inside the
// area and no taller than it; a row keeps both groups on one line while they fit and moves the
// second to a line of its own, packed right, when they do not.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "qt_app.h"
#include "ui/popup_place.h"
#include "ui/wrap_row.h"

namespace {

using namespace vestral_desktop;
using ui::popup_place::Side;

TEST(PopupPlace, a_panel_takes_the_side_it_fits_on_and_stays_inside) {
  const QSize area(800, 500);
  const QRect anchor(100, 200, 120, 30);  // bottom edge at y 229
  struct Case {
    const char* name;
    QRect anchor;
    int x;
    QSize size;
    Side prefer;
    QRect want;
  };
  const Case cases[] = {
      {"fits below", anchor, 100, {200, 100}, Side::Below, {100, 235, 200, 100}},
      {"fits above", anchor, 100, {200, 100}, Side::Above, {100, 95, 200, 100}},
      {"no room below: above",
       {100, 420, 120, 30},
       100,
       {200, 131},
       Side::Below,
       {100, 284, 200, 131}},
      {"no room above: below",
       {100, 20, 120, 30},
       100,
       {200, 131},
       Side::Above,
       {100, 55, 200, 131}},
      {"room on neither side: moved inside",
       anchor,
       100,
       {200, 400},
       Side::Below,
       {100, 100, 200, 400}},
      {"taller than the area: cut to it", anchor, 100, {200, 900}, Side::Below, {100, 0, 200, 500}},
      {"past the right edge: moved left",
       anchor,
       700,
       {200, 100},
       Side::Below,
       {600, 235, 200, 100}},
      {"past the left edge: moved right", anchor, -50, {200, 100}, Side::Below, {0, 235, 200, 100}},
  };
  for (const Case& c : cases) {
    const QRect got = ui::popup_place::place(c.anchor, c.x, c.size, area, c.prefer, 5);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(got)) << c.name;
  }
}

TEST(WrapRow, the_second_group_moves_below_only_when_both_do_not_fit) {
  kit_test::app();
  ui::WrapRow row(12, 8);
  auto* a = new QPushButton("first choice");
  auto* b = new QPushButton("second");
  auto* go = new QPushButton("Go");
  for (QPushButton* x : {a, b, go}) x->setFixedSize(120, 30);
  row.add_start(a);
  row.add_start(b);
  row.add_end(go);
  row.show();
  for (const int width : {600, 390, 300}) {
    SCOPED_TRACE(width);
    row.resize(width, row.heightForWidth(width));
    QApplication::processEvents();
    const bool wraps = width < 120 + 12 + 120 + 12 + 120;
    EXPECT_EQ(row.wrapped(), wraps);
    EXPECT_EQ(row.height(), wraps ? 30 + 8 + 30 : 30);
    // Packed right on whichever line it lies; the first group packed left.
    EXPECT_EQ(go->mapTo(&row, QPoint(go->width(), 0)).x(), width);
    EXPECT_EQ(a->mapTo(&row, QPoint(0, 0)), QPoint(0, 0));
    EXPECT_EQ(go->mapTo(&row, QPoint(0, 0)).y(), wraps ? 38 : 0);
    EXPECT_LE(row.minimumSizeHint().width(), 264) << "no wider than its widest group";
  }
}

}  // namespace
