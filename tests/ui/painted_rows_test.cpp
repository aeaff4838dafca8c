// The painted list: rows are found by key and place, and only clickable rows answer a click.
#include "ui/painted_rows.h"

#include <gtest/gtest.h>

#include <QTest>

#include "qt_app.h"

namespace {

using namespace vestral_desktop;

// Even rows are clickable and odd ones are not: of five rows, 0, 2 and 4 answer a click, while 1
// and 3 stay silent.
std::vector<ui::PaintedRow> rows(int n) {
  std::vector<ui::PaintedRow> out;
  for (int i = 0; i < n; ++i) {
    ui::PaintedRow r;
    r.key = "row-" + std::to_string(i);
    r.clickable = i % 2 == 0;
    r.left.push_back({QString("Model %1 with a rather long name").arg(i), ui::style::BODY});
    r.right.push_back({QStringLiteral("✓"), ui::style::NOTE});
    out.push_back(std::move(r));
  }
  return out;
}

TEST(PaintedRows, ClicksReachOnlyClickableRowsByKey) {
  ui::PaintedRows list(20);
  list.resize(300, 100);
  list.set_rows(rows(5));
  EXPECT_EQ(list.height(), 100) << "the list is as tall as its rows";
  // Rows are 20 px tall, so y 45 falls in row 2, which covers 40 to 59. Five rows end at 99, so y
  // 100 is already outside.
  EXPECT_EQ(list.key_at({5, 45}), "row-2");
  EXPECT_EQ(list.key_at({5, 100}), "") << "below the last row";
  EXPECT_EQ(list.row_rect("row-3"), QRect(0, 60, 300, 20));
  EXPECT_TRUE(list.row_rect("row-9").isEmpty());
  std::vector<std::string> clicked;
  list.on_click([&](const std::string& key) {
    clicked.push_back(key);
    // The key is copied into clicked before the rows are replaced. After the click on row-2 one
    // row is left, so row-0 can still be clicked and the height drops to 20.
    list.set_rows(rows(1));  // a listener may replace the rows under the pointer
  });
  QTest::mouseClick(&list, Qt::LeftButton, {}, list.row_rect("row-1").center());
  QTest::mouseClick(&list, Qt::LeftButton, {}, list.row_rect("row-2").center());
  QTest::mouseClick(&list, Qt::LeftButton, {}, list.row_rect("row-0").center());
  EXPECT_EQ(clicked, (std::vector<std::string>{"row-2", "row-0"}));
  EXPECT_EQ(list.height(), 20);
}

}  // namespace
