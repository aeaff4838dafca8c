#include "ui/paint.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontInfo>
#include <QGraphicsOpacityEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "ui/access.h"

namespace vestral_desktop::ui {

namespace {

// One horizontal box pass over the alpha channel, then the same on the transposed axis.
void box_pass(std::vector<int>& a, int w, int h, int r, bool horizontal) {
  std::vector<int> out(a.size());
  const int lines = horizontal ? h : w;
  const int len = horizontal ? w : h;
  auto at = [&](int line, int i) -> int& { return horizontal ? a[line * w + i] : a[i * w + line]; };
  auto put = [&](int line, int i) -> int& {
    return horizontal ? out[line * w + i] : out[i * w + line];
  };
  const int span = 2 * r + 1;
  for (int line = 0; line < lines; ++line) {
    int sum = 0;
    for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < len) ? at(line, i) : 0;
    for (int i = 0; i < len; ++i) {
      put(line, i) = sum / span;
      const int add = i + r + 1, drop = i - r;
      sum += (add < len ? at(line, add) : 0) - (drop >= 0 ? at(line, drop) : 0);
    }
  }
  a.swap(out);
}

struct ShadowKey {
  double blur, spread, radius;
  QSize size;
  QRgb color;
  qreal dpr;
  bool operator==(const ShadowKey&) const = default;
};
struct Shared {
  ShadowKey key;
  QImage image;
};
// Shadows of as many kinds of box as the pages have; the oldest goes first past that.
constexpr size_t SHARED_SHADOWS = 64;
std::vector<Shared>& shared_shadows() {
  static std::vector<Shared> all;
  return all;
}

class TextColor : public QObject {
 public:
  TextColor(QWidget* w, theme::Pair c) : QObject(w), widget_(w), color_(c) {
    apply();
    w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == theme::theme_changed_event()) apply();
    return false;
  }

 private:
  void apply() {
    QPalette p = widget_->palette();
    p.setColor(QPalette::WindowText, color_.pick());
    p.setColor(QPalette::Text, color_.pick());
    widget_->setPalette(p);
  }
  QWidget* widget_;
  theme::Pair color_;
};

}  // namespace

void blur_alpha(QImage& image, int radius) {
  if (radius <= 0) return;
  // Rows read and written in place: a shadow is blurred again whenever its box changes size.
  if (image.format() != QImage::Format_ARGB32 &&
      image.format() != QImage::Format_ARGB32_Premultiplied)
    image.convertTo(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  std::vector<int> a(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) a[y * w + x] = qAlpha(row[x]);
  }
  // Three box passes of a third of the radius approach a gaussian of sigma radius / 2.
  const int r = std::max(1, radius / 3);
  for (int i = 0; i < 3; ++i) {
    box_pass(a, w, h, r, true);
    box_pass(a, w, h, r, false);
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = qRgba(0, 0, 0, a[y * w + x]);
  }
}

int ShadowShape::pad(qreal dpr) const { return static_cast<int>(std::ceil(blur_ * dpr)); }

const QImage& ShadowShape::image(QSize size, const QColor& color, qreal dpr) {
  if (size == cache_size_ && color.rgba() == cache_color_ && dpr == cache_dpr_ && !cache_.isNull())
    return cache_;
  // Every card of a kind casts the same shadow: they share one image rather than each keeping
  // its own copy for as long as it lives, shown or not.
  const ShadowKey key{blur_, spread_, radius_, size, color.rgba(), dpr};
  std::vector<Shared>& shared = shared_shadows();
  auto found =
      std::find_if(shared.begin(), shared.end(), [&](const Shared& s) { return s.key == key; });
  if (found == shared.end()) {
    if (shared.size() >= SHARED_SHADOWS) shared.erase(shared.begin());
    shared.push_back({key, paint_shadow(size, color, dpr)});
    found = shared.end() - 1;
  }
  cache_ = found->image;
  cache_size_ = size;
  cache_color_ = color.rgba();
  cache_dpr_ = dpr;
  return cache_;
}

