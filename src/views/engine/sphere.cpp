#include "views/engine/sphere.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "app/engine/rules.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"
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
  // Captured with the widget translucent and blank, so the window paints what lies beneath it;
  // its siblings stacked above it are left out, as they paint over it again in every frame.
  capturing_ = true;
  w.setAttribute(Qt::WA_OpaquePaintEvent, false);
  std::vector<QWidget*> above;
  if (QWidget* parent = w.parentWidget()) {
    const QObjectList& siblings = parent->children();
    for (qsizetype i = siblings.indexOf(&w) + 1; i > 0 && i < siblings.size(); ++i) {
      auto* sibling = qobject_cast<QWidget*>(siblings[i]);
      if (sibling && sibling->isVisible() && sibling->updatesEnabled() &&
          sibling->geometry().intersects(w.geometry()))
        above.push_back(sibling);
    }
  }
  for (QWidget* sibling : above) sibling->setUpdatesEnabled(false);
  QPixmap picture(w.size() * dpr);
  picture.setDevicePixelRatio(dpr);
  picture.fill(Qt::transparent);
  window->render(&picture, QPoint(), QRegion(QRect(key.at, w.size())),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
  for (QWidget* sibling : above) sibling->setUpdatesEnabled(true);
  capturing_ = false;
  w.setAttribute(Qt::WA_OpaquePaintEvent, true);
  picture_ = std::move(picture);
  key_ = key;
  ++generation_;
  return true;
}

