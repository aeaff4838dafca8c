#include "views/engine/sphere.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "app/engine/rules.h"
#include "ui/styles.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace vestral_desktop::views::engine {

namespace rules = app::engine;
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

void write_rings(QImage& image, const std::array<rules::RingFrame, 2>& rings, const QColor& colour,
                 double dpr) {
  image.fill(Qt::transparent);
  const int w = image.width(), h = image.height();
  const double centre = w / 2.0;
  for (const rules::RingFrame& ring : rings) {
    // A 2 px border just inside the ring's box: from radius s/2 - 2 to s/2.
    const double outer = ring.size / 2 * dpr, inner = outer - 2 * dpr;
    const double alpha = colour.alphaF() * ring.opacity;
    if (alpha <= 0) continue;
    const double reach = outer + 1;
    for (int y = 0; y < h; ++y) {
      const double dy = y + 0.5 - centre;
      if (std::fabs(dy) > reach) continue;
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      // Only the two short runs of the row that the ring crosses are visited.
      const double half_out = std::sqrt(reach * reach - dy * dy);
      const double in = inner - 1;
      const double half_in = in > std::fabs(dy) ? std::sqrt(in * in - dy * dy) : 0;
      const int runs[2][2] = {
          {int(std::floor(centre - half_out)), int(std::ceil(centre - half_in))},
          {int(std::floor(centre + half_in)), int(std::ceil(centre + half_out))}};
      for (const auto& run : runs)
        for (int x = std::max(run[0], 0); x < std::min(run[1], w); ++x) {
          const double dx = x + 0.5 - centre;
          const double d = std::sqrt(dx * dx + dy * dy);
          const double cover = std::clamp(std::min(d - inner, outer - d) + 0.5, 0.0, 1.0);
          if (cover <= 0) continue;
          const double a = alpha * cover;
          // Source over what an earlier ring left, in premultiplied values.
          const QRgb under = row[x];
          const double keep = 1 - a;
          row[x] = qRgba(int(colour.red() * a + qRed(under) * keep + 0.5),
                         int(colour.green() * a + qGreen(under) * keep + 0.5),
                         int(colour.blue() * a + qBlue(under) * keep + 0.5),
                         int(255 * a + qAlpha(under) * keep + 0.5));
        }
    }
  }
}

