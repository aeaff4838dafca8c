// What a keyboard user and a screen reader reach of a window, checked over its whole widget tree
// so that a control added later without a tab stop, a ring or a name fails: Tab goes round the
// controls and stops only at controls, each showing the kit's focus ring (text inputs show their
// caret); every control a pointer can use is among the stops or inside one; and every shown
// interactive element of the accessibility tree has words for a name (no markup, no lone
// symbol), a role other than a plain filler, and a check state where it is checkable; every tab
// stands in a tab list that tells which one tab is current; and an input whose placeholder is a
// changing example is named by what it is for, not by the example. Tab also follows the
// reading order (top to bottom, and left to right within a row), Shift-Tab walks the same stops
// back, and each stop Tab reaches is enabled and in sight when it holds the focus.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/core/tables.h"
#include "app/core/text_input.h"
#include "looks_probe.h"
#include "ui/access.h"
#include "ui/fit_text.h"

namespace reach_probe {

inline std::string id_of(const QWidget* w) {
  return (w->objectName().isEmpty() ? std::string("(no id)") : w->objectName().toStdString()) +
         " " + w->metaObject()->className();
}

inline bool text_input(const QWidget* w) {
  if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
  return qobject_cast<const QLineEdit*>(w) != nullptr;
}

// Whether a pointer can use `w`: a button, an input, a slider, or a widget that shows the
// pointing hand of its own (the kit's painted controls). Parts of a compound control (the line
// of a combo box) and scroll bars (the wheel and the keys scroll too) are left out.
inline bool pointer_control(const QWidget* w) {
  if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) return false;
  if (qobject_cast<const QScrollBar*>(w)) return false;
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p)) return false;
  if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
      qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
      text_input(w))
    return true;
  return w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor;
}

// The enabled pointer controls shown in `root` (its open dialog when one is open), those
// scrolled out of sight included.
inline std::vector<QWidget*> pointer_controls(QWidget* root) {
  std::vector<QWidget*> out;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (w->isVisible() && w->isEnabled() && pointer_control(w)) out.push_back(w);
  return out;
}

// The focus stops Tab goes through from the current focus until it comes round again, each
// handed to `at_stop` while it holds the focus. Fails when Tab keeps the focus where it is.
inline std::vector<QWidget*> tab_round(QWidget* window,
                                       const std::function<void(QWidget*)>& at_stop = {},
                                       int most = 800) {
  QApplication::setActiveWindow(window);
  std::vector<QWidget*> stops;
  for (int i = 0; i < most; ++i) {
    QWidget* at = QApplication::focusWidget();
    QTest::keyClick(at ? at : window, Qt::Key_Tab);
    QApplication::processEvents();
    QWidget* now = QApplication::focusWidget();
    if (!now) {
      ADD_FAILURE() << "Tab left no focus";
      break;
    }
    if (now == at) {
      // A painted list moves the focus between its own targets first.
      if (now->property(vestral_desktop::ui::access::OWN_RING).toBool()) continue;
      ADD_FAILURE() << "Tab stays in " << id_of(now);
      break;
    }
    if (std::find(stops.begin(), stops.end(), now) != stops.end()) break;
    stops.push_back(now);
    if (at_stop) at_stop(now);
  }
  return stops;
}

// A stop counts as the control itself, or as the kit's control that holds it.
inline bool reached(const QWidget* control, const std::vector<QWidget*>& stops) {
  for (const QWidget* s : stops) {
    if (s == control || control->focusProxy() == s) return true;
    if (s->isAncestorOf(control) &&
        (pointer_control(s) || dynamic_cast<const vestral_desktop::ui::access::Control*>(s)))
      return true;
  }
  return false;
}

