// Focus given the way a keyboard user gives it. The kit shows a focus ring only while the user's
// last press was a key's, so a test that clicked before must press one, as the Shift of a
// Shift-Tab does, before it hands the focus over with a keyboard reason; or press Tab itself.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace key_focus {

inline void give(QWidget* w, Qt::FocusReason reason = Qt::TabFocusReason) {
  QTest::keyClick(w->window(), Qt::Key_Shift);
  w->setFocus(reason);
}

// Brings the focus to `w` with real key presses: Tab away from it and Shift-Tab back, which also
// sets the window's flag by which a style draws its own focus marks. Whether `w` has the focus
// after is the caller's to check.
inline void tab_back_to(QWidget* w) {
  w->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(w, Qt::Key_Tab);
  if (QWidget* away = QApplication::focusWidget())
    QTest::keyClick(away, Qt::Key_Backtab, Qt::ShiftModifier);
}

}  // namespace key_focus