QImage ShadowShape::paint_shadow(QSize size, const QColor& color, qreal dpr) const {
  const int pad = this->pad(dpr);
  QImage img(size + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double spread = spread_ * dpr;
    const QRectF shape =
        QRectF(pad, pad, size.width(), size.height()).adjusted(-spread, -spread, spread, spread);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(shape, radius_ * dpr, radius_ * dpr);
  }
  blur_alpha(img, static_cast<int>(blur_ * dpr / 2));
  // Tint: keep the blurred coverage as alpha, scaled by the colour's own alpha.
  QImage tinted(img.size(), QImage::Format_ARGB32_Premultiplied);
  tinted.fill(Qt::transparent);
  {
    QPainter p(&tinted);
    p.drawImage(0, 0, img);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), color);
  }
  return tinted;
}

void ShadowShape::draw(QPainter& painter, QPointF at, QSize size, const QColor& color, qreal dpr,
                       bool hollow) {
  const int pad = this->pad(dpr);
  // Past this distance from a corner the shadow is the same all along the edge.
  const int margin = static_cast<int>(std::ceil((radius_ + std::max(spread_, 0.0)) * dpr)) + pad;
  const int core = 2 * margin + 4;
  const QSize small(std::min(size.width(), core), std::min(size.height(), core));
  const QImage& img = image(small, color, dpr);
  const QPointF origin = at - QPointF(pad, pad);
  if (small == size) {
    painter.drawImage(origin, img);
    return;
  }
  // Nine pieces: the corners as they are, the edges and the middle stretched.
  const int cut_x = small.width() < size.width() ? pad + margin + 1 : img.width();
  const int cut_y = small.height() < size.height() ? pad + margin + 1 : img.height();
  const int full_w = size.width() + 2 * pad, full_h = size.height() + 2 * pad;
  const int xs[] = {0, cut_x, img.width() - std::min(cut_x, img.width() - cut_x), img.width()};
  const int ys[] = {0, cut_y, img.height() - std::min(cut_y, img.height() - cut_y), img.height()};
  const int xt[] = {0, xs[1], full_w - (xs[3] - xs[2]), full_w};
  const int yt[] = {0, ys[1], full_h - (ys[3] - ys[2]), full_h};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      const QRect source(xs[col], ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row]);
      const QRectF target(origin.x() + xt[col], origin.y() + yt[row], xt[col + 1] - xt[col],
                          yt[row + 1] - yt[row]);
      if (source.isEmpty() || target.isEmpty() || (hollow && row == 1 && col == 1)) continue;
      painter.drawImage(target, img, source);
    }
}

BoxShadow::BoxShadow(double dy, double blur, double spread, theme::Pair color, double radius,
                     QObject* parent)
    : QGraphicsEffect(parent), dy_(dy), color_(color), shape_(blur, spread, radius) {}

QRectF BoxShadow::boundingRectFor(const QRectF& rect) const {
  const double out = shape_.blur() + std::max(shape_.spread(), 0.0);
  return rect.united(rect.translated(0, dy_).adjusted(-out, -out, out, out));
}

// Works in device coordinates, as the toolkit's own shadow effect does, so the widget lands
// where it belongs whether it is painted on screen or rendered into an image. On a screen of more
// than one pixel per point the painter still scales by the pixel ratio: the shadow, made in the
// screen's own pixels, is drawn with that scale taken out.
void BoxShadow::draw(QPainter* painter) {
  QPoint offset;
  const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, NoPad);
  if (source.isNull()) return;
  const qreal dpr = source.devicePixelRatio();
  const QTransform saved = painter->worldTransform();
  painter->setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
  shape_.draw(*painter, QPointF(offset) * dpr + QPointF(0, std::round(dy_ * dpr)), source.size(),
              color_.pick(), dpr);
  painter->setWorldTransform(QTransform());
  painter->drawPixmap(offset, source);
  painter->setWorldTransform(saved);
}