// Tab goes round `window` (or its open dialog): every stop is a control with a role and a
// name, the non-text ones show the kit's ring while they hold the focus, and every pointer
// control is reached. Returns the stops.
inline std::vector<QWidget*> check_tab_round(QWidget* window, const std::string& where) {
  SCOPED_TRACE(where);
  QWidget* root = looks_probe::open_overlay(window);
  if (!root) root = window;
  const std::vector<QWidget*> stops = tab_round(window, [](QWidget* s) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(s);
    EXPECT_NE(iface, nullptr) << id_of(s);
    if (iface) {
      EXPECT_NE(iface->role(), QAccessible::Client) << id_of(s) << " is a stop that is no control";
      EXPECT_NE(iface->role(), QAccessible::ScrollBar) << id_of(s);
    }
    EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(s) && !text_input(s))
        << id_of(s) << ": a scroll area is a tab stop";
    if (!text_input(s) && !s->property(vestral_desktop::ui::access::OWN_RING).toBool()) {
      // Focus taken by Tab: the ring must show now, not only on a later focus-in.
      auto* ring = looks_probe::ring_of(s);
      EXPECT_TRUE(ring && ring->isVisible()) << id_of(s) << " shows no focus ring under Tab";
    }
  });
  for (QWidget* c : pointer_controls(root))
    EXPECT_TRUE(reached(c, stops)) << id_of(c) << " is not reached with Tab";
  return stops;
}

// Whether the interface's own words in `text` hold Chinese: a name from outside (a model's, a
// file's) stands isolated (U+2068 … U+2069) and is the user's, in whatever script it has.
inline bool has_han(const QString& text) {
  int isolated = 0;
  for (const QChar c : text) {
    if (c == QChar(0x2068)) ++isolated;
    if (c == QChar(0x2069) && isolated > 0) --isolated;
    if (isolated == 0 && c.script() == QChar::Script_Han) return true;
  }
  return false;
}

inline bool interactive(QAccessibleInterface* a) {
  switch (a->role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Link:
    case QAccessible::MenuItem:
      return true;
    default:
      return a->state().focusable;
  }
}

struct AccessWalk {
  int interactive = 0;
  int checkable = 0;
  int rows = 0;
};

