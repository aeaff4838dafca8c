// What a keyboard user and a screen reader reach of a window, checked over its whole widget tree
// so that a control added later without a tab stop, a ring or a name fails: Tab goes round the
// controls and stops only at controls, each showing the kit's focus ring (text inputs show their
// caret); every control a pointer can use is among the stops or inside one; and every shown
// interactive element of the accessibility tree has words for a name (no markup, no lone
// symbol), a role other than a plain filler, and a check state where it is checkable; every tab
// stands in a tab list that tells which one tab is current; and an input whose placeholder is a
// changing example is named by what it is for, not by the example.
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

}  // namespace reach_probe
