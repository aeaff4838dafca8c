// Painting helpers shared by the kit widgets: box shadows as graphics effects, theme-following
// text colours, plain-text tooltips and the keyboard focus ring overlay.
#pragma once

#include <QGraphicsEffect>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

class QAbstractButton;
class QPainter;

#include "ui/theme.h"

namespace vestral_desktop::ui {

// The blurred, tinted shadow of a rounded box, padded by the blur on every side. Along a straight
// edge the shadow does not change, so only a box just big enough for the corners is blurred
// (kept until the colour or scale changes) and its middle is stretched to the box's size: a tall
// card costs what a small one does.
class ShadowShape {
 public:
  ShadowShape(double blur, double spread, double radius)
      : blur_(blur), spread_(spread), radius_(radius) {}
  // Draws the shadow of a box of `size` device pixels whose top left corner is at `at` (device
  // pixels, the painter unscaled); the shadow starts `pad` pixels further out. `hollow` leaves
  // out the middle of a stretched shadow, for a box that paints itself opaque over it.
  void draw(QPainter& painter, QPointF at, QSize size, const QColor& color, qreal dpr,
            bool hollow = false);
  // The blurred shadow of a box of exactly `size` (device pixels), padded on every side.
  const QImage& image(QSize size, const QColor& color, qreal dpr);
  int pad(qreal dpr) const;
  double blur() const { return blur_; }
  double spread() const { return spread_; }
  double radius() const { return radius_; }

 private:
  QImage paint_shadow(QSize size, const QColor& color, qreal dpr) const;
  double blur_, spread_, radius_;
  QImage cache_;
  QSize cache_size_;
  QRgb cache_color_ = 0;
  qreal cache_dpr_ = 0;
};

// A CSS-like outer box shadow (offset, blur radius, spread radius, colour per theme) drawn under
// the widget and beyond its bounds, following the widget's rounded rectangle.
class BoxShadow : public QGraphicsEffect {
 public:
  BoxShadow(double dy, double blur, double spread, theme::Pair color, double radius,
            QObject* parent = nullptr);

 protected:
  QRectF boundingRectFor(const QRectF& rect) const override;
  void draw(QPainter* painter) override;

 private:
  double dy_;
  theme::Pair color_;
  ShadowShape shape_;
};

// The same shadow drawn by a sibling just beneath `target` that follows its place, size and
// visibility. Unlike an effect it leaves the target's own painting alone: an effect renders the
// whole widget again whenever anything inside it changes, an animation frame included.
class CastShadow : public QWidget {
 public:
  CastShadow(QWidget* target, double dy, double blur, double spread, theme::Pair color,
             double radius);
  // A fully transparent colour casts nothing (a shadow shown only under the pointer).
  void set_color(theme::Pair color);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void follow();
  QPointer<QWidget> target_;
  double dy_;
  theme::Pair color_;
  ShadowShape shape_;
};

// Gaussian-like blur of an image's alpha channel (three box passes), radius in device pixels.
void blur_alpha(QImage& image, int radius);

// Keeps the widget's text colour (window text and text roles) on `color` across theme switches.
void follow_text_color(QWidget* widget, theme::Pair color);

// Tooltip text shown as plain text even when it looks like markup (file names, engine replies).
QString plain_tip(const QString& text);

// A rounded box: `fill` inside a 1 px `border`, either of which may be fully transparent. The
// border is the ring between two filled outlines, which the raster engine draws far faster than a
// stroked path.
void paint_box(QPainter& p, const QRectF& rect, double radius, const QColor& fill,
               const QColor& border);
// The kit's keyboard-focus ring: 2 px of the primary colour just inside `rect`.
void paint_focus_ring(QPainter& p, const QRectF& rect, double radius);

// Whether a focus that came for `reason` came from the keyboard: a keyboard reason while the
// user's last press was a key's. A press of the pointer anywhere hides the focused control's ring
// until a key is pressed again.
bool keyboard_focus(Qt::FocusReason reason);
// Whether the user's last press was a key's. A control that paints its own ring (a painted list)
// draws it only then: a press of the pointer anywhere puts the ring away, as it does the kit's
// ring widgets, and repaints the focused control to let it.
bool keys_last();

// A 2 px ring drawn over the edge of `target` while it holds focus that came from the keyboard;
// showing it never moves the layout. With no `outset` it sits inside the target's bounds; with
// one it is stacked above the target and reaches `outset` px beyond its edge all round: a
// target without padding (a text link) has its content at its edge, where a ring inside would
// lie on it. A ring beside its target sits in the nearest parent with room for all of it, and
// so does one over a target drawn dimmed, so that it keeps its full colour.
class FocusRing : public QWidget {
 public:
  FocusRing(QWidget* target, theme::Pair color, double radius, int outset = 0);
  ~FocusRing() override;
  bool shown() const { return isVisible(); }
  QWidget* target() const { return target_; }
  theme::Pair color() const { return color_; }
  double radius() const { return radius_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* host() const;
  void place();
  void follow();
  void forget();
  QPointer<QWidget> target_;
  const QWidget* key_;  // the target's address, its key among the rings after it is gone
  std::vector<QPointer<QWidget>> watched_;
  theme::Pair color_;
  double radius_;
  int outset_;
};

// The kit's rings of `target`: those over it and those beside it.
std::vector<FocusRing*> rings_of(const QWidget* target);

// The colours of a trailing caret: its button's text colours at rest, under the pointer and
// while disabled.
struct CaretInks {
  theme::Pair rest;
  theme::Pair hover;
  theme::Pair disabled;
};

// A small chevron that marks a control opening a list, painted as two strokes in the text colour
// of `colour_from` (the parent when none): a font's "▾" falls back to a face whose small triangle
// reads as a dot at text sizes. Standalone it is a fixed 10 × 7 px layout item; made by
// `trail_caret` it covers its button and draws itself over the room left at the end of the text,
// sized to the text. A class of its own to the meta-object system, so that a search for it
// among a button's children never takes the focus ring beside it.
class Caret : public QWidget {
  Q_OBJECT

 public:
  explicit Caret(QWidget* parent = nullptr, QWidget* colour_from = nullptr);
  // Points up (the list is open) or down.
  void set_up(bool up);
  bool up() const { return up_; }
  // The chevron's box in this widget's coordinates.
  QRectF chevron_box() const;
  // A trailing caret: draws in these colours as its button's state asks, after the button's text
  // set at its left (else centred, as a button draws it).
  void follow(const CaretInks& inks, bool text_left);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  friend Caret* trail_caret(QAbstractButton* button);
  QColor ink() const;
  QPointer<QWidget> colour_from_;
  bool up_ = false;
  bool trailing_ = false;
  std::optional<CaretInks> inks_;
  bool text_left_ = false;
};

// The room a trailing caret takes at the end of a button's text.
QString caret_room();
// The caret drawn over the end of `button`'s text, made on first use; the text must end in
// `caret_room()`.
Caret* trail_caret(QAbstractButton* button);

}  // namespace vestral_desktop::ui
