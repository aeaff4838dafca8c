// The engine card's moving picture: the sphere (rings, glow and core with the state word and the
// loaded model) and the row of flow dots. Both are painted from one animation clock that the
// engine page runs only while the engine is up and the page is shown.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <array>
#include <functional>

#include "app/engine/rules.h"

namespace vestral_desktop::views::engine {

// What the window shows beneath an animated widget, captured once while the widget's place in
// the window, the window's size and the theme stay the same. Over this picture the widget paints
// opaquely, so an animation frame repaints the widget alone, not every translucent layer (the
// window's backdrop, the card and its shadow) beneath it.
class Underlay {
 public:
  // Brings the picture up to date (outside painting) and makes `w` opaque; false when `w` is not
  // on screen, and then `w` stays translucent.
  bool follow(QWidget& w);
  // Forgets the picture; `w` paints translucently again.
  void drop(QWidget& w);
  bool held() const { return !picture_.isNull(); }
  // While capturing, the widget paints nothing of its own.
  bool capturing() const { return capturing_; }
  void draw(QPainter& p) const;

 private:
  struct Key {
    QPoint at;
    QSize window, size;
    bool light = false;
    qreal dpr = 0;
    bool operator==(const Key&) const = default;
  };
  Key key_;
  QPixmap picture_;
  bool capturing_ = false;
};

// What the sphere shows: rings, glow, and the core with the state word and the loaded model.
// It covers the sphere's box and the margin the rings grow into, sits under the box in the same
// parent and takes no input, so the layout around the box never moves and the rings show whole.
class SphereSurface : public QWidget {
 public:
  // Room around the box on each side: the largest ring with its antialiased edge.
  static constexpr int REACH = int((app::engine::RING_MAX - app::engine::SPHERE_BOX) / 2) + 1;
  SphereSurface();
  void set_content(bool up, const QString& word, const QString& line1, const QString& line2);
  void set_clock(double seconds);
  // What lies beneath changed (a focus ring came or went over it, a text beside it changed).
  void forget_underlay() { underlay_.drop(*this); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool up_ = false;
  QString word_, line1_, line2_;
  double clock_ = 0;
  // The still part (shadow, core and words), drawn once per look and redrawn under the animated
  // rings from this picture: its gradients and blur cost most of a frame.
  void paint_core(QPainter& p);
  QPixmap core_;
  QString core_key_;
  // The moving part: the glow disk at full strength (drawn each frame at the glow's opacity) and
  // the two rings of the current frame, which are written pixel by pixel into `rings_`.
  void paint_motion(QPainter& p);
  QImage glow_;
  QRgb glow_colour_ = 0;
  QImage rings_;
  QRegion moved_;  // what the last frame painted of the moving part
  Underlay underlay_;
};

// The sphere's box in the engine card's layout: 176 px, the id "source-sphere", the click and
// the focus ring while a loaded model can be opened. Its surface paints what it shows.
class Sphere : public QWidget {
 public:
  Sphere();
  ~Sphere() override;
  // `clickable`: a loaded model can be opened (the box takes the id "source-sphere").
  void set_content(bool up, const QString& word, const QString& line1, const QString& line2,
                   bool clickable);
  // Seconds on the animation clock.
  void set_clock(double seconds);
  std::function<void()> on_click;

 protected:
  bool event(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // Keeps the surface beside the box: same parent, centred on it, just under it.
  void place_surface();
  bool clickable_ = false;
  QPointer<SphereSurface> surface_;
};

// Writes the two rings of one frame into `image` (premultiplied ARGB, at `dpr`, centred on the
// image), antialiased, over a cleared image. Drawing them as stroked ellipses instead hands each
// frame's many partly covered spans to the toolkit's fill threads, whose wake-ups cost more than
// the drawing; this loop visits only the pixels the rings cross.
void write_rings(QImage& image, const std::array<app::engine::RingFrame, 2>& rings,
                 const QColor& colour, double dpr);

// One of the seven flow dots "fd0" … "fd6".
class FlowDot : public QWidget {
 public:
  FlowDot(int index);
  void set_clock(double seconds);
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double delay_;
  double opacity_ = 0.12;
  int painted_shade_ = -1;
  Underlay underlay_;
};

}  // namespace vestral_desktop::views::engine
