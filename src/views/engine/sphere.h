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
#include <utility>
#include <vector>

#include "app/engine/rules.h"
#include "ui/paint.h"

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
  // Counts the pictures taken and dropped, so a copy made of the picture knows when it is stale.
  unsigned generation() const { return generation_; }
  QImage image() const;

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
  unsigned generation_ = 0;
};

// One ring's border in device pixels: its antialiased edge and strength.
struct RingBand {
  double inner, outer, alpha;
  double near2, far2;  // squared distances beyond which the ring covers nothing
};

// What the sphere shows: rings, glow, and the core with the state word and the loaded model.
// It covers the sphere's box and the margin the rings grow into, lies over the box and its
// neighbours in the same parent and takes no input, so the layout around the box never moves,
// the rings show whole and the box still takes the clicks and the focus.
class SphereSurface : public QWidget {
 public:
  // Room around the box on each side: the largest ring with its antialiased edge.
  static constexpr int REACH = int((app::engine::RING_MAX - app::engine::SPHERE_BOX) / 2) + 1;
  SphereSurface();
  void set_content(bool up, const QString& word, const QString& line1, const QString& line2);
  void set_clock(double seconds);
  // What lies beneath changed: the picture of it is taken again.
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
  void follow_core();
  QPixmap core_;
  struct CoreKey {
    bool up = false, light = false;
    QString word, line1, line2;
    QSize size;
    qreal dpr = 0;
    bool operator==(const CoreKey&) const = default;
  };
  CoreKey core_key_;
  unsigned core_generation_ = 0;  // counts the pictures of the core drawn
  // The moving part: the glow disk at full strength (drawn at the glow's opacity) and the two
  // rings of the current frame.
  void follow_glow();
  QImage glow_;
  QRgb glow_colour_ = 0;
  // Without a picture of what lies beneath, the layers are painted one over another: the rings
  // written pixel by pixel into `rings_`, the glow and the core.
  void paint_motion(QPainter& p);
  QImage rings_;
  // Over the picture of what lies beneath, the frame is composed in `frame_` instead, with the
  // painter's own blending arithmetic, and only where it moves: the rings' band and the glow
  // around the core, not the core, which is opaque, nor the still corners.
  void compose_frame();
  QImage frame_;
  QImage under_, core_image_;
  std::vector<std::pair<int, int>> opaque_core_;  // each row's run of opaque core pixels
  std::vector<std::pair<int, int>> lit_;    // each row's run from the first to the last pixel of
                                            // glow or core
  std::vector<std::pair<int, int>> solid_;  // each row's run of the glow's inside colour
  QRgb glow_inside_ = 0;
  // The frame without its rings, the glow's inside colour at the strength composed there, and
  // the bands of the rings the last frame drew over it.
  QImage clean_;
  QRgb clean_inside_ = 0;
  std::array<RingBand, 2> last_bands_{};
  int last_band_count_ = 0;
  unsigned under_generation_ = 0;
  // The look `frame_` was composed for, besides the clock.
  struct FrameKey {
    unsigned core = 0;
    QRgb glow = 0, ring = 0;
    bool operator==(const FrameKey&) const = default;
  };
  FrameKey frame_key_;
  double frame_reach_ = -1;  // the device radius the last composed rings reached
  QRegion moved_;            // what the last frame painted of the moving part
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
  static constexpr int RING_OUTSET = 2;
  QPointer<ui::FocusRing> ring_;
};

// Writes the two rings of one frame into `image` (premultiplied ARGB, at `dpr`, centred on the
// image), antialiased, over a cleared image. Drawing them as stroked ellipses instead hands each
// frame's many partly covered spans to the toolkit's fill threads, whose wake-ups cost more than
// the drawing; this loop visits only the pixels the rings cross.
void write_rings(QImage& image, const std::array<app::engine::RingFrame, 2>& rings,
                 const QColor& colour, double dpr);

// One of the seven flow dots "fd0" … "fd6": its place in the row and its opacity. The row
// paints it, so it is never painted on its own.
class FlowDot : public QWidget {
 public:
  FlowDot(int index);
  void set_clock(double seconds);
  double opacity() const { return opacity_; }
  // The opacity as the painter applies it.
  int shade() const { return int(opacity_ * 255 + 0.5); }

 private:
  double delay_;
  double opacity_ = 0.12;
};

// The row of the seven flow dots, 8 px apart. One frame paints the dots whose shade changed, in
// one paint of the row, over the picture of what lies beneath it.
class FlowDots : public QWidget {
 public:
  FlowDots();
  void set_clock(double seconds);
  const std::array<FlowDot*, app::engine::FLOW_DOTS>& dots() const { return dot_; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  std::array<FlowDot*, app::engine::FLOW_DOTS> dot_{};
  std::array<int, app::engine::FLOW_DOTS> painted_shade_{};
  Underlay underlay_;
  void follow_dot();
  QImage dot_image_;
  QRgb dot_colour_ = 0;
};

}  // namespace vestral_desktop::views::engine