CastShadow::CastShadow(QWidget* target, double dy, double blur, double spread, theme::Pair color,
                       double radius)
    : QWidget(target->parentWidget()),
      target_(target),
      dy_(dy),
      color_(color),
      shape_(blur, spread, radius) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  target->installEventFilter(this);
  // A card removed on its own (a list row going away) takes its shadow with it.
  connect(target, &QObject::destroyed, this, &QObject::deleteLater);
  follow();
}

bool CastShadow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != target_) return false;
  switch (event->type()) {
    case QEvent::ParentChange:
      setParent(target_->parentWidget());
      follow();
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
      follow();
      break;
    default:
      break;
  }
  return false;
}

void CastShadow::follow() {
  if (!target_ || !parentWidget() || target_->isHidden()) {
    hide();
    return;
  }
  const int out = static_cast<int>(std::ceil(shape_.blur() + std::max(shape_.spread(), 0.0)));
  const QRect box = target_->geometry();
  setGeometry(box.united(box.translated(0, static_cast<int>(std::lround(dy_))))
                  .adjusted(-out, -out, out, out));
  stackUnder(target_);
  show();
}

void CastShadow::set_color(theme::Pair color) {
  if (color.light == color_.light && color.dark == color_.dark) return;
  color_ = color;
  update();
}

namespace {
// The part of `w` that shows within its ancestor `top`, in `top`'s coordinates.
QRect shown_within(const QWidget* w, const QWidget* top) {
  QRect r = w->rect();
  for (const QWidget* at = w; at != top && at->parentWidget(); at = at->parentWidget()) {
    r.translate(at->pos());
    r &= at->parentWidget()->rect();
  }
  return r;
}
}  // namespace

void CastShadow::paintEvent(QPaintEvent* e) {
  if (!target_ || color_.pick().alpha() == 0) return;
  // Nothing of the shadow shows under the target: a repaint within the target away from its
  // rounded corners (a caret or an animation in it) has nothing to draw here.
  const QRect place = target_->geometry().translated(-pos());
  if (place.contains(e->region().boundingRect())) {
    const int r = static_cast<int>(std::ceil(shape_.radius()));
    const QSize corner(r, r);
    const QRegion corners = QRegion(QRect(place.topLeft(), corner)) +
                            QRect(place.topRight() - QPoint(r - 1, 0), corner) +
                            QRect(place.bottomLeft() - QPoint(0, r - 1), corner) +
                            QRect(place.bottomRight() - QPoint(r - 1, r - 1), corner);
    QRegion near_corner = e->region() & corners;
    // Nor where a widget in the target paints every pixel of its own (an animation reaching a
    // corner): the toolkit leaves those out for the widget's own ancestors, not for what lies
    // beneath them.
    if (!near_corner.isEmpty())
      for (const QWidget* inside : target_->findChildren<QWidget*>())
        if (inside->testAttribute(Qt::WA_OpaquePaintEvent) && inside->isVisible())
          near_corner -= shown_within(inside, target_).translated(place.topLeft());
    if (near_corner.isEmpty()) return;
  }
  const qreal dpr = devicePixelRatioF();
  const QSize box = target_->size() * dpr;
  // The shadow is in device pixels; paint it in them, placed under the target's corner.
  const QPointF corner = target_->geometry().topLeft() - geometry().topLeft();
  QPainter p(this);
  p.scale(1 / dpr, 1 / dpr);
  // A shadow is cast outside its target only: a target drawn translucent (a disabled card) shows
  // the page through it, not the shadow under it.
  QPainterPath outside;
  outside.addRect(QRectF(QPointF(0, 0), QSizeF(size()) * dpr));
  QPainterPath under;
  const double r = shape_.radius() * dpr;
  under.addRoundedRect(QRectF(corner * dpr, QSizeF(box)), r, r);
  p.setClipPath(outside.subtracted(under));
  shape_.draw(p, QPointF(corner.x() * dpr, (corner.y() + dy_) * dpr), box, color_.pick(), dpr,
              true);
}