// Walks the accessibility tree of `window` below its open dialog, if any. With `english`, no
// name may still be in Chinese.
inline AccessWalk check_access(QWidget* window, const std::string& where, bool english) {
  SCOPED_TRACE(where);
  AccessWalk n;
  QWidget* root = looks_probe::open_overlay(window);
  if (!root) root = window;
  // Each tab list met, with the tabs of it that say they are the current one.
  std::vector<std::pair<QAccessibleInterface*, int>> tab_lists;
  std::function<void(QAccessibleInterface*, int, int)> walk = [&](QAccessibleInterface* a,
                                                                  int depth, int tab_list) {
    if (!a || !a->isValid() || depth > 80) return;
    const QAccessible::State s = a->state();
    if (s.invisible) return;
    QWidget* w =
        a->object() && a->object()->isWidgetType() ? static_cast<QWidget*>(a->object()) : nullptr;
    const std::string id =
        w ? id_of(w) : "row of " + a->parent()->text(QAccessible::Name).toStdString();
    const QString name = a->text(QAccessible::Name);
    const QString description = a->text(QAccessible::Description);
    EXPECT_FALSE(description.contains(QLatin1Char('<')) && description.contains(QLatin1Char('>')))
        << id << " has markup for a description: " << description.toStdString();
    if (a->role() == QAccessible::ListItem) ++n.rows;
    if (interactive(a) && !s.disabled) {
      ++n.interactive;
      EXPECT_NE(a->role(), QAccessible::Client) << id << " is interactive but a plain filler";
      EXPECT_TRUE(vestral_desktop::ui::access::says_something(name))
          << id << " is named \"" << name.toStdString() << "\"";
      if (english) {
        EXPECT_FALSE(has_han(name)) << id << " keeps a Chinese name in English";
      }
    }
    if (a->role() == QAccessible::CheckBox || a->role() == QAccessible::RadioButton) {
      ++n.checkable;
      EXPECT_TRUE(s.checkable) << id << " exposes no check state";
    }
    if (a->role() == QAccessible::PageTabList) {
      tab_lists.emplace_back(a, 0);
      tab_list = int(tab_lists.size()) - 1;
    }
    if (a->role() == QAccessible::PageTab) {
      EXPECT_GE(tab_list, 0) << id << " is a tab outside any tab list";
      EXPECT_TRUE(s.selectable) << id << " is a tab that cannot say it is the current one";
      if (tab_list >= 0 && s.selected) ++tab_lists[size_t(tab_list)].second;
    }
    for (int i = 0; i < a->childCount(); ++i) walk(a->child(i), depth + 1, tab_list);
  };
  walk(QAccessible::queryAccessibleInterface(root), 0, -1);
  for (const auto& [list, current] : tab_lists) {
    QWidget* w = list->object() && list->object()->isWidgetType()
                     ? static_cast<QWidget*>(list->object())
                     : nullptr;
    EXPECT_EQ(current, 1) << (w ? id_of(w) : std::string("a tab list"))
                          << ": tabs saying they are the current one";
  }
  // The examples an input shows change from run to run and with the language: a name taken from
  // them would too.
  for (const vestral_desktop::app::InputRow& row : vestral_desktop::app::input_rows()) {
    using Kind = vestral_desktop::app::Placeholder::Kind;
    if (row.placeholder.kind != Kind::Example && row.placeholder.kind != Kind::Group) continue;
    auto* in = root->findChild<vestral_desktop::app::TextInput*>(
        QString::fromUtf8(row.id.data(), qsizetype(row.id.size())));
    if (!in || !in->isVisible()) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(in);
    EXPECT_NE(a, nullptr) << id_of(in);
    if (!a) continue;
    const QString name = a->text(QAccessible::Name);
    EXPECT_TRUE(vestral_desktop::ui::access::says_something(name))
        << id_of(in) << " is named \"" << name.toStdString() << "\"";
    EXPECT_NE(name, in->placeholder()) << id_of(in) << " is named by its example";
    if (!in->placeholder().isEmpty()) {
      EXPECT_EQ(a->text(QAccessible::Description), in->placeholder())
          << id_of(in) << " does not keep its example as its description";
    }
  }
  // Text the kit paints (stat values, headings, cut lines) is read whole, as text.
  // The kit's widgets carry no meta-object of their own: a cast tells them apart.
  for (QWidget* x : root->findChildren<QWidget*>()) {
    auto* t = dynamic_cast<vestral_desktop::fit_text::FitText*>(x);
    if (!t || !t->isVisible() || t->text().isEmpty()) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(t);
    EXPECT_TRUE(a && a->role() == QAccessible::StaticText &&
                a->text(QAccessible::Name) == t->text())
        << id_of(t) << " does not read \"" << t->text().toStdString() << "\"";
  }
  // A pointer control the tree leaves out, or gives no role, fails as well.
  for (QWidget* c : pointer_controls(root)) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
    // A part of a kit control (a switch's painted track) speaks through the control.
    QWidget* speaker = c;
    for (QWidget* p = c->parentWidget(); p && p != root; p = p->parentWidget())
      if (dynamic_cast<vestral_desktop::ui::access::Control*>(p)) speaker = p;
    if (speaker != c) a = QAccessible::queryAccessibleInterface(speaker);
    EXPECT_NE(a, nullptr) << id_of(c);
    if (!a) continue;
    EXPECT_NE(a->role(), QAccessible::Client) << id_of(speaker) << " is a control without a role";
    EXPECT_TRUE(vestral_desktop::ui::access::says_something(a->text(QAccessible::Name)))
        << id_of(speaker) << " is named \"" << a->text(QAccessible::Name).toStdString() << "\"";
  }
  return n;
}

