#include "ui/styles.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <cmath>
#include <unordered_map>

#include "ui/paint.h"
#include "ui/widgets.h"

namespace vestral_desktop::ui::style {

namespace {
QString css(const theme::Pair& pair) {
  const QColor c = pair.pick();
  return c.alpha() == 0 ? QStringLiteral("transparent") : c.name(QColor::HexArgb);
}
// The colour at half its opacity: the disabled look of a box that names none of its own.
std::optional<theme::Pair> half(const theme::Pair& pair) {
  if (qAlpha(pair.light) == 0 && qAlpha(pair.dark) == 0) return std::nullopt;
  return faded(pair);
}

// A box with a one-sided rule changes only that rule's colour in its other states.
QString look_rules(const Look& look, const Box& box) {
  QString rules;
  if (look.background) rules += QStringLiteral("background:%1;").arg(css(*look.background));
  if (look.border)
    rules += box.underline   ? QStringLiteral("border-bottom-color:%1;").arg(css(*look.border))
             : box.left_rule ? QStringLiteral("border-left-color:%1;").arg(css(*look.border))
                             : QStringLiteral("border:1px solid %1;").arg(css(*look.border));
  if (look.ink) rules += QStringLiteral("color:%1;").arg(css(*look.ink));
  if (look.underlined) rules += QStringLiteral("text-decoration:underline;");
  return rules;
}

// The members of `look` that differ from the box at rest: a hover that repeats the rest look
// (an active chip's accent border under the pointer) writes no rule.
Look changes(const Box& box, Look look) {
  auto same = [](const std::optional<theme::Pair>& a, const theme::Pair& b) {
    return a && a->light == b.light && a->dark == b.dark;
  };
  if (same(look.border, box.border)) look.border.reset();
  if (same(look.ink, box.ink)) look.ink.reset();
  if (same(look.background, box.background)) look.background.reset();
  return look;
}

// The pointing hand over an enabled clickable widget, the arrow while it is disabled. A widget
// that chose a cursor of its own keeps it.
class PointerCursor : public QObject {
 public:
  static void follow(QWidget* widget) {
    if (widget->property(KEY).toBool()) return;
    if (widget->testAttribute(Qt::WA_SetCursor)) return;
    widget->setProperty(KEY, true);
    widget->installEventFilter(new PointerCursor(widget));
    show(widget);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::EnabledChange) show(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  static constexpr const char* KEY = "pointer-cursor";
  explicit PointerCursor(QWidget* widget) : QObject(widget) {}
  static void show(QWidget* w) {
    w->setCursor(w->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
};

// How far beyond a padless box its focus ring reaches: the 2 px ring and 1 px of air.
constexpr int RING_OUTSET = 3;

bool has_focus_ring(const QWidget* widget) { return !rings_of(widget).empty(); }

// What each text was given: a box's new sheet polishes every widget inside it again, and the
// polish takes back the font and colour the texts among them were given. Kept beside the widgets
// rather than on them, as styling runs on every render and a property lookup costs a search of
// the widget's class by name.
struct Given {
  QFont font;
  QColor ink;
};

// Never destroyed: a widget that outlives the program's statics still says it goes.
std::unordered_map<const QWidget*, Given>& given() {
  static auto* kept = new std::unordered_map<const QWidget*, Given>;
  return *kept;
}

void remember(QWidget* widget, const QFont& f, const QColor& colour) {
  auto [at, fresh] = given().try_emplace(widget, Given{f, colour});
  if (fresh)
    QObject::connect(widget, &QObject::destroyed, [widget] { given().erase(widget); });
  else if (at->second.ink != colour || at->second.font != f)
    at->second = Given{f, colour};
}

void wear(QWidget* widget, const QFont& f, const QColor& colour) {
  if (widget->font() != f) widget->setFont(f);
  QPalette p = widget->palette();
  if (p.color(QPalette::WindowText) == colour) return;
  p.setColor(QPalette::WindowText, colour);
  widget->setPalette(p);
}

void give_texts_back(QWidget* box) {
  for (QWidget* w : box->findChildren<QWidget*>())
    if (const auto at = given().find(w); at != given().end())
      wear(w, at->second.font, at->second.ink);
}

}  // namespace

QFont font(const Text& text) {
  const int px = static_cast<int>(std::lround(text.px));
  return text.mono ? theme::mono_font(px) : theme::ui_font(px, text.weight);
}

void apply(QWidget* widget, const Text& text) {
  if (auto* fine = dynamic_cast<FineLabel*>(widget)) fine->set_px(text.px);
  // Polished first where it already stands in its window: the style's first polish there would
  // take back the font and colour given here. A widget not yet placed is polished where it goes.
  if (widget->parentWidget()) widget->ensurePolished();
  const QFont f = font(text);
  const QColor colour = text.colour.pick();
  remember(widget, f, colour);
  wear(widget, f, colour);
}

void apply(QLabel* label, const Text& text) { apply(static_cast<QWidget*>(label), text); }

ui::Caret* trail_caret(QAbstractButton* button, const Box& box, bool up) {
  Caret* caret = ui::trail_caret(button);
  // The same colours the box's sheet gives the text in each state.
  const Look dimmed = box.disabled.empty() ? Look{.ink = faded(box.ink)} : box.disabled;
  caret->follow({.rest = box.ink,
                 .hover = box.hover.ink.value_or(box.ink),
                 .disabled = dimmed.ink.value_or(box.ink)},
                box.left);
  caret->set_up(up);
  return caret;
}

namespace {
// Whether `name` can stand after "#" in a selector: a letter or "_", then letters, digits, "_"
// and "-". Checked for every box a page styles, so by hand rather than by a pattern.
bool css_ident(const QString& name) {
  if (name.isEmpty()) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '-'))) return false;
  }
  return true;
}
}  // namespace

