// What a reader does to a scrolling page and what the reader sees of it: turn the wheel through
// the window (the event goes where the system would send it: to the widget under the pointer,
// climbing to the scroll area that takes it), go to the very end or the very top, and note which
// content stands where in the view, to check after the content changed that the same lines are
// still in sight.
#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTextCursor>
#include <QTextEdit>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <optional>
#include <string>

namespace scroll_sweep {

// One notch of the wheel (down the page for `down`) at `at` in the window's coordinates, handed
// to the window as the system hands it a wheel turn.
inline void wheel_at(QWidget* window, QPoint at, bool down, int notches = 1) {
  for (int i = 0; i < notches; ++i) {
    const QPointF p(at);
    QWheelEvent wheel(p, window->mapToGlobal(p), QPoint(), QPoint(0, down ? -120 : 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(window->windowHandle(), &wheel);
    QCoreApplication::processEvents();
  }
}

// Where the wheel goes to scroll `area`: the middle of its view, in the window's coordinates.
inline QPoint over(const QAbstractScrollArea* area) {
  const QWidget* port = area->viewport();
  const QRect seen = port->visibleRegion().boundingRect();
  return port->mapTo(port->window(), (seen.isEmpty() ? port->rect() : seen).center());
}

// Turns the wheel over `area` until its bar stops at its end (or top); false when the bar did
// not get there.
inline bool wheel_to(QWidget* window, QAbstractScrollArea* area, bool end) {
  QScrollBar* bar = area->verticalScrollBar();
  for (int notch = 0; notch < 4000; ++notch) {
    if (end ? bar->value() >= bar->maximum() : bar->value() <= bar->minimum()) return true;
    const int before = bar->value();
    wheel_at(window, over(area), end);
    if (bar->value() == before) return false;
  }
  return false;
}

// The content at the middle of the view of `area` and where it stands in the view: a reader who
// stays on the same content sees it at the same height.
struct Place {
  QPointer<QWidget> landmark;
  int y = 0;  // the landmark's top in the view's coordinates
  std::string name;
  // In a text box the view holds no widget that moves: the landmark is the character at the
  // middle of the view, found by its place in the document.
  int text_position = -1;

  // The rectangle of the text cursor at `position` of the box's document, in the view's
  // coordinates; none when `area` is no text box.
  static std::optional<QRect> cursor_at(QAbstractScrollArea* area, int position) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(area)) {
      QTextCursor c(plain->document());
      c.setPosition(std::min(position, plain->document()->characterCount() - 1));
      return plain->cursorRect(c);
    }
    if (auto* rich = qobject_cast<QTextEdit*>(area)) {
      QTextCursor c(rich->document());
      c.setPosition(std::min(position, rich->document()->characterCount() - 1));
      return rich->cursorRect(c);
    }
    return std::nullopt;
  }

  static Place of(QAbstractScrollArea* area) {
    Place p;
    const QPoint middle = area->viewport()->rect().center();
    int position = -1;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(area))
      position = plain->cursorForPosition(middle).position();
    else if (auto* rich = qobject_cast<QTextEdit*>(area))
      position = rich->cursorForPosition(middle).position();
    if (position >= 0) {
      p.text_position = position;
      p.landmark = area->viewport();
      p.y = cursor_at(area, position)->top();
      p.name =
          "the character " + std::to_string(position) + " of " + area->objectName().toStdString();
      return p;
    }
    QWidget* port = area->viewport();
    QPoint mid = port->rect().center();
    QWidget* w = port->childAt(mid);
    // Between two rows lies the scroll area's own content, which moves with the offset rather
    // than with the rows: the nearest row below stands for the place.
    const auto* scroll = qobject_cast<QScrollArea*>(area);
    const QWidget* inner = scroll ? scroll->widget() : nullptr;
    while (inner && w == inner && mid.y() + 4 < port->height()) {
      mid.ry() += 4;
      w = port->childAt(mid);
    }
    // The deepest widget there, left as it is when a child is no longer than the view itself
    // would hold it: a widget that moves with the content.
    p.landmark = w ? w : port;
    p.y = p.landmark->mapTo(port, QPoint(0, 0)).y();
    p.name = p.landmark->objectName().toStdString() + " " + p.landmark->metaObject()->className();
    return p;
  }
  // How far the landmark moved in the view since; 0 when the reader sees the same lines.
  int moved(QAbstractScrollArea* area) const {
    if (!landmark || !landmark->isVisible()) return INT_MAX;
    if (text_position >= 0) {
      const auto now = cursor_at(area, text_position);
      return now ? now->top() - y : INT_MAX;
    }
    return landmark->mapTo(area->viewport(), QPoint(0, 0)).y() - y;
  }
};

}  // namespace scroll_sweep