// Where `w` lies in `frame`, an ancestor of it, with every scroll area between them scrolled to
// its start: the order of reading does not move as the pages scroll.
inline QRect box_in(const QWidget* w, const QWidget* frame) {
  QPoint at(0, 0);
  for (const QWidget* x = w; x && x != frame; x = x->parentWidget()) {
    const QWidget* holder = x->parentWidget();
    auto* area =
        holder ? qobject_cast<const QAbstractScrollArea*>(holder->parentWidget()) : nullptr;
    const bool page =
        area && area->viewport() == holder && !qobject_cast<const QAbstractScrollArea*>(x);
    if (!page) at += x->pos();
  }
  return QRect(at, w->size());
}

// The nearest widget holding both `a` and `b`.
inline const QWidget* common_holder(const QWidget* a, const QWidget* b) {
  for (const QWidget* p = a; p; p = p->parentWidget())
    if (p == b || p->isAncestorOf(b)) return p;
  return nullptr;
}

// Whether Tab going from `a` to `b` reads on: down the page, or right along a row, or up into a
// column that stands wholly to the right of `a` (side by side panels read one after the other).
// Both are placed in the widget holding them both, which scrolling does not move.
inline bool reads_on(const QWidget* a, const QWidget* b, std::string& why) {
  const QWidget* frame = common_holder(a, b);
  if (!frame) return true;
  // A stop inside a scroll area that lies within the frame stands where the area stands: what
  // lies outside the area reads before or after all of its page.
  const auto placed = [frame](const QWidget* w) {
    // A stop that holds the other (a row with buttons of its own) is the frame itself.
    if (w == frame) return QRect(QPoint(0, 0), w->size());
    const QWidget* at = w;
    for (const QWidget* p = w->parentWidget(); p && p != frame; p = p->parentWidget())
      if (auto* area = qobject_cast<const QAbstractScrollArea*>(p);
          area && area->viewport()->isAncestorOf(w))
        at = area;
    return box_in(at, frame);
  };
  const QRect ra = placed(a), rb = placed(b);
  // One inside the other (a control within a painted list): no order between them.
  if (ra.contains(rb) || rb.contains(ra)) return true;
  const int overlap = std::min(ra.bottom(), rb.bottom()) - std::max(ra.top(), rb.top()) + 1;
  const bool same_row = overlap * 2 > std::min(ra.height(), rb.height());
  if (same_row) {
    if (rb.left() >= ra.left()) return true;
    why = "goes right to left along a row";
    return false;
  }
  if (rb.top() >= ra.top()) return true;
  if (rb.left() >= ra.right() - 1) return true;
  why = "goes back up";
  return false;
}

// The nearest widget holding `w` that cuts it from sight, with its box.
inline std::string cutter_of(const QWidget* w) {
  const QWidget* window = w->window();
  const QRect own(w->mapTo(window, QPoint(0, 0)), w->size());
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    const QRect box(p->mapTo(window, QPoint(0, 0)), p->size());
    if (!box.contains(own)) {
      std::string out = id_of(p) + " at " + std::to_string(box.y()) + ".." +
                        std::to_string(box.bottom()) + " (the stop at " + std::to_string(own.y()) +
                        ".." + std::to_string(own.bottom()) + ")";
      if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
          area && area->viewport() == p)
        out += ", scrolled " + std::to_string(area->verticalScrollBar()->value()) + " of " +
               std::to_string(area->verticalScrollBar()->maximum());
      return out;
    }
    if (p == window) break;
  }
  return "nothing";
}