void Underlay::drop(QWidget& w) {
  if (!held()) return;
  picture_ = QPixmap();
  ++generation_;
  w.setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void Underlay::draw(QPainter& p) const {
  if (held()) p.drawPixmap(0, 0, picture_);
}

QImage Underlay::image() const {
  return picture_.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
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
  const unsigned taken = underlay_.generation();
  underlay_.follow(*this);
  // A picture taken again (another theme, another place) changes the whole surface.
  const bool same_beneath = held && underlay_.held() && taken == underlay_.generation();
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
  if (same_beneath && !moved_.isEmpty())
    update(moving + moved_);
  else
    update();
  moved_ = moving;
}

void SphereSurface::paintEvent(QPaintEvent*) {
  if (underlay_.capturing()) return;
  follow_core();
  QPainter p(this);
  if (up_ && underlay_.held()) {
    compose_frame();
    if (!frame_.isNull()) {
      p.drawImage(0, 0, frame_);
      return;
    }
  }
  underlay_.draw(p);
  p.setRenderHint(QPainter::Antialiasing);
  if (up_) paint_motion(p);
  p.drawPixmap(0, 0, core_);
}

void SphereSurface::follow_core() {
  const qreal dpr = devicePixelRatioF();
  const CoreKey key{up_, theme::light(), word_, line1_, line2_, size(), dpr};
  if (key == core_key_) return;
  core_ = QPixmap(size() * dpr);
  core_.setDevicePixelRatio(dpr);
  core_.fill(Qt::transparent);
  QPainter still(&core_);
  still.setRenderHint(QPainter::Antialiasing);
  paint_core(still);
  core_key_ = key;
  ++core_generation_;
}

Sphere::Sphere() : surface_(new SphereSurface) {
  setFixedSize(int(rules::SPHERE_BOX), int(rules::SPHERE_BOX));
  setAttribute(Qt::WA_TranslucentBackground);
  // Round like the sphere, 2 px wide just outside the box; it only ever shows while the sphere
  // leads somewhere and has focus. Beside the box, so it lies over the surface.
  ring_ = new ui::FocusRing(this, theme::PRIMARY, rules::SPHERE_BOX / 2 + RING_OUTSET, RING_OUTSET);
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
  // Above the box and its neighbours, which it shows from its picture of them: with nothing
  // translucent over it, a frame repaints the surface alone rather than every layer of the window
  // beneath and beside it. Only the focus ring, while shown, lies over it.
  surface_->raise();
  if (ring_ && !ring_->isHidden()) ring_->raise();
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

void SphereSurface::follow_glow() {
  const qreal dpr = devicePixelRatioF();
  const QSize device = size() * dpr;
  const QColor tint = theme::ACCENT_TINT.pick();
  if (glow_.size() == device && glow_.devicePixelRatio() == dpr && glow_colour_ == tint.rgba())
    return;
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

void SphereSurface::paint_motion(QPainter& p) {
  follow_glow();
  const qreal dpr = devicePixelRatioF();
  const QSize device = size() * dpr;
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

namespace {

// The painter's blending of premultiplied pixels, to the bit: x's channels times a / 255.
uint byte_mul(uint x, uint a) {
  uint t = (x & 0xff00ff) * a;
  t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
  t &= 0xff00ff;
  x = ((x >> 8) & 0xff00ff) * a;
  x = x + ((x >> 8) & 0xff00ff) + 0x800080;
  x &= 0xff00ff00;
  return x | t;
}

// Four pixels at a time, for the runs without rings: the same arithmetic with each channel in a
// 16-bit lane of its own, where a channel's product with an alpha always fits.
using Quad = uint32_t __attribute__((vector_size(16)));
using Lanes = uint16_t __attribute__((vector_size(16)));

Quad byte_mul(Quad x, Quad a) {
  const Lanes alpha = Lanes(a | (a << 16));
  Lanes rb = Lanes(x & 0xff00ff) * alpha;
  rb = (rb + (rb >> 8) + 0x80) >> 8;
  Lanes ag = Lanes((x >> 8) & 0xff00ff) * alpha;
  ag = (ag + (ag >> 8) + 0x80) >> 8;
  return Quad(rb) | (Quad(ag) << 8);
}

// A run of `n` pixels four at a time with `four(at)`; its last few as the last four of the run,
// some of them a second time (the inputs are not the output, so they come out the same); a run
// shorter than four pixel by pixel with `one(x)`.
template <class Four, class One>
void over_run(int n, const Four& four, const One& one) {
  int x = 0;
  for (; x + 4 <= n; x += 4) four(x);
  if (x == n) return;
  if (n >= 4) {
    four(n - 4);
    return;
  }
  for (; x < n; ++x) one(x);
}

// Beneath, the glow at its opacity (in 255ths) and the core, one over another, for a run of
// pixels without rings. Over a pixel that is opaque or clear the painter's blending leaves the
// same bits as this does without a branch.
void compose_run(const QRgb* under, const QRgb* glow, const QRgb* core, QRgb* out, int n,
                 uint glow_alpha) {
  const Quad strength = Quad{} + glow_alpha;
  const auto four = [&](int at) {
    Quad u, g, c;
    std::memcpy(&u, under + at, sizeof u);
    std::memcpy(&g, glow + at, sizeof g);
    std::memcpy(&c, core + at, sizeof c);
    g = byte_mul(g, strength);
    const Quad glowing = g + byte_mul(u, 255 - (g >> 24));
    const Quad px = c + byte_mul(glowing, 255 - (c >> 24));
    std::memcpy(out + at, &px, sizeof px);
  };
  over_run(n, four, [&](int x) {
    const uint g = byte_mul(glow[x], glow_alpha);
    const uint glowing = g + byte_mul(under[x], 255 - (g >> 24));
    out[x] = core[x] + byte_mul(glowing, 255 - (core[x] >> 24));
  });
}

// The same over a run where the glow is one colour, already at its opacity (`glow`): the disk's
// inside, most of what moves in a frame.
void compose_solid_run(const QRgb* under, const QRgb* core, QRgb* out, int n, uint glow) {
  const Quad g = Quad{} + glow;
  const Quad keep = Quad{} + (255 - (glow >> 24));
  const auto four = [&](int at) {
    Quad u, c;
    std::memcpy(&u, under + at, sizeof u);
    std::memcpy(&c, core + at, sizeof c);
    const Quad glowing = g + byte_mul(u, keep);
    const Quad px = c + byte_mul(glowing, 255 - (c >> 24));
    std::memcpy(out + at, &px, sizeof px);
  };
  over_run(n, four, [&](int x) {
    const uint glowing = glow + byte_mul(under[x], 255 - (glow >> 24));
    out[x] = core[x] + byte_mul(glowing, 255 - (core[x] >> 24));
  });
}

}  // namespace

void SphereSurface::compose_frame() {
  follow_glow();
  const qreal dpr = devicePixelRatioF();
  const QSize device = size() * dpr;
  const QColor ring_colour = style::ACCENT_BORDER.pick();
  const FrameKey key{core_generation_, glow_colour_, ring_colour.rgba()};
  bool whole = false;
  if (under_generation_ != underlay_.generation() || under_.isNull()) {
    under_ = underlay_.image();
    under_generation_ = underlay_.generation();
    whole = true;
  }
  if (key != frame_key_ || frame_.size() != device) {
    core_image_ = core_.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Each row's run of opaque core pixels through the centre, which shows the core alone.
    opaque_core_.assign(size_t(core_image_.height()), {0, 0});
    for (int y = 0; y < core_image_.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(core_image_.constScanLine(y));
      int left = core_image_.width() / 2, right = left;
      while (left > 0 && qAlpha(row[left - 1]) == 255) --left;
      while (right < core_image_.width() && qAlpha(row[right]) == 255) ++right;
      opaque_core_[size_t(y)] = {left, right};
    }
    lit_.assign(size_t(core_image_.height()), {0, 0});
    if (glow_.size() == core_image_.size())
      for (int y = 0; y < core_image_.height(); ++y) {
        const auto* core = reinterpret_cast<const QRgb*>(core_image_.constScanLine(y));
        const auto* glow = reinterpret_cast<const QRgb*>(glow_.constScanLine(y));
        int first = core_image_.width(), last = 0;
        for (int x = 0; x < core_image_.width(); ++x)
          if (core[x] || glow[x]) {
            first = std::min(first, x);
            last = x + 1;
          }
        if (first < last) lit_[size_t(y)] = {first, last};
      }
    // Each row's run of the glow's inside colour, one run as the disk is round.
    solid_.assign(size_t(core_image_.height()), {0, 0});
    glow_inside_ =
        glow_.size() == core_image_.size() ? glow_.pixel(glow_.width() / 2, glow_.height() / 2) : 0;
    if (glow_inside_)
      for (int y = 0; y < glow_.height(); ++y) {
        const auto* glow = reinterpret_cast<const QRgb*>(glow_.constScanLine(y));
        int first = glow_.width(), last = 0;
        for (int x = 0; x < glow_.width(); ++x)
          if (glow[x] == glow_inside_) {
            first = std::min(first, x);
            last = x + 1;
          }
        // The inside kernel assumes the run holds that one colour throughout.
        if (first < last &&
            std::all_of(glow + first, glow + last, [&](QRgb px) { return px == glow_inside_; }))
          solid_[size_t(y)] = {first, last};
      }
    frame_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(dpr);
    frame_key_ = key;
    whole = true;
  }
  if (whole) {
    // Over an opaque picture every composed pixel is opaque: the frame is then copied to the
    // screen rather than blended.
    bool opaque = under_.format() == QImage::Format_ARGB32_Premultiplied;
    for (int y = 0; opaque && y < under_.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(under_.constScanLine(y));
      for (int x = 0; opaque && x < under_.width(); ++x) opaque = qAlpha(row[x]) == 255;
    }
    const QImage::Format format =
        opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (frame_.format() != format) frame_.reinterpretAsFormat(format);
  }
  if (under_.size() != device || core_image_.size() != device || glow_.size() != device) {
    frame_ = QImage();
    frame_key_ = {};
    return;
  }

  const double ring_cycle = cycle(clock_, rules::RING_CYCLE_S);
  const std::array<rules::RingFrame, 2> rings{rules::ripple_frame(ring_cycle, 0.0),
                                              rules::ripple_frame(ring_cycle, 0.5)};
  std::array<RingBand, 2> bands{};
  int band_count = 0;
  double reach = 0;
  for (const rules::RingFrame& ring : rings) {
    const double outer = ring.size / 2 * dpr, inner = outer - 2 * dpr;
    const double alpha = ring_colour.alphaF() * ring.opacity;
    if (alpha <= 0) continue;
    // Just wider than the antialiased edge: the cover decides each pixel.
    const double near = std::max(inner - 0.75, 0.0), far = outer + 0.75;
    bands[size_t(band_count++)] = {inner, outer, alpha, near * near, far * far};
    reach = std::max(reach, far);
  }
  const int red = ring_colour.red(), green = ring_colour.green(), blue = ring_colour.blue();
  // The rings' pixel at squared distance `d2` from the centre, as `write_rings` writes it.
  const auto ring_at = [&](double d2) {
    QRgb ring = 0;
    for (int b = 0; b < band_count; ++b) {
      const RingBand& band = bands[size_t(b)];
      if (d2 <= band.near2 || d2 >= band.far2) continue;
      const double d = std::sqrt(d2);
      const double cover = std::clamp(std::min(d - band.inner, band.outer - d) + 0.5, 0.0, 1.0);
      if (cover <= 0) continue;
      const double a = band.alpha * cover;
      const double keep = 1 - a;
      ring =
          qRgba(int(red * a + qRed(ring) * keep + 0.5), int(green * a + qGreen(ring) * keep + 0.5),
                int(blue * a + qBlue(ring) * keep + 0.5), int(255 * a + qAlpha(ring) * keep + 0.5));
    }
    return ring;
  };
  // The painter's opacity in 256ths, which its blending turns into 255ths.
  const uint glow_alpha =
      uint(int(rules::glow_opacity(cycle(clock_, rules::GLOW_CYCLE_S)) * 256) * 255) >> 8;
  // Beneath, the rings, the glow at its opacity and the core, one over another. Over a pixel
  // that is opaque or clear the painter's blending leaves the same bits as this without a branch.
  // The glow's inside colour at this frame's strength, worked out once for the many pixels of it.
  const uint glow_inside = byte_mul(glow_inside_, glow_alpha);
  const auto layers = [&](QRgb under, QRgb ring, QRgb glow, QRgb core) {
    const QRgb lit = ring + byte_mul(under, 255 - qAlpha(ring));
    const QRgb g = glow == glow_inside_ ? glow_inside : byte_mul(glow, glow_alpha);
    const QRgb glowing = g + byte_mul(lit, 255 - qAlpha(g));
    return core + byte_mul(glowing, 255 - qAlpha(core));
  };

  const int w = device.width(), h = device.height();
  const double centre = w / 2.0;
  const int cx = w / 2;
  // The four pictures share their size and format, so one stride walks them all.
  if (under_.bytesPerLine() != frame_.bytesPerLine() ||
      glow_.bytesPerLine() != frame_.bytesPerLine() ||
      core_image_.bytesPerLine() != frame_.bytesPerLine()) {
    frame_ = QImage();
    frame_key_ = {};
    return;
  }
  const auto* under_at = reinterpret_cast<const QRgb*>(under_.constBits());
  const auto* glow_at = reinterpret_cast<const QRgb*>(glow_.constBits());
  const auto* core_at = reinterpret_cast<const QRgb*>(core_image_.constBits());
  auto* out_at = reinterpret_cast<QRgb*>(frame_.bits());
  const qsizetype stride = frame_.bytesPerLine() / qsizetype(sizeof(QRgb));
  const auto put = [&](int x, int y, QRgb ring) {
    const qsizetype at = y * stride + x;
    const QRgb core = core_at[at], glow = glow_at[at];
    // Under the opaque core a ring does not show; beyond the glow it lies over what is beneath
    // alone. Both give the bits the four layers give.
    if (qAlpha(core) == 255)
      out_at[at] = core;
    else if (!core && !glow)
      out_at[at] = ring + byte_mul(under_at[at], 255 - qAlpha(ring));
    else
      out_at[at] = layers(under_at[at], ring, glow, core);
  };

  // An even square mirrors onto itself about its centre to the bit, so the rings are worked out
  // for one eighth of it; otherwise every moving pixel works out its own.
  const bool mirrored = w == h && w % 2 == 0;
  // The glow ends at the box with its antialiased edge; the rows take in the rings where the last
  // frame drew them and, unless mirrored, where this one does. Beyond that, and in the opaque
  // core, the frame holds what it held.
  const double glow_reach = rules::SPHERE_BOX / 2 * dpr + 2;
  const double moving = std::max({glow_reach, frame_reach_, reach});
  frame_reach_ = reach;
  if (!mirrored) {
    for (int y = 0; y < h; ++y) {
      const double dy = y + 0.5 - centre;
      int from = 0, to = w;
      if (!whole) {
        if (std::fabs(dy) > moving + 1) continue;
        const double half = std::sqrt(std::max(moving * moving - dy * dy, 0.0)) + 1;
        from = std::max(0, int(std::floor(centre - half)));
        to = std::min(w, int(std::ceil(centre + half)));
      }
      for (int x = from; x < to; ++x) {
        const double dx = x + 0.5 - centre;
        put(x, y, ring_at(dx * dx + dy * dy));
      }
    }
    return;
  }
  // The frame without its rings is kept in `clean_`. A frame composes there only what changed:
  // the glow's edge, and the glow's inside when its strength changed the inside's bits (in most
  // frames of the light look it does not). It copies that, and where the last frame's rings lay,
  // into the frame; this frame's rings are drawn over it below.
  if (clean_.size() != device || clean_.bytesPerLine() != frame_.bytesPerLine()) {
    clean_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
    whole = true;
  }
  auto* clean_at = reinterpret_cast<QRgb*>(clean_.bits());
  const bool inside_moved = whole || glow_inside != clean_inside_;
  clean_inside_ = glow_inside;
  for (int y = 0; y < h; ++y) {
    const qsizetype row = y * stride;
    const auto copy = [&](int x0, int x1) {
      x0 = std::max(x0, 0);
      x1 = std::min(x1, w);
      if (x1 > x0)
        std::memcpy(out_at + row + x0, clean_at + row + x0, size_t(x1 - x0) * sizeof(QRgb));
    };
    const auto [solid_from, solid_to] = solid_[size_t(y)];
    // Composes [x0, x1) into the clean frame and the frame: all of it when `inside`, else the
    // parts beside the glow's inside colour.
    const auto compose = [&](int x0, int x1, bool inside) {
      if (x1 <= x0) return;
      const int a = std::clamp(solid_from, x0, x1), b = std::clamp(solid_to, a, x1);
      if (a > x0) {
        compose_run(under_at + row + x0, glow_at + row + x0, core_at + row + x0,
                    clean_at + row + x0, a - x0, glow_alpha);
        copy(x0, a);
      }
      if (b > a && inside) {
        compose_solid_run(under_at + row + a, core_at + row + a, clean_at + row + a, b - a,
                          glow_inside);
        copy(a, b);
      }
      if (x1 > b) {
        compose_run(under_at + row + b, glow_at + row + b, core_at + row + b, clean_at + row + b,
                    x1 - b, glow_alpha);
        copy(b, x1);
      }
    };
    const auto [lit_from, lit_to] = lit_[size_t(y)];
    if (whole) {
      std::memcpy(clean_at + row, under_at + row, size_t(w) * sizeof(QRgb));
      compose(lit_from, lit_to, true);
      copy(0, w);
      continue;
    }
    const auto [core_from, core_to] = opaque_core_[size_t(y)];
    if (lit_from < lit_to) {
      compose(lit_from, std::min(lit_to, core_from), inside_moved);
      compose(std::max(lit_from, core_to), lit_to, inside_moved);
    }
    // The pixels of the last frame's rings: those whose centre lay between a band's edges, and
    // one more on each side.
    const double dy = y + 0.5 - centre;
    const double dy2 = dy * dy;
    for (int b = 0; b < last_band_count_; ++b) {
      const RingBand& band = last_bands_[size_t(b)];
      if (dy2 >= band.far2) continue;
      const double out_half = std::sqrt(band.far2 - dy2);
      const double in_half = dy2 < band.near2 ? std::sqrt(band.near2 - dy2) : 0.0;
      copy(int(std::floor(centre - out_half)) - 1, int(std::ceil(centre - in_half)) + 1);
      copy(int(std::floor(centre + in_half)) - 1, int(std::ceil(centre + out_half)) + 1);
    }
  }
  last_bands_ = bands;
  last_band_count_ = band_count;
  if (!mirrored) return;

  // `visit(i, j, d2)` for the pixels of one eighth (i >= j, counted from the centre) that the
  // bands cross, each once.
  const auto across = [&](const std::array<RingBand, 2>& of, int count, const auto& visit) {
    for (int j = 0; j < cx; ++j) {
      const double dy = j + 0.5;
      const double dy2 = dy * dy;
      std::array<std::pair<int, int>, 2> spans{};
      int span_count = 0;
      for (int b = 0; b < count; ++b) {
        const RingBand& band = of[size_t(b)];
        if (band.far2 <= dy2) continue;
        // Columns whose centre (i + 0.5) lies between the band's edges, and one more each side.
        const int lo =
            std::max(j, int(std::floor(std::sqrt(std::max(band.near2 - dy2, 0.0)) - 0.5)) - 1);
        const int hi = std::min(cx, int(std::ceil(std::sqrt(band.far2 - dy2) - 0.5)) + 1);
        if (lo < hi) spans[size_t(span_count++)] = {lo, hi};
      }
      if (span_count == 2 && spans[0].first > spans[1].first) std::swap(spans[0], spans[1]);
      if (span_count == 2 && spans[1].first <= spans[0].second) {
        spans[0].second = std::max(spans[0].second, spans[1].second);
        span_count = 1;
      }
      for (int k = 0; k < span_count; ++k)
        for (int i = spans[size_t(k)].first; i < spans[size_t(k)].second; ++i) {
          const double dx = i + 0.5;
          visit(i, j, dx * dx + dy2);
        }
    }
  };
  // The eight places of a pixel of the eighth.
  const auto mirror = [&](int i, int j, QRgb ring) {
    const int right = cx + i, left = cx - 1 - i, below = cx + j, above = cx - 1 - j;
    put(right, below, ring);
    put(left, below, ring);
    put(right, above, ring);
    put(left, above, ring);
    if (i == j) return;
    put(below, right, ring);
    put(below, left, ring);
    put(above, right, ring);
    put(above, left, ring);
  };
  // This frame's rings over what the rows above composed without them.
  across(bands, band_count, [&](int i, int j, double d2) {
    if (const QRgb ring = ring_at(d2)) mirror(i, j, ring);
  });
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
  setUpdatesEnabled(false);
}

void FlowDot::set_clock(double seconds) {
  opacity_ = rules::flow_dot_opacity(cycle(seconds, rules::DOT_CYCLE_S), delay_);
}

FlowDots::FlowDots() {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (int i = 0; i < rules::FLOW_DOTS; ++i) {
    dot_[size_t(i)] = new FlowDot(i);
    row->addWidget(dot_[size_t(i)]);
  }
  painted_shade_.fill(-1);
}

void FlowDots::set_clock(double seconds) {
  const unsigned taken = underlay_.generation();
  const bool placed = underlay_.follow(*this);
  // A picture taken again (another theme, another place) changes the whole row.
  const bool whole = !placed || taken != underlay_.generation();
  // A dot that would paint the same shade is left out of the frame.
  QRegion changed;
  for (size_t i = 0; i < dot_.size(); ++i) {
    dot_[i]->set_clock(seconds);
    if (dot_[i]->shade() != painted_shade_[i]) changed += dot_[i]->geometry();
  }
  if (whole)
    update();
  else if (!changed.isEmpty())
    update(changed);
}

// Another theme: the picture of what lies beneath is of the old one until the next frame takes
// it again, so it is dropped at once (a page drawn before the next tick shows the new look).
bool FlowDots::event(QEvent* e) {
  if (e->type() == theme::theme_changed_event()) {
    underlay_.drop(*this);
    update();
  }
  return QWidget::event(e);
}

void FlowDots::follow_dot() {
  const qreal dpr = devicePixelRatioF();
  const QColor colour = style::ACCENT_BORDER.pick();
  const QSize size = dot_[0]->size() * dpr;
  if (dot_image_.size() == size && dot_image_.devicePixelRatio() == dpr &&
      dot_colour_ == colour.rgba())
    return;
  dot_image_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  dot_image_.setDevicePixelRatio(dpr);
  dot_image_.fill(Qt::transparent);
  QPainter d(&dot_image_);
  d.setRenderHint(QPainter::Antialiasing);
  d.setPen(Qt::NoPen);
  d.setBrush(colour);
  d.drawEllipse(QRect(QPoint(0, 0), dot_[0]->size()));
  dot_colour_ = colour.rgba();
}

void FlowDots::paintEvent(QPaintEvent* e) {
  if (underlay_.capturing()) return;
  // One picture of a dot at full strength, drawn at each dot's opacity: rasterising seven small
  // antialiased circles a frame cost more than the rest of the row's painting.
  follow_dot();
  QPainter p(this);
  underlay_.draw(p);
  for (size_t i = 0; i < dot_.size(); ++i) {
    const QRect place = dot_[i]->geometry();
    if (!e->region().intersects(place)) continue;
    painted_shade_[i] = dot_[i]->shade();
    p.setOpacity(dot_[i]->opacity());
    p.drawImage(place.topLeft(), dot_image_);
  }
}

}  // namespace vestral_desktop::views::engine