bool Underlay::follow(QWidget& w) {
  QWidget* window = w.window();
  if (!w.isVisible() || window == &w) {
    drop(w);
    return false;
  }
  const qreal dpr = w.devicePixelRatioF();
  const Key key{w.mapTo(window, QPoint(0, 0)), window->size(), w.size(), theme::light(), dpr};
  if (held() && key == key_) return true;
  // Captured with the widget translucent and blank, so the window paints what lies beneath it.
  capturing_ = true;
  w.setAttribute(Qt::WA_OpaquePaintEvent, false);
  QPixmap picture(w.size() * dpr);
  picture.setDevicePixelRatio(dpr);
  picture.fill(Qt::transparent);
  window->render(&picture, QPoint(), QRegion(QRect(key.at, w.size())),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
  capturing_ = false;
  w.setAttribute(Qt::WA_OpaquePaintEvent, true);
  picture_ = std::move(picture);
  key_ = key;
  return true;
}

void Underlay::drop(QWidget& w) {
  if (!held()) return;
  picture_ = QPixmap();
  w.setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void Underlay::draw(QPainter& p) const {
  if (held()) p.drawPixmap(0, 0, picture_);
}

SphereSurface::SphereSurface() {
  const int side = int(rules::SPHERE_BOX) + 2 * REACH;
  setFixedSize(side, side);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void SphereSurface::set_content(bool up, const QString& word, const QString& line1,
                                const QString& line2) {
  if (up == up_ && word == word_ && line1 == line1_ && line2 == line2_) return;
  up_ = up;
  word_ = word;
  line1_ = line1;
  line2_ = line2;
  // The rings reach over the texts beside and below the box, which change with the same renders.
  underlay_.drop(*this);
  update();
}

void SphereSurface::set_clock(double seconds) {
  clock_ = seconds;
  if (!up_) return;
  const bool held = underlay_.held();
  underlay_.follow(*this);
  // Only what moves is painted again: the box (the glow, the rings inside it) and the squares
  // of the two rings, where they are now and where they were. The squares reach over the texts
  // beside and below the box only as a ring ends its growth, so those are seldom painted with it.
  const QRect box(REACH, REACH, int(rules::SPHERE_BOX), int(rules::SPHERE_BOX));
  QRegion moving(box);
  const double p = cycle(seconds, rules::RING_CYCLE_S);
  for (const double delay : {0.0, 0.5}) {
    const double half = rules::ripple_frame(p, delay).size / 2 + 1;
    const double c = width() / 2.0;
    moving += QRectF(c - half, c - half, 2 * half, 2 * half).toAlignedRect();
  }
  if (held && underlay_.held() && !moved_.isEmpty())
    update(moving + moved_);
  else
    update();
  moved_ = moving;
}

void SphereSurface::paintEvent(QPaintEvent*) {
  if (underlay_.capturing()) return;
  QPainter p(this);
  underlay_.draw(p);
  p.setRenderHint(QPainter::Antialiasing);
  if (up_) paint_motion(p);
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

Sphere::Sphere() : surface_(new SphereSurface) {
  setFixedSize(int(rules::SPHERE_BOX), int(rules::SPHERE_BOX));
  setAttribute(Qt::WA_TranslucentBackground);
  // Round like the sphere; it only ever shows while the sphere leads somewhere and has focus.
  ui::focus_ring(this, rules::SPHERE_BOX / 2);
}

// The surface may already be gone with the parent's other children.
Sphere::~Sphere() { delete surface_.data(); }

void Sphere::set_content(bool up, const QString& word, const QString& line1, const QString& line2,
                         bool clickable) {
  if (surface_) surface_->set_content(up, word, line1, line2);
  if (clickable == clickable_) return;
  clickable_ = clickable;
  setObjectName(clickable ? "source-sphere" : "");
  setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(clickable ? Qt::TabFocus : Qt::NoFocus);
}

void Sphere::set_clock(double seconds) {
  if (surface_) surface_->set_clock(seconds);
}

void Sphere::place_surface() {
  if (!surface_) return;
  QWidget* parent = parentWidget();
  if (surface_->parentWidget() != parent) surface_->setParent(parent);
  if (!parent) return;
  const int reach = SphereSurface::REACH;
  surface_->move(pos() - QPoint(reach, reach));
  surface_->stackUnder(this);
}

bool Sphere::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
      place_surface();
      break;
    // Shown or hidden by a call of its own (not with its parent, which takes the surface along).
    case QEvent::ShowToParent:
      if (surface_ && surface_->parentWidget()) surface_->show();
      break;
    case QEvent::HideToParent:
      if (surface_) surface_->hide();
      break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      // The focus ring lies over the surface: what the surface holds of its background is stale.
      if (surface_) surface_->forget_underlay();
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

void Sphere::mouseReleaseEvent(QMouseEvent* e) {
  if (clickable_ && e->button() == Qt::LeftButton && rect().contains(e->pos()) && on_click)
    on_click();
}

// Reached with Tab while it opens the loaded model: Enter or Space opens it as a click does.
void Sphere::keyPressEvent(QKeyEvent* e) {
  const int k = e->key();
  if (clickable_ && on_click && (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space)) {
    on_click();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void SphereSurface::paint_motion(QPainter& p) {
  const qreal dpr = devicePixelRatioF();
  const QSize device = size() * dpr;
  const QColor tint = theme::ACCENT_TINT.pick();
  if (glow_.size() != device || glow_.devicePixelRatio() != dpr || glow_colour_ != tint.rgba()) {
    glow_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
    glow_.setDevicePixelRatio(dpr);
    glow_.fill(Qt::transparent);
    QPainter g(&glow_);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(tint);
    g.drawEllipse(QRect(REACH, REACH, int(rules::SPHERE_BOX), int(rules::SPHERE_BOX)));
    glow_colour_ = tint.rgba();
  }
  if (rings_.size() != device) {
    rings_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
    rings_.setDevicePixelRatio(dpr);
  }
  const double ring_cycle = cycle(clock_, rules::RING_CYCLE_S);
  write_rings(rings_, {rules::ripple_frame(ring_cycle, 0.0), rules::ripple_frame(ring_cycle, 0.5)},
              style::ACCENT_BORDER.pick(), dpr);
  p.drawImage(0, 0, rings_);
  p.setOpacity(rules::glow_opacity(cycle(clock_, rules::GLOW_CYCLE_S)));
  p.drawImage(0, 0, glow_);
  p.setOpacity(1);
}

void SphereSurface::paint_core(QPainter& p) {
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
  const QFont word_font = style::font(style::SPHERE_WORD);
  const QFont line_font = style::font(style::SPHERE_LINE);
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
  const bool placed = underlay_.follow(*this);
  // A frame that would paint the same shade is left out.
  const int shade = int(opacity_ * 255 + 0.5);
  if (placed && shade == painted_shade_) return;
  update();
}

void FlowDot::paintEvent(QPaintEvent*) {
  if (underlay_.capturing()) return;
  QPainter p(this);
  underlay_.draw(p);
  p.setRenderHint(QPainter::Antialiasing);
  painted_shade_ = int(opacity_ * 255 + 0.5);
  p.setOpacity(opacity_);
  p.setPen(Qt::NoPen);
  p.setBrush(style::ACCENT_BORDER.pick());
  p.drawEllipse(rect());
}

}  // namespace vestral_desktop::views::engine
