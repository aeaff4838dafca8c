// The engine card's moving picture: the sphere (rings, glow and core with the state word and the
// loaded model) and the row of flow dots. Both are painted from one animation clock that the
// engine page runs only while the engine is up and the page is shown.
#pragma once

#include <QImage>
#include <QPixmap>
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

class Sphere : public QWidget {
 public:
  Sphere();
  // `clickable`: a loaded model can be opened (the box takes the id "source-sphere").
  void set_content(bool up, const QString& word, const QString& line1, const QString& line2,
                   bool clickable);
  // Seconds on the animation clock.
  void set_clock(double seconds);
  std::function<void()> on_click;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool up_ = false;
  bool clickable_ = false;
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
  Underlay underlay_;
};

// Writes the two rings of one frame into `image` (premultiplied ARGB, the sphere's box at `dpr`),
// antialiased, over a cleared image. Drawing them as stroked ellipses instead hands each frame's
// many partly covered spans to the toolkit's fill threads, whose wake-ups cost more than the
// drawing; this loop visits only the pixels the rings cross.
void write_rings(QImage& image, const std::array<app::engine_rules::RingFrame, 2>& rings,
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