void follow_text_color(QWidget* widget, theme::Pair color) { new TextColor(widget, color); }

QString plain_tip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<span style=\"white-space:pre\">") + text.toHtmlEscaped() +
         QStringLiteral("</span>");
}

void paint_box(QPainter& p, const QRectF& rect, double radius, const QColor& fill,
               const QColor& border) {
  const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
  const double inner = std::max(0.0, r - 1);
  p.setPen(Qt::NoPen);
  if (fill.alpha()) {
    p.setBrush(fill);
    if (border.alpha())
      p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), inner, inner);
    else
      p.drawRoundedRect(rect, r, r);
  }
  if (!border.alpha()) return;
  QPainterPath ring;
  ring.setFillRule(Qt::OddEvenFill);
  ring.addRoundedRect(rect, r, r);
  ring.addRoundedRect(rect.adjusted(1, 1, -1, -1), inner, inner);
  p.fillPath(ring, border);
}

void paint_focus_ring(QPainter& p, const QRectF& rect, double radius) {
  p.setPen(QPen(theme::PRIMARY.pick(), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
}

namespace {

// Whether the user's last press was the pointer's rather than a key's. A focus that Qt moves by
// itself (a focused button hidden or disabled as a run starts or ends, a page changing under a
// click) comes with a keyboard reason too; only a user on the keyboard sees a ring.
bool pointer_last = false;

// The rings of each target, wherever each is placed: a ring can sit several parents above its
// target. Never destroyed: a ring that outlives the program's statics still unregisters.
std::unordered_map<const QWidget*, std::vector<FocusRing*>>& ring_registry() {
  static auto* kept = new std::unordered_map<const QWidget*, std::vector<FocusRing*>>;
  return *kept;
}

// Whether `w` is drawn at part strength: a ring inside it would fade with it.
bool dimmed(const QWidget* w) {
  auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(w->graphicsEffect());
  return effect && effect->isEnabled() && effect->opacity() < 1;
}

void hide_rings_of(QWidget* w) {
  if (!w) return;
  for (FocusRing* ring : rings_of(w)) ring->hide();
}

class InputWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
        pointer_last = false;
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::TouchBegin:
      case QEvent::TabletPress:
        // A click anywhere, on the focused control or beside it, puts its ring away.
        pointer_last = true;
        if (QWidget* focused = QApplication::focusWidget()) {
          hide_rings_of(focused);
          if (focused->property(access::OWN_RING).toBool()) focused->update();
        }
        break;
      default:
        break;
    }
    return false;
  }
};

// Installed once the first ring or focus test needs it, on the application of the moment.
void watch_input() {
  static QPointer<InputWatch> watch;
  if (watch || !qApp) return;
  watch = new InputWatch(qApp);
  qApp->installEventFilter(watch);
}

}  // namespace

std::vector<FocusRing*> rings_of(const QWidget* target) {
  const auto at = ring_registry().find(target);
  return at == ring_registry().end() ? std::vector<FocusRing*>{} : at->second;
}

bool keyboard_focus(Qt::FocusReason reason) {
  watch_input();
  return !pointer_last && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                           reason == Qt::ShortcutFocusReason);
}

bool keys_last() {
  watch_input();
  return !pointer_last;
}