// The stops Tab goes through from the current focus round to it again (see `tab_round`), each
// checked as it holds the focus: enabled, shown, and in sight (whole when it fits its scroll
// area, else in part), having been scrolled into view when it lay out of sight.
inline std::vector<QWidget*> checked_round(QWidget* window, bool forward) {
  QApplication::setActiveWindow(window);
  std::vector<QWidget*> stops;
  const Qt::Key key = forward ? Qt::Key_Tab : Qt::Key_Backtab;
  const Qt::KeyboardModifiers mods = forward ? Qt::NoModifier : Qt::ShiftModifier;
  for (int i = 0; i < 800; ++i) {
    QWidget* at = QApplication::focusWidget();
    QTest::keyClick(at ? at : window, key, mods);
    QApplication::processEvents();
    QWidget* now = QApplication::focusWidget();
    if (!now) {
      ADD_FAILURE() << (forward ? "Tab" : "Shift-Tab") << " left no focus";
      break;
    }
    if (now == at) {
      if (now->property(vestral_desktop::ui::access::OWN_RING).toBool()) continue;
      ADD_FAILURE() << (forward ? "Tab" : "Shift-Tab") << " stays in " << id_of(now);
      break;
    }
    if (std::find(stops.begin(), stops.end(), now) != stops.end()) break;
    stops.push_back(now);
    EXPECT_TRUE(now->isEnabled()) << id_of(now) << " is a disabled stop";
    EXPECT_TRUE(now->isVisible()) << id_of(now) << " is a hidden stop";
    const QRect seen = looks_probe::in_sight(now);
    // The room the nearest scroll area gives: a stop taller or wider than it shows in part.
    QSize room = window->size();
    for (const QWidget* p = now->parentWidget(); p; p = p->parentWidget())
      if (auto* area = qobject_cast<const QAbstractScrollArea*>(p); area && area != now) {
        room = area->viewport()->size();
        break;
      }
    const bool fits = now->width() <= room.width() && now->height() <= room.height();
    if (fits ? seen.size() != now->size() : seen.isEmpty())
      ADD_FAILURE() << id_of(now) << " holds the focus "
                    << (seen.isEmpty() ? "out of sight" : "half seen") << ": " << seen.height()
                    << " of its " << now->height() << " px down, cut by " << cutter_of(now);
  }
  return stops;
}

// Tab goes round `window` (its open dialog when one is open) in the reading order, within each
// part of the window (the sidebar, the page, a dialog: going from one to the next starts over);
// Shift-Tab from the same control goes through the same stops backwards; and every stop is in
// sight while it holds the focus. Returns the stops in Tab's order.
inline std::vector<QWidget*> check_reading_order(QWidget* window, const std::string& where,
                                                 const QWidget* sidebar) {
  SCOPED_TRACE(where);
  const std::vector<QWidget*> forward = checked_round(window, true);
  const auto part_of = [&](const QWidget* w) { return sidebar && sidebar->isAncestorOf(w); };
  for (size_t i = 1; i < forward.size(); ++i) {
    const QWidget* a = forward[i - 1];
    const QWidget* b = forward[i];
    if (part_of(a) != part_of(b)) continue;
    std::string why;
    EXPECT_TRUE(reads_on(a, b, why))
        << "Tab from " << id_of(a) << " to " << id_of(b) << " " << why << ": "
        << box_in(a, window).x() << "," << box_in(a, window).y() << " then "
        << box_in(b, window).x() << "," << box_in(b, window).y();
  }
  if (forward.empty()) return forward;
  // Back from the same place: Shift-Tab from the last stop Tab reached walks the round backwards.
  forward.back()->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  const std::vector<QWidget*> back = checked_round(window, false);
  std::vector<QWidget*> want;
  // From the last stop, backwards: the one before it, and so on round to the last itself.
  for (size_t i = forward.size() - 1; i-- > 0;) want.push_back(forward[i]);
  want.push_back(forward.back());
  EXPECT_EQ(back.size(), want.size()) << "Shift-Tab goes through another number of stops";
  for (size_t i = 0; i < std::min(back.size(), want.size()); ++i)
    if (back[i] != want[i]) {
      ADD_FAILURE() << "Shift-Tab's stop " << i << " is " << id_of(back[i]) << ", Tab's "
                    << id_of(want[i]);
      break;
    }
  return forward;
}

}  // namespace reach_probe
