// The scroll helper that keeps the reader's rows in place: a row added above the one read leaves
// that row where the reader saw it, and the helper lets go of a row that leaves the scrolled
// content (or content that leaves the area) rather than measuring it against a view it no longer
// stands in.
#include "ui/hold_place.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "qt_app.h"

namespace {

using namespace vestral_desktop;

// A window with a scroll area of 40 rows 50 px tall and a panel beside it.
struct Scrolled {
  QWidget window;
  QWidget* beside;
  QScrollArea* area;
  QWidget* content;
  QVBoxLayout* rows;

  Scrolled() {
    kit_test::app();
    auto* row = new QHBoxLayout(&window);
    area = new QScrollArea;
    area->setWidgetResizable(true);
    row->addWidget(area, 1);
    beside = new QWidget;
    beside->setFixedWidth(120);
    row->addWidget(beside);
    content = new QWidget;
    rows = new QVBoxLayout(content);
    rows->setSpacing(0);
    rows->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 40; ++i) rows->addWidget(line(QString("row %1").arg(i)));
    area->setWidget(content);
    new ui::HoldPlace(area, content);
    window.resize(500, 400);
    window.show();
    settle();
  }
  static QLabel* line(const QString& name) {
    auto* l = new QLabel(name);
    l->setObjectName(name);
    l->setFixedHeight(50);
    return l;
  }
  void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  // Where the reader sees `w`, in the view's coordinates.
  int seen_at(QWidget* w) { return w->mapTo(area->viewport(), QPoint()).y(); }
  // The row at the middle of the view.
  QWidget* middle() {
    QWidget* port = area->viewport();
    return content->childAt(content->mapFrom(port, QPoint(port->width() / 2, port->height() / 2)));
  }
};

TEST(HoldPlace, a_row_added_above_leaves_the_row_read_where_it_was) {
  Scrolled s;
  s.area->verticalScrollBar()->setValue(600);
  s.settle();
  QWidget* read = s.middle();
  ASSERT_NE(read, nullptr);
  const int before = s.seen_at(read);
  const int top = read->y();
  s.rows->insertWidget(0, Scrolled::line("new above"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return read->y() == top + 50; }, 5000)) << "laid out";
  s.settle();
  EXPECT_EQ(s.seen_at(read), before);
  EXPECT_EQ(s.area->verticalScrollBar()->value(), 650);
}

// The row read, or the content holding it, goes elsewhere in the window and moves there; then the
// rows left behind change. The helper measures nothing outside the view it serves.
TEST(HoldPlace, lets_go_of_a_row_that_left_the_view) {
  const struct {
    const char* name;
    std::function<QWidget*(Scrolled&, QWidget* read)> take_out;  // returns what it moved
  } cases[] = {
      {"the row into the panel beside",
       [](Scrolled& s, QWidget* read) {
         read->setParent(s.beside);
         read->show();
         return read;
       }},
      {"the content into the panel beside",
       [](Scrolled& s, QWidget*) {
         QWidget* content = s.area->takeWidget();
         content->setParent(s.beside);
         content->show();
         return content;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scrolled s;
    s.area->verticalScrollBar()->setValue(600);
    s.settle();
    QWidget* read = s.middle();
    ASSERT_NE(read, nullptr);
    QWidget* moved = c.take_out(s, read);
    s.settle();
    moved->move(3, 7);
    s.rows->insertWidget(0, Scrolled::line("new above"));
    s.settle();
    EXPECT_EQ(moved->pos(), QPoint(3, 7));
    EXPECT_TRUE(read->isVisible());
  }
}

}  // namespace