FocusRing::FocusRing(QWidget* target, theme::Pair color, double radius, int outset)
    // Inside the target until `place` finds where it goes; never a window of its own.
    : QWidget(target),
      target_(target),
      key_(target),
      color_(color),
      // Outside a box the ring keeps the box's own corner radius: a larger one, drawn this close,
      // would cut into the box's corners.
      radius_(radius),
      outset_(outset) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  watch_input();
  // A box styled by its class alone ("QWidget{background:…}", a track without an id) hands its
  // background to every widget inside it, this ring too, which would then paint over the label
  // it rings. The ring draws nothing but its outline: no background of any kind is painted for
  // it. (A sheet of its own would do the same at the price of a style sheet per ring.)
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
  ring_registry()[key_].push_back(this);
  target->installEventFilter(this);
  // A ring placed beside its target goes with it.
  connect(target, &QObject::destroyed, this, [this] {
    forget();
    deleteLater();
  });
  place();
}

FocusRing::~FocusRing() { forget(); }

void FocusRing::forget() {
  const auto at = ring_registry().find(key_);
  if (at == ring_registry().end()) return;
  std::erase(at->second, this);
  if (at->second.empty()) ring_registry().erase(at);
}

QWidget* FocusRing::host() const {
  QWidget* parent = target_->parentWidget();
  // Over the target, unless it reaches beyond the target's edge or the target is dimmed, which
  // would fade the ring with it: then beside it, in the nearest parent that has room for all of
  // it (a parent sized to the target, or a scroll area's viewport with the target at its edge,
  // would cut off what lies beyond). `follow` keeps it within reach of the viewports it climbs
  // out of.
  if (!parent || (outset_ == 0 && !dimmed(target_))) return target_;
  QWidget* host = parent;
  QRect box = target_->geometry().adjusted(-outset_, -outset_, outset_, outset_);
  while (!host->rect().contains(box) && !host->isWindow() && host->parentWidget()) {
    box.translate(host->pos());
    host = host->parentWidget();
  }
  return host;
}

void FocusRing::place() {
  if (!target_) return;
  QWidget* to = host();
  if (parentWidget() != to) {
    const bool shown = isVisible();
    setParent(to);
    if (shown) show();
  }
  // The widgets between the target and the ring's parent: moving one moves the target within
  // the ring's parent.
  std::vector<QPointer<QWidget>> between;
  if (to != target_)
    for (QWidget* w = target_->parentWidget(); w && w != to; w = w->parentWidget())
      between.emplace_back(w);
  if (between != watched_) {
    for (const QPointer<QWidget>& w : watched_)
      if (w) w->removeEventFilter(this);
    for (const QPointer<QWidget>& w : between) w->installEventFilter(this);
    watched_ = std::move(between);
  }
  follow();
}

void FocusRing::follow() {
  if (!target_) return;
  QWidget* host = parentWidget();
  if (host == target_) {
    setGeometry(target_->rect());
    return;
  }
  if (!host || !host->isAncestorOf(target_)) return;
  const QRect box = QRect(target_->mapTo(host, QPoint(0, 0)), target_->size())
                        .adjusted(-outset_, -outset_, outset_, outset_);
  setGeometry(box);
  // Out of a scroll area's viewport the ring goes only round the part of its target that the
  // viewport shows: a target scrolled out of sight takes its ring with it.
  const QRect own(target_->mapTo(host, QPoint(0, 0)), target_->size());
  QRegion seen(QRect(QPoint(0, 0), box.size()));
  for (const QPointer<QWidget>& w : watched_) {
    auto* area = w ? qobject_cast<QAbstractScrollArea*>(w->parentWidget()) : nullptr;
    if (!area || area->viewport() != w) continue;
    const QRect shown = own & QRect(w->mapTo(host, QPoint(0, 0)), w->size());
    seen &=
        shown.isEmpty()
            ? QRegion()
            : QRegion(
                  shown.adjusted(-outset_, -outset_, outset_, outset_).translated(-box.topLeft()));
  }
  if (seen == QRegion(QRect(QPoint(0, 0), box.size())))
    clearMask();
  else
    // An empty mask would be none at all: a pixel beyond the ring's corner shows nothing.
    setMask(seen.isEmpty() ? QRegion(-1, -1, 1, 1) : seen);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* e) {
  if (watched != target_) {
    // One of the widgets between the target and the ring's parent.
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        follow();
        break;
      case QEvent::ParentChange:
        place();
        break;
      default:
        break;
    }
    return false;
  }
  switch (e->type()) {
    case QEvent::FocusIn:
      // Placed now, when the layout has given the target and its parents their sizes.
      place();
      setVisible(keyboard_focus(static_cast<QFocusEvent*>(e)->reason()));
      raise();
      break;
    case QEvent::FocusOut:
    case QEvent::Hide:
      hide();
      break;
    case QEvent::ParentChange:
      place();
      break;
    case QEvent::Move:
    case QEvent::Resize:
      follow();
      break;
    default:
      break;
  }
  return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color_.pick(), 2);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius_, radius_);
}