QString sheet(const QWidget* widget, const Box& box) {
  // Scoped to the widget itself by its id, so children keep their own styles; an id that is no
  // valid selector (ids may hold commas) falls back to the class alone.
  const QString cls = QString::fromLatin1(widget->metaObject()->className()).replace("::", "--");
  const QString name = widget->objectName();
  const QString selector = css_ident(name) ? cls + QLatin1Char('#') + name : cls;
  QString rules =
      QStringLiteral("background:%1;border-radius:%2px;").arg(css(box.background)).arg(box.radius);
  if (box.underline)
    rules += QStringLiteral("border:none;border-bottom:%1px solid %2;")
                 .arg(box.underline)
                 .arg(css(box.border));
  else if (box.left_rule)
    rules += QStringLiteral("border:none;border-left:%1px solid %2;")
                 .arg(box.left_rule)
                 .arg(css(box.border));
  else
    rules += box.border.pick().alpha() == 0
                 ? QStringLiteral("border:none;")
                 : QStringLiteral("border:1px solid %1;").arg(css(box.border));
  if (box.pad_v || box.pad_h)
    rules += QStringLiteral("padding:%1px %2px;").arg(box.pad_v).arg(box.pad_h);
  if (box.indent) rules += QStringLiteral("padding-left:%1px;").arg(box.pad_h + box.indent);
  rules += QStringLiteral("color:%1;").arg(css(box.ink));
  if (box.px) rules += QStringLiteral("font-size:%1px;font-weight:%2;").arg(box.px).arg(box.weight);
  if (box.left) rules += QStringLiteral("text-align:left;");
  // The kit's ring shows the keyboard focus; the platform's own focus frame would sit inside it.
  // Every button that Tab stops at wears the ring (see apply), and so does a widget given one.
  const bool tab_stop_button =
      qobject_cast<const QAbstractButton*>(widget) && (widget->focusPolicy() & Qt::TabFocus);
  if (box.ring || tab_stop_button || has_focus_ring(widget))
    rules += QStringLiteral("outline:none;");
  QString out = QStringLiteral("%1{%2}").arg(selector, rules);
  // A disabled widget keeps its rest look under the pointer and the mouse button.
  const QString hover = look_rules(changes(box, box.hover), box);
  if (!hover.isEmpty()) out += QStringLiteral("%1:enabled:hover{%2}").arg(selector, hover);
  const QString pressed = look_rules(changes(box, box.pressed), box);
  if (!pressed.isEmpty()) out += QStringLiteral("%1:enabled:pressed{%2}").arg(selector, pressed);
  const Look dimmed = box.disabled.empty()
                          ? Look{half(box.border), half(box.ink), half(box.background)}
                          : box.disabled;
  const QString disabled = look_rules(dimmed, box);
  if (!disabled.isEmpty()) out += QStringLiteral("%1:disabled{%2}").arg(selector, disabled);
  return out;
}

void apply(QWidget* widget, const Box& box) {
  const QString s = sheet(widget, box);
  if (widget->styleSheet() != s) {
    widget->setStyleSheet(s);
    give_texts_back(widget);
  }
  // A button that Tab stops at shows where the focus is, whatever its box says.
  const bool tab_stop_button =
      qobject_cast<QAbstractButton*>(widget) && (widget->focusPolicy() & Qt::TabFocus);
  if ((box.ring || tab_stop_button) && !has_focus_ring(widget)) {
    if (widget->focusPolicy() == Qt::NoFocus) widget->setFocusPolicy(Qt::StrongFocus);
    // A box without padding has its text at its edge: its ring goes just outside it.
    const bool padless = box.pad_v == 0 && box.pad_h == 0 && box.indent == 0;
    new FocusRing(widget, theme::PRIMARY, box.radius, padless ? RING_OUTSET : 0);
  }
  if (box.clickable()) PointerCursor::follow(widget);
}

}  // namespace vestral_desktop::ui::style
