// Small helpers shared by the shell's views: a text key in the current language as a QString
// (empty when the tables do not know the key) and label styling by colour pair.
#pragma once

#include <QLabel>
#include <QString>
#include <string_view>

#include "texts/i18n.h"
#include "ui/theme.h"

namespace vestral_desktop::views {

inline QString qtr(std::string_view key) {
  const std::string_view t = i18n::tr(key);
  if (t == key) return {};
  return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

inline QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A plain-text label whose colour follows the theme at every sync.
inline void paint_label(QLabel* label, theme::Pair colour, int px, int weight = 400) {
  label->setFont(theme::ui_font(px, weight));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour.pick());
  label->setPalette(p);
}

// Sets a style sheet only when it differs: re-polishing on every render would make sync costly.
inline void set_style(QWidget* widget, const QString& sheet) {
  if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

inline QLabel* plain_label(const QString& text = {}) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace vestral_desktop::views
