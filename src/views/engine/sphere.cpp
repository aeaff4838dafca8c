#include "views/engine/sphere.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "app/engine/rules.h"
#include "ui/styles.h"
#include "ui/theme.h"

namespace vestral_desktop::views::engine {

namespace rules = app::engine_rules;
namespace style = ui::style;

namespace {
constexpr double CORE = 132;

double cycle(double seconds, double length) { return std::fmod(seconds / length, 1.0); }

// A soft shadow around the core: rings of falling alpha out to the blur radius.
void paint_shadow(QPainter& p, const QPointF& c, double radius, double blur, double spread,
                  QColor colour) {
  // The box clips what lies beyond it: the shadow fades out within the box so no edge shows.
  const double outer = std::min(radius + spread + blur, rules::SPHERE_BOX / 2);
  QRadialGradient g(c, outer);
  const double inner = (radius + spread) / outer;
  g.setColorAt(0, colour);
  g.setColorAt(inner, colour);
  colour.setAlpha(0);
  g.setColorAt(1, colour);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(c, outer, outer);
}
}  // namespace

Sphere::Sphere() {
  setFixedSize(int(rules::SPHERE_BOX), int(rules::SPHERE_BOX));
  setAttribute(Qt::WA_TranslucentBackground);
}

void Sphere::set_content(bool up, const QString& word, const QString& line1, const QString& line2,
                         bool clickable) {
  if (up == up_ && word == word_ && line1 == line1_ && line2 == line2_ && clickable == clickable_)
    return;
  up_ = up;
  word_ = word;
  line1_ = line1;
  line2_ = line2;
  clickable_ = clickable;
  setObjectName(clickable ? "source-sphere" : "");
  setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(clickable ? Qt::TabFocus : Qt::NoFocus);
  update();
}

void Sphere::set_clock(double seconds) {
  clock_ = seconds;
  if (up_) update();
}

void Sphere::mouseReleaseEvent(QMouseEvent* e) {
  if (clickable_ && e->button() == Qt::LeftButton && rect().contains(e->pos()) && on_click)
    on_click();
}

void Sphere::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (up_) {
    for (double delay : {0.0, 0.5}) {
      const auto f = rules::ripple_frame(cycle(clock_, rules::RING_CYCLE_S), delay);
      QColor ring = style::FLOW_BLUE.pick();
      ring.setAlphaF(ring.alphaF() * f.opacity);
      p.setPen(QPen(ring, 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(f.offset + 1, f.offset + 1, f.size - 2, f.size - 2));
    }
    p.setOpacity(rules::glow_opacity(cycle(clock_, rules::GLOW_CYCLE_S)));
    p.setPen(Qt::NoPen);
    p.setBrush(theme::ACCENT_TINT.pick());
    p.drawEllipse(rect());
    p.setOpacity(1);
  }
  const qreal dpr = devicePixelRatioF();
  const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6x%7@%8")
                          .arg(up_)
                          .arg(theme::light())
                          .arg(word_, line1_, line2_)
                          .arg(width())
                          .arg(height())
                          .arg(dpr);
  if (key != core_key_) {
    core_ = QPixmap(size() * dpr);
    core_.setDevicePixelRatio(dpr);
    core_.fill(Qt::transparent);
    QPainter still(&core_);
    still.setRenderHint(QPainter::Antialiasing);
    paint_core(still);
    core_key_ = key;
  }
  p.drawPixmap(0, 0, core_);
}

void Sphere::paint_core(QPainter& p) {
  const QPointF c(width() / 2.0, height() / 2.0);
  const double r = CORE / 2;
  if (up_)
    paint_shadow(p, c, r, 38, 8, style::SPHERE_SHADOW_UP.pick());
  else
    paint_shadow(p, c, r, 22, 2, style::SPHERE_SHADOW_IDLE.pick());
  const QRectF core(c.x() - r, c.y() - r, CORE, CORE);
  p.setPen(Qt::NoPen);
  p.setBrush((up_ ? theme::aqua_grad() : theme::sphere_idle_grad()).brush(core));
  p.drawEllipse(core);

  // The state word over one or two label lines, centred as one column.
  const QFont word_font = theme::ui_font(style::SPHERE_WORD.px, style::SPHERE_WORD.weight);
  const QFont line_font = theme::ui_font(style::SPHERE_LINE.px, style::SPHERE_LINE.weight);
  const QFontMetricsF wm(word_font), lm(line_font);
  const double gap = 4;
  const int lines = line2_.isEmpty() ? 1 : 2;
  const double total = wm.height() + lines * (lm.height() + gap);
  double y = c.y() - total / 2;
  p.setFont(word_font);
  p.setPen(style::SPHERE_WORD.colour.pick());
  p.drawText(QRectF(core.left(), y, CORE, wm.height()), Qt::AlignCenter, word_);
  y += wm.height() + gap;
  p.setFont(line_font);
  p.setPen(style::SPHERE_LINE.colour.pick());
  p.drawText(QRectF(core.left(), y, CORE, lm.height()), Qt::AlignCenter,
             lm.elidedText(line1_, Qt::ElideRight, CORE - 8));
  if (lines == 2) {
    y += lm.height() + gap;
    p.drawText(QRectF(c.x() - 56, y, 112, lm.height()), Qt::AlignCenter,
               lm.elidedText(line2_, Qt::ElideRight, 112));
  }
}

FlowDot::FlowDot(int index) : delay_(0.14 * index) {
  setObjectName(QString("fd%1").arg(index));
  setFixedSize(8, 8);
}

void FlowDot::set_clock(double seconds) {
  opacity_ = rules::flow_dot_opacity(cycle(seconds, rules::DOT_CYCLE_S), delay_);
  update();
}

void FlowDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity_);
  p.setPen(Qt::NoPen);
  p.setBrush(style::FLOW_BLUE.pick());
  p.drawEllipse(rect());
}

}  // namespace vestral_desktop::views::engine
