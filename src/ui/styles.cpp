#include "ui/styles.h"

#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

namespace vestral_desktop::ui::style {

namespace {
QString css(const theme::Pair& pair) {
  const QColor c = pair.pick();
  return c.alpha() == 0 ? QStringLiteral("transparent") : c.name(QColor::HexArgb);
}
}  // namespace

void apply(QWidget* widget, const Text& text) {
  const QFont font = text.mono ? theme::mono_font(text.px) : theme::ui_font(text.px, text.weight);
  if (widget->font() != font) widget->setFont(font);
  QPalette p = widget->palette();
  const QColor colour = text.colour.pick();
  if (p.color(QPalette::WindowText) == colour) return;
  p.setColor(QPalette::WindowText, colour);
  widget->setPalette(p);
}

void apply(QLabel* label, const Text& text) { apply(static_cast<QWidget*>(label), text); }

QString sheet(const QWidget* widget, const Box& box) {
  // Scoped to the widget itself by its id, so children keep their own styles; an id that is no
  // valid selector (ids may hold commas) falls back to the class alone.
  const QString cls = QString::fromLatin1(widget->metaObject()->className()).replace("::", "--");
  static const QRegularExpression IDENT(QStringLiteral("^[A-Za-z_][A-Za-z0-9_-]*$"));
  const QString name = widget->objectName();
  const QString selector = IDENT.match(name).hasMatch() ? cls + QLatin1Char('#') + name : cls;
  QString rules =
      QStringLiteral("background:%1;border-radius:%2px;").arg(css(box.background)).arg(box.radius);
  if (box.underline)
    rules += QStringLiteral("border:none;border-bottom:%1px solid %2;")
                 .arg(box.underline)
                 .arg(css(box.border));
  else
    rules += box.border.pick().alpha() == 0
                 ? QStringLiteral("border:none;")
                 : QStringLiteral("border:1px solid %1;").arg(css(box.border));
  if (box.pad_v || box.pad_h)
    rules += QStringLiteral("padding:%1px %2px;").arg(box.pad_v).arg(box.pad_h);
  rules += QStringLiteral("color:%1;").arg(css(box.ink));
  if (box.px) rules += QStringLiteral("font-size:%1px;font-weight:%2;").arg(box.px).arg(box.weight);
  if (box.left) rules += QStringLiteral("text-align:left;");
  QString hover;
  if (box.hover.background)
    hover += QStringLiteral("background:%1;").arg(css(*box.hover.background));
  if (box.hover.border) hover += QStringLiteral("border:1px solid %1;").arg(css(*box.hover.border));
  if (box.hover.ink) hover += QStringLiteral("color:%1;").arg(css(*box.hover.ink));
  if (hover.isEmpty()) return QStringLiteral("%1{%2}").arg(selector, rules);
  return QStringLiteral("%1{%2}%1:hover{%3}").arg(selector, rules, hover);
}

void apply(QWidget* widget, const Box& box) {
  const QString s = sheet(widget, box);
  if (widget->styleSheet() != s) widget->setStyleSheet(s);
}

}  // namespace vestral_desktop::ui::style
