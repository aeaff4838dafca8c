// Shared set-up of the UI kit tests: one QApplication per test process, the embedded fonts
// registered, and helpers to switch theme and language the way the client does.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

namespace kit_test {

QApplication& app();
// Sets the flag and injects the theme, as a theme switch does.
void set_light(bool light);
void set_english(bool english);
// The widget rendered at device pixel ratio 1 onto transparency (window background only on
// request).
QImage render(QWidget* w, bool window_background = false);
// The colour a translucent `over` gives on `under`.
QColor over(QColor under, QColor over);
// "#rrggbbaa" (alpha last, as the design writes colours; QColor reads alpha first).
QColor rgba(const char* css);
// Whether two colours differ by at most `tolerance` per channel.
bool near(QColor a, QColor b, int tolerance = 3);

}  // namespace kit_test
