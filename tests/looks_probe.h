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
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fit_probe.h"
#include "key_focus.h"
#include "ui/access.h"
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

// The kit's ring of `w`, if it has one: over it, or beside it for a padless box or a dimmed one.
inline vestral_desktop::ui::FocusRing* ring_of(const QWidget* w) {
  const auto rings = vestral_desktop::ui::rings_of(w);
  return rings.empty() ? nullptr : rings.front();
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

// Relative luminance of an opaque colour: its sRGB channels made linear, then weighted.
inline double luminance(const QColor& c) {
  const auto linear = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
inline double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a ring needs against at least one of its sides to be seen: the ratio asked of the parts
// of a control a user must make out.
inline constexpr double RING_CONTRAST = 3.0;

// Where a shown ring lies, in its window's coordinates: the box whose outer 2 px it paints, how
// far its corners curve, and the part of the window in which it is in sight.
struct RingPlace {
  QRect box;
  int corner = 0;
  QRegion seen;
};

// The ring that `stop` shows now: the kit's ring widget over or beside it, or, for a control
// that paints its own ring around the part of it the keys act on, the box of pixels that its
// losing the focus changes (the focus is given back as a shortcut gives it, which keeps the
// part the keys were on).
inline std::optional<RingPlace> ring_place(QWidget* stop) {
  QWidget* window = stop->window();
  if (stop->property(vestral_desktop::ui::access::OWN_RING).toBool()) {
    const QRect own(stop->mapTo(window, QPoint(0, 0)), stop->size());
    const QImage with = window->grab(own).toImage().convertToFormat(QImage::Format_RGB32);
    stop->clearFocus();
    QApplication::processEvents();
    const QImage without = window->grab(own).toImage().convertToFormat(QImage::Format_RGB32);
    stop->setFocus(Qt::ShortcutFocusReason);
    QApplication::processEvents();
    if (with.size() != without.size()) return std::nullopt;
    QRect box;
    for (int y = 0; y < with.height(); ++y)
      for (int x = 0; x < with.width(); ++x)
        if (with.pixel(x, y) != without.pixel(x, y)) box |= QRect(x, y, 1, 1);
    if (box.isEmpty()) return std::nullopt;
    // The corner: how far along its top and left edges the ring keeps off the box's edge.
    int corner = 0;
    for (int x = box.left(); x <= box.center().x(); ++x)
      if (with.pixel(x, box.top() + 1) != without.pixel(x, box.top() + 1)) {
        corner = x - box.left();
        break;
      }
    for (int y = box.top(); y <= box.center().y(); ++y)
      if (with.pixel(box.left() + 1, y) != without.pixel(box.left() + 1, y)) {
        corner = std::max(corner, y - box.top());
        break;
      }
    return RingPlace{box.translated(own.topLeft()), corner,
                     QRegion(stop->visibleRegion()).translated(own.topLeft())};
  }
  vestral_desktop::ui::FocusRing* ring = ring_of(stop);
  if (!ring || !ring->isVisible()) return std::nullopt;
  const QRect box(ring->mapTo(window, QPoint(0, 0)), ring->size());
  const int half = std::min(box.width(), box.height()) / 2;
  return RingPlace{box, std::min(half, static_cast<int>(std::ceil(ring->radius()))),
                   ring->visibleRegion().translated(box.topLeft())};
}

// A ring seen against what lies beside it, along its worst side: the ring's own pixels there and
// the pixels just inside and just outside it, each the middle one of that side's samples.
struct RingLook {
  std::string side;
  QColor ring, inside, outside;
  double against_inside = 0, against_outside = 0;
  bool seen() const { return against_inside >= RING_CONTRAST || against_outside >= RING_CONTRAST; }
};

// What the ring of a focused control shows: its worst side, if any side is in sight, and the
// sides that its parents cut out of sight.
struct RingCheck {
  std::optional<RingLook> worst;
  std::vector<std::string> cut;
};

// The part of `w` that its parents leave in sight, in its window's coordinates.
inline QRect in_sight(const QWidget* w) {
  const QWidget* window = w->window();
  QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
  for (const QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget())
    r &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
  return r & window->rect();
}

// Samples the shown ring of `stop` along the straight part of each side: its outer pixel against
// the pixel just outside it, its inner pixel against the pixel just inside it. A side counts by
// the middle of its ratios, so a letter reaching the padding or a neighbour touching one spot
// decides nothing. A side counts as cut when most of it lies out of sight. Nothing when no ring
// shows.
inline std::optional<RingCheck> ring_look(QWidget* stop) {
  const std::optional<RingPlace> place = ring_place(stop);
  if (!place) return std::nullopt;
  QWidget* window = stop->window();
  const QRect grabbed = place->box.adjusted(-1, -1, 1, 1);
  const QImage img = window->grab(grabbed).toImage().convertToFormat(QImage::Format_RGB32);
  const QRect inside_window = window->rect();
  const auto at = [&](QPoint p) { return QColor(img.pixel(p - grabbed.topLeft())); };
  struct Side {
    const char* name;
    QPoint start;  // the first pixel of the side's straight part, on the ring's outer edge
    QPoint along;  // the step along the side
    QPoint in;     // the step towards the inside
    int length;
  };
  const QRect& b = place->box;
  const int c = place->corner + 1;
  const Side sides[] = {
      {"top", {b.left() + c, b.top()}, {1, 0}, {0, 1}, b.width() - 2 * c},
      {"bottom", {b.left() + c, b.bottom()}, {1, 0}, {0, -1}, b.width() - 2 * c},
      {"left", {b.left(), b.top() + c}, {0, 1}, {1, 0}, b.height() - 2 * c},
      {"right", {b.right(), b.top() + c}, {0, 1}, {-1, 0}, b.height() - 2 * c},
  };
  const auto middle = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  RingCheck check;
  for (const Side& s : sides) {
    std::vector<double> in, out;
    std::vector<RingLook> looks;
    int hidden = 0;
    for (int i = 0; i < s.length; ++i) {
      const QPoint outer = s.start + s.along * i, inner = outer + s.in;
      const QPoint beyond = outer - s.in, within = outer + s.in * 2;
      if (!place->seen.contains(outer) || !place->seen.contains(inner)) {
        ++hidden;
        continue;
      }
      if (!inside_window.contains(beyond) || !inside_window.contains(within)) continue;
      RingLook l{s.name, at(outer), at(within), at(beyond)};
      l.against_inside = contrast(at(inner), l.inside);
      l.against_outside = contrast(l.ring, l.outside);
      in.push_back(l.against_inside);
      out.push_back(l.against_outside);
      looks.push_back(l);
    }
    if (s.length > 0 && hidden * 2 > s.length) check.cut.push_back(s.name);
    if (looks.empty()) continue;
    // The colours shown are those at the middle of the side.
    RingLook side = looks[looks.size() / 2];
    side.against_inside = middle(in);
    side.against_outside = middle(out);
    const auto best = [](const RingLook& l) {
      return std::max(l.against_inside, l.against_outside);
    };
    if (!check.worst || best(side) < best(*check.worst)) check.worst = side;
  }
  return check;
}

// How a ring reads in a failure message.
inline std::string describe(const RingLook& l) {
  const auto hex = [](const QColor& c) { return c.name().toStdString(); };
  char ratios[64];
  std::snprintf(ratios, sizeof ratios, "%.2f : 1 inside, %.2f : 1 outside", l.against_inside,
                l.against_outside);
  return "ring " + hex(l.ring) + " on its " + l.side + " side between " + hex(l.inside) +
         " inside and " + hex(l.outside) + " outside (" + ratios + ")";
}

}  // namespace looks_probe
