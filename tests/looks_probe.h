// What a person sees a control do under the pointer, while disabled and under keyboard focus,
// checked over every shown widget of a window: each whose box declares a hover changes its
// pixels while pointed at and gets them back when the pointer leaves; each disabled one is drawn
// otherwise than it would be enabled, and pointing at it changes nothing; each with a focus ring
// shows it when Tab brings the focus and hides it when the focus goes. Widgets behind an open
// dialog's overlay are left out: the overlay keeps the pointer from them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <string>

#include "fit_probe.h"
#include "key_focus.h"
#include "ui/paint.h"
#include "ui/widgets.h"

namespace looks_probe {

// Moves the pointer onto the shown middle of `w`, or off it onto a corner of its window outside
// it, as a person's mouse does: the window system's move, so the toolkit itself marks the widgets
// under the pointer and sends them their enter, leave and hover events.
inline void point_at(QWidget* w, bool on) {
  QWidget* window = w->window();
  if (on) {
    QTest::mouseMove(w, w->visibleRegion().boundingRect().center());
  } else {
    const QRect own(w->mapTo(window, QPoint(0, 0)), w->size());
    // A point (0, 0) would read as no point at all, and the move would go to the middle.
    const QRect all = window->rect().adjusted(1, 1, -1, -1);
    for (QPoint corner : {all.topLeft(), all.bottomRight(), all.topRight(), all.bottomLeft()})
      if (!own.contains(corner)) {
        QTest::mouseMove(window, corner);
        break;
      }
  }
  QApplication::processEvents();
}

inline QImage picture(QWidget* w) { return w->grab().toImage(); }

// The kit's ring over `w`, if it has one. The kit's widgets carry no meta-object of their own,
// so a cast tells the ring from other children.
// A padless box's ring is its sibling, drawn just outside it.
inline vestral_desktop::ui::FocusRing* ring_of(const QWidget* w) {
  for (QObject* child : w->children())
    if (auto* ring = dynamic_cast<vestral_desktop::ui::FocusRing*>(child)) return ring;
  if (const QWidget* parent = w->parentWidget())
    for (QObject* sibling : parent->children())
      if (auto* ring = dynamic_cast<vestral_desktop::ui::FocusRing*>(sibling);
          ring && ring->target() == w)
        return ring;
  return nullptr;
}

// The topmost open dialog overlay of the window, if any.
// The control whose ring `window` shows, if any.
inline QWidget* ringed(QWidget* window) {
  for (QWidget* x : window->findChildren<QWidget*>())
    if (auto* ring = dynamic_cast<vestral_desktop::ui::FocusRing*>(x); ring && ring->isVisible())
      return ring->target();
  return nullptr;
}

inline QWidget* open_overlay(QWidget* window) {
  QWidget* top = nullptr;
  for (QWidget* x : window->findChildren<QWidget*>())
    if (dynamic_cast<vestral_desktop::ui::ModalScrim*>(x) && x->isVisible()) top = x;
  return top;
}

struct Counts {
  int hovered = 0;
  int disabled = 0;
  int focused = 0;
};

// Runs the three checks over every shown widget of `window` (or of its open dialog); `where`
// names the picture in failure messages.
inline Counts check_looks(QWidget* window, const std::string& where) {
  Counts n;
  QWidget* root = open_overlay(window);
  if (!root) root = window;
  QWidget* focused = QApplication::focusWidget();
  if (QApplication::activeWindow() != window->window())
    QApplication::setActiveWindow(window->window());
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->visibleRegion().isEmpty()) continue;
    // A widget under something else (an open menu, the layer that closes it on a click outside)
    // cannot be pointed at.
    const QPoint middle = w->mapTo(w->window(), w->visibleRegion().boundingRect().center());
    QWidget* hit = w->window()->childAt(middle);
    if (hit != w && !w->isAncestorOf(hit)) continue;
    const QString sheet = w->styleSheet();
    const std::string id = where + ": " + w->objectName().toStdString();
    if (sheet.contains(QStringLiteral(":enabled:hover{")) && w->isEnabled()) {
      ++n.hovered;
      // The pointer may still rest where an earlier check or test left it, over this widget.
      point_at(w, false);
      const QImage rest = picture(w);
      point_at(w, true);
      const QImage hovered = picture(w);
      point_at(w, false);
      EXPECT_NE(hovered, rest) << id << " shows no hover look";
      EXPECT_EQ(picture(w), rest) << id << " keeps its hover look after the pointer left";
    }
    if (!w->isEnabled() && w->parentWidget() && w->parentWidget()->isEnabled() &&
        !sheet.isEmpty()) {
      ++n.disabled;
      const QImage off = picture(w);
      point_at(w, true);
      EXPECT_EQ(picture(w), off) << id << " answers the pointer while disabled";
      point_at(w, false);
      w->setEnabled(true);
      const QImage on = picture(w);
      w->setEnabled(false);
      EXPECT_NE(off, on) << id << " looks enabled while disabled";
    }
    if (auto* ring = ring_of(w); ring && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      ++n.focused;
      w->clearFocus();  // focus it already holds would bring no focus-in
      key_focus::give(w);
      QApplication::processEvents();
      EXPECT_TRUE(ring->isVisible()) << id << " shows no focus ring under keyboard focus";
      w->clearFocus();
      QApplication::processEvents();
      EXPECT_FALSE(ring->isVisible()) << id << " keeps its ring after the focus left";
    }
  }
  if (focused) focused->setFocus(Qt::OtherFocusReason);
  fit_probe::check_sizes(window, where);
  return n;
}

}  // namespace looks_probe