namespace {
constexpr double CARET_W = 8, CARET_H = 5;
}  // namespace

Caret::Caret(QWidget* parent, QWidget* colour_from) : QWidget(parent), colour_from_(colour_from) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(10, 7);
}

void Caret::set_up(bool up) {
  if (up_ == up) return;
  up_ = up;
  update();
}

QRectF Caret::chevron_box() const {
  auto* button = trailing_ ? qobject_cast<QAbstractButton*>(parentWidget()) : nullptr;
  if (!button) return {(width() - CARET_W) / 2, (height() - CARET_H) / 2, CARET_W, CARET_H};
  // As wide as 4/7 of the text's size (8 px at 14 px), 5/8 of that tall.
  const QFont& font = button->font();
  const double px = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  const double w = px * 4 / 7, h = w * 5 / 8;
  // The button draws its text in its contents box, at the left or centred: the chevron takes the
  // end of the room left after it.
  QStyleOptionButton opt;
  opt.initFrom(button);
  opt.text = button->text();
  const QRectF contents =
      button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
  const double advance = button->fontMetrics().horizontalAdvance(button->text());
  const double text_end =
      text_left_ ? contents.left() + advance : contents.left() + (contents.width() + advance) / 2;
  return {text_end - w, contents.top() + (contents.height() - h) / 2, w, h};
}

void Caret::follow(const CaretInks& inks, bool text_left) {
  const bool same = inks_ && inks_->rest == inks.rest && inks_->hover == inks.hover &&
                    inks_->disabled == inks.disabled && text_left_ == text_left;
  if (same) return;
  inks_ = inks;
  text_left_ = text_left;
  update();
}

bool Caret::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parentWidget()) return false;
  switch (event->type()) {
    case QEvent::Resize:
      setGeometry(parentWidget()->rect());
      break;
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::EnabledChange:
    case QEvent::FontChange:
      update();
      break;
    default:
      break;
  }
  return false;
}

QColor Caret::ink() const {
  QWidget* from = colour_from_ ? colour_from_.data() : parentWidget();
  if (!from) return {};
  if (!inks_) return from->palette().color(from->foregroundRole());
  if (!from->isEnabled()) return inks_->disabled.pick();
  return (from->underMouse() ? inks_->hover : inks_->rest).pick();
}

void Caret::paintEvent(QPaintEvent*) {
  const QColor colour = ink();
  if (!colour.isValid()) return;
  const QRectF box = chevron_box();
  const double tip = up_ ? box.top() : box.bottom(), base = up_ ? box.bottom() : box.top();
  QPainterPath path;
  path.moveTo(box.left(), base);
  path.lineTo(box.center().x(), tip);
  path.lineTo(box.right(), base);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
}

QString caret_room() { return QStringLiteral("    "); }

Caret* trail_caret(QAbstractButton* button) {
  if (auto* c = button->findChild<Caret*>(QString(), Qt::FindDirectChildrenOnly)) return c;
  auto* c = new Caret(button);
  c->trailing_ = true;
  c->setMinimumSize(0, 0);
  c->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  c->setGeometry(button->rect());
  button->installEventFilter(c);
  c->show();
  return c;
}

}  // namespace vestral_desktop::ui
