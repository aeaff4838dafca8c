// Small helpers shared by the views: a text key in the current language as a QString (the key
// itself when the tables do not know it, so a missing text shows rather than drawing nothing),
// a plain-text label, and outside text made to wrap inside runs that hold no place to break
// (ui/break_chances.h).
#pragma once

#include <QLabel>
#include <QString>
#include <string_view>

#include "support/text.h"
#include "texts/i18n.h"
#include "ui/break_chances.h"

namespace vestral_desktop::views {

inline QString qtr(std::string_view key) {
  const std::string_view t = i18n::tr(key);
  return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

inline QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A name or path from outside (file, folder, model) for a label: isolated, so its direction
// controls cannot reorder what stands around it. Texts composed before they reach a label take
// dessaro_core::text::isolate for the name they carry.
inline QString qs_name(std::string_view name) { return qs(dessaro_core::text::isolate(name)); }

inline QLabel* plain_label(const QString& text = {}) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  return l;
}

using ui::breakable;
using ui::WRAP_RUN;

// A plain label on a button that lets clicks through to it. It draws in its own text colour:
// inside a button a widget would take the button's text colour.
inline QLabel* label_on_button(const QString& text = {}) {
  QLabel* l = plain_label(text);
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  l->setForegroundRole(QPalette::WindowText);
  return l;
}

}  // namespace vestral_desktop::views
