// Keeps the rows a reader is reading where the reader saw them while the layout above them
// changes: rows added or taken away above, earlier rows brought in, a row above that grew or
// shrank. The scroll area's own behaviour keeps the offset, so every such change slides other rows
// under the reader. HoldPlace remembers the row at the middle of the view whenever the reader
// scrolls, and whenever the layout moves that row it scrolls by as much. The layout settles over
// several turns of the event loop (a size change climbs one widget per turn); each step is put
// right as it comes. A reader at the very top is left there: what lands at the top of a list is
// what that reader is looking at.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QAbstractScrollArea;

namespace vestral_desktop::ui {

class HoldPlace : public QObject {
 public:
  // `content` is the scroll area's widget, which holds the rows at any depth.
  // `hold`, when given, says whether to keep the place now (a view that follows its end does
  // not); the area owns the helper.
  HoldPlace(QAbstractScrollArea* area, QWidget* content, std::function<bool()> hold = {});

  // Keeps `row` where it stands now, until the reader scrolls again (a view that brings in rows
  // above the one it shows names that one).
  void keep(QWidget* row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool in_view(const QWidget* row) const;
  void record();
  void restore();
  void watch(QWidget* row);

  QAbstractScrollArea* area_;
  QPointer<QWidget> content_;
  std::function<bool()> hold_;
  QPointer<QWidget> row_;
  std::vector<QPointer<QWidget>> chain_;  // the row and the widgets between it and the content
  int y_ = 0;                             // the row's top in the view's coordinates when recorded
  bool adjusting_ = false;
};

}  // namespace vestral_desktop::ui
