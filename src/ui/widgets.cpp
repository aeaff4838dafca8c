/*
 * Small shared widgets are drawn here with QPainter, along with the functions that style buttons
 * and build the widgets. Widgets with theme colours look them up inside their paint handlers, so
 * they keep no copy of a colour that a theme switch would have to refresh; Pill differs and holds
 * the colours it is given. State reaches the screen through setters that compare, store and then
 * schedule a repaint, with a layout update where the size depends on the value. Two places work
 * through event filters: the call-to-action painter takes over a button's painting, and the modal
 * layer follows its parent's size and catches presses beside the dialog.
 */
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "embedded.h"
#include "ui/assets.h"

ORVALIS_DECLARE_EMBED(orvalis_logo_light)
ORVALIS_DECLARE_EMBED(orvalis_logo_dark)

namespace vestral_desktop::ui {

namespace {

constexpr int GEAR_PX = 20;

// The last two digits are alpha: 70 gives 112/255, about 44 %, on light, and d0 gives 208/255,
// about 82 %, on dark.
constexpr theme::Pair CTA_SHADOW{theme::hex("#4f79ac70"), theme::hex("#4f79acd0")};
// One value serves both themes. Its alpha b3 is 179/255, about 70 %, and it must go through
// QColor::fromRgba, because QColor's plain QRgb constructor ignores alpha.
constexpr QRgb SCRIM = theme::hex("#0a1714b3");

// The gradient line is computed from `r`, so the stops span exactly the shape being filled. The
// painter is left without a pen, so callers set one before drawing a border or text.
void fill_gradient(QPainter& p, const QRectF& r, double radius, const theme::Gradient& g) {
  p.setPen(Qt::NoPen);
  p.setBrush(g.brush(r));
  p.drawRoundedRect(r, radius, radius);
}

// Repaints its widget when the pointer enters or leaves it, for hover looks.
void track_hover(QWidget* w) { w->setAttribute(Qt::WA_Hover); }

// Draws a button in place of its own paintEvent while the button keeps its clicks, focus and size.
// It is a child of the button and is deleted with it.
class CtaPainter : public QObject {
 public:
  explicit CtaPainter(QAbstractButton* b) : QObject(b), button_(b) { b->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    // Returning true for Paint keeps the button's own paintEvent from running over the gradient;
    // every other event goes on to the button untouched.
    if (e->type() != QEvent::Paint) return false;
    paint();
    return true;
  }

 private:
  void paint() {
    QPainter p(button_);
    p.setRenderHint(QPainter::Antialiasing);
    // Refused clicks look refused: half strength while disabled, and no hover change.
    if (!button_->isEnabled())
      p.setOpacity(0.5);
    else if (button_->underMouse())
      p.setOpacity(0.92);
    // Read at each paint, so a changed property reaches the gradient with the next repaint. It
    // falls back to the same 8 as cta(), which keeps the fill, shadow and ring on the same
    // corners.
    const double radius =
        button_->property("radius").isValid() ? button_->property("radius").toDouble() : 8;
    fill_gradient(p, QRectF(button_->rect()), radius, theme::aqua_grad());
    p.setPen(QColor(Qt::white));
    p.setFont(button_->font());
    // The text is a button's: "&&" stands for one "&", as the button's size and name read it.
    p.drawText(button_->rect(), Qt::AlignCenter | Qt::TextHideMnemonic, button_->text());
  }
  QAbstractButton* button_;
};

}  // namespace

Pill::Pill(const QString& text, const QColor& background, const QColor& foreground, QWidget* parent)
    : QWidget(parent), text_(text), background_(background), foreground_(foreground) {
  setFont(theme::ui_font(12, 700));
  // With a fixed policy the layout uses sizeHint() as the exact size, so the pill neither
  // stretches nor shrinks.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Set to what it already shows, the pill is not laid out or drawn again.
void Pill::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // The width follows the text, so the layout has to ask for sizeHint() again; update() alone
  // would draw the new text in the old width.
  updateGeometry();
  update();
}

void Pill::set_colors(const QColor& background, const QColor& foreground) {
  if (background == background_ && foreground == foreground_) return;
  background_ = background;
  foreground_ = foreground;
  update();
}

// The 16 and 4 are the 8 px and 2 px paddings counted twice and must match the insets in
// paintEvent. Rounding up keeps fractional text from being cut: an advance of 30.2 and a height of
// 14.1 give 31 + 16 = 47 by 15 + 4 = 19.
QSize Pill::sizeHint() const {
  const QFontMetricsF fm(font());
  return {static_cast<int>(std::ceil(fm.horizontalAdvance(text_))) + 16,
          static_cast<int>(std::ceil(fm.height())) + 4};
}

void Pill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(background_);
  const double r = height() / 2.0;
  p.drawRoundedRect(QRectF(rect()), r, r);
  p.setPen(foreground_);
  p.setFont(font());
  p.drawText(rect().adjusted(8, 2, -8, -2), Qt::AlignCenter, text_);
}

Pill* pill(const QString& text, const QColor& background, const QColor& foreground) {
  return new Pill(text, background, foreground);
}

CheckboxBox::CheckboxBox(const QString& id, bool checked, QWidget* parent)
    : QWidget(parent), checked_(checked) {
  setObjectName(id);
  setFixedSize(18, 18);
  setCursor(Qt::PointingHandCursor);
  setFont(theme::ui_font(12, 700));
  track_hover(this);
  access::install();
  setFocusPolicy(Qt::StrongFocus);
  // Outside the square: a ring inside would cover its border and its tick.
  new FocusRing(this, theme::PRIMARY, 5, 2);
}

// Does not run `clicked`, so an owner can pass its state in without setting off its own handler.
// The reverse holds too: a click leaves `checked_` alone until the owner calls this.
void CheckboxBox::set_checked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  // Announced after the field is written, so access_facts() already reports the new state to
  // whoever asks in response.
  access::state_changed(this, true, false);
  update();
}

access::Facts CheckboxBox::access_facts() const {
  return {.role = QAccessible::CheckBox, .checkable = true, .checked = checked_};
}

void CheckboxBox::access_press() {
  if (clicked) clicked();
}

void CheckboxBox::keyPressEvent(QKeyEvent* e) {
  // Auto-repeat is left out so that holding Space counts as one press. Other keys go to the base
  // class, which leaves them unaccepted for the parent.
  if (e->key() != Qt::Key_Space || e->isAutoRepeat()) return QWidget::keyPressEvent(e);
  e->accept();
  access_press();
}

bool CheckboxBox::event(QEvent* e) {
  // The border colour depends on underMouse(), so both crossings need a repaint; the event still
  // goes on to the base class.
  if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
  return QWidget::event(e);
}

void CheckboxBox::mouseReleaseEvent(QMouseEvent* e) {
  // Acts on release and only inside the square, so a press can be called off by dragging away
  // before letting go. `clicked` may be empty.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked)
    clicked();
}

void CheckboxBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A 1 px pen is centred on its path, so the half-pixel inset puts the line on whole pixels: in
  // the 18 px square the path runs from 0.5 to 17.5. The border radius shrinks by the same half,
  // from 5 to 4.5.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (checked_) fill_gradient(p, QRectF(rect()), 5, theme::aqua_grad());
  // Hover wins over the checked state, so a ticked box also shows the accent border under the
  // pointer.
  const theme::Pair border = underMouse() ? style::ACCENT_BORDER
                             : checked_   ? theme::PRIMARY
                                          : theme::HAIRLINE;
  p.setPen(QPen(border.pick(), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box, 4.5, 4.5);
  if (checked_) {
    p.setPen(QColor(Qt::white));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("\u2713"));
  }
}

CheckboxBox* checkbox_box(const QString& id, bool checked) { return new CheckboxBox(id, checked); }

double fill_width(float fraction, double track_width) {
  // NaN reads as an empty bar.
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(static_cast<double>(fraction), 0.0, 1.0);
  return f * track_width;
}

ProgressBar::ProgressBar(float fraction, float height, QWidget* parent)
    : QWidget(parent), fraction_(fraction) {
  setFixedHeight(static_cast<int>(std::lround(height)));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressBar::set_fraction(float fraction) {
  if (fraction == fraction_) return;
  fraction_ = fraction;
  update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double r = height() / 2.0;
  p.setBrush(theme::MUTED_FILL.pick());
  p.drawRoundedRect(QRectF(rect()), r, r);
  const double w = fill_width(fraction_, width());
  if (w <= 0) return;
  p.setBrush(theme::PRIMARY_ACTIVE.pick());
  // The horizontal radius is limited to half the fill: on an 8 px high bar, where r is 4, a 4 px
  // fill gets a horizontal radius of 2.
  p.drawRoundedRect(QRectF(0, 0, w, height()), std::min(r, w / 2), r);
}

ProgressBar* progress_bar(float fraction, float height) {
  return new ProgressBar(fraction, height);
}

// Set the "radius" property before calling, since the shadow and the ring are given the value
// found here. Call it once per button, as each call installs another CtaPainter. The same button
// is returned for chaining.
QAbstractButton* cta(QAbstractButton* button) {
  button->setFocusPolicy(Qt::StrongFocus);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(theme::ui_font(14, 700));
  // The width stays at the button's size hint, while the vertical policy it already had is kept.
  button->setSizePolicy(QSizePolicy::Fixed, button->sizePolicy().verticalPolicy());
  button->setAttribute(Qt::WA_Hover);
  const double radius =
      button->property("radius").isValid() ? button->property("radius").toDouble() : 8;
  new CtaPainter(button);
  button->setGraphicsEffect(new BoxShadow(5, 24, -2, CTA_SHADOW, radius, button));
  // Its ring is its own, in the ink colour: one a style gave the button before (the primary
  // blue every tab-stop button wears) would lie over it, and blue on the blue gradient is lost.
  for (FocusRing* ring : rings_of(button)) delete ring;
  new FocusRing(button, theme::INK, radius);
  return button;
}

QPushButton* cta_button(const QString& id, const style::Box& box, std::function<void()> on_click) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  // Must come before cta(), which reads the property for the shadow and the ring.
  b->setProperty("radius", box.radius);
  // The sheet only sizes the button; cta() paints the gradient and the label.
  style::apply(b, box);
  // Runs after the style is applied, so that a ring the style added is already there to be
  // replaced.
  cta(b);
  // The button is also the connection's context, so the handler goes away with it. An empty
  // `on_click` is allowed and makes the click do nothing.
  QObject::connect(b, &QPushButton::clicked, b, [f = std::move(on_click)] {
    if (f) f();
  });
  return b;
}

FocusRing* focus_ring(QWidget* widget, double radius) {
  return new FocusRing(widget, theme::PRIMARY, radius);
}

// Builds three layers: the scrim paints the dimming, the transparent backdrop over it receives
// presses beside the dialog, and the wrapper on top holds the dialog at the centre.
ModalScrim::ModalScrim(const QString& id, QWidget* dialog, std::function<void()> on_outside,
                       QWidget* parent)
    : QWidget(parent), dialog_(dialog) {
  setObjectName(id);
  setAttribute(Qt::WA_NoMousePropagation);
  backdrop_ = new QWidget(this);
  backdrop_->setObjectName(QStringLiteral("modal-backdrop"));
  backdrop_->installEventFilter(this);
  wrapper_ = new QWidget(this);
  // Mouse events the dialog leaves unhandled stop at the wrapper instead of climbing to the scrim.
  wrapper_->setAttribute(Qt::WA_NoMousePropagation);
  auto* box = new QVBoxLayout(wrapper_);
  box->setContentsMargins(0, 0, 0, 0);
  // The layout reparents the dialog into the wrapper, so deleting the scrim deletes the dialog as
  // well.
  box->addWidget(dialog);
  auto* centre = new QGridLayout(this);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(wrapper_, 0, 0, Qt::AlignCenter);
  on_outside_ = std::move(on_outside);
  // The scrim is in no layout of its parent, so it copies the parent's size now and watches for
  // later resizes. Without a parent, its geometry is left to the caller.
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  // The backdrop is outside the grid, so it is sized by hand here and in resizeEvent. It lies
  // beneath the wrapper, so presses on the dialog do not reach its filter.
  backdrop_->setGeometry(rect());
  backdrop_->lower();
  // Painted after the rest of the window content.
  raise();
}

// The parent's resize is only observed, and returning false lets the parent handle it as usual. A
// press on the backdrop, with any mouse button, is consumed even when `on_outside_` is empty.
bool ModalScrim::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  } else if (watched == backdrop_ && e->type() == QEvent::MouseButtonPress) {
    if (on_outside_) on_outside_();
    return true;
  }
  return false;
}

void ModalScrim::resizeEvent(QResizeEvent*) { backdrop_->setGeometry(rect()); }

void ModalScrim::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(SCRIM));
}

ModalScrim* modal_scrim(const QString& id, QWidget* dialog, std::function<void()> on_outside,
                        QWidget* parent) {
  return new ModalScrim(id, dialog, std::move(on_outside), parent);
}

namespace {
// Data that cannot be read as PNG yields a null image, for which BrandLogo draws nothing.
QImage decode(std::span<const std::byte> png) {
  QImage img;
  img.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
  return img;
}
}  // namespace

// The static is filled at the first call, so artwork for a theme that is not shown need not be
// decoded. The reference stays valid while the program runs.
const QImage& logo() {
  static const QImage img = decode(orvalis_logo_light());
  return img;
}

const QImage& logo_dark() {
  static const QImage img = decode(orvalis_logo_dark());
  return img;
}

namespace {
constexpr int FINE_SCALE = 4;
}  // namespace

FineLabel::FineLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
}

void FineLabel::set_px(qreal px) {
  if (px_ == px) return;
  px_ = px;
  updateGeometry();
  update();
}

// Rounding happens after scaling, so sizes come in quarter-pixel steps: 12.5 becomes exactly 50,
// while 12.6 becomes 50.4, rounds to 50 and also shows as 12.5.
QFont FineLabel::magnified() const {
  QFont f = font();
  f.setPixelSize(static_cast<int>(std::lround(px_ * FINE_SCALE)));
  return f;
}

// Measures with the same enlarged font that paintEvent draws with, then divides: an advance of 203
// is 50.75 px, which rounds up to 51 with no margins.
QSize FineLabel::sizeHint() const {
  const QFontMetricsF fm(magnified());
  const QMarginsF m = contentsMargins();
  return QSizeF(std::ceil(fm.horizontalAdvance(text()) / FINE_SCALE + m.left() + m.right()),
                std::ceil(fm.height() / FINE_SCALE + m.top() + m.bottom()))
      .toSize();
}

void FineLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(magnified());
  p.setPen(palette().color(foregroundRole()));
  p.scale(1.0 / FINE_SCALE, 1.0 / FINE_SCALE);
  // The painter now works in quarter pixels, so the box is multiplied by 4 to cover the same area:
  // 100 x 20 becomes 400 x 80.
  const QRectF box = contentsRect();
  p.drawText(QRectF(box.topLeft() * FINE_SCALE, box.size() * FINE_SCALE),
             static_cast<int>(alignment()) | Qt::TextSingleLine, text());
}

BrandLogo::BrandLogo(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void BrandLogo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The artwork is scaled to the widget's size; without this hint the scaling picks nearest pixels
  // and edges look jagged.
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(rect()), theme::light() ? logo() : logo_dark());
}

BrandLogo* brand_logo(int size) { return new BrandLogo(size); }

FitStack::FitStack(QWidget* parent) : QWidget(parent), box_(new QVBoxLayout(this)) {
  box_->setContentsMargins(0, 0, 0, 0);
}

int FitStack::addWidget(QWidget* page) {
  page->setParent(this);
  // An explicit hide keeps Qt from showing the page along with the stack; setCurrentWidget shows
  // it when its turn comes. The stack owns the page as its parent.
  page->hide();
  pages_.push_back(page);
  if (!current_) setCurrentWidget(page);
  return count() - 1;
}

void FitStack::setCurrentWidget(QWidget* page) {
  // Ignores the page already shown and any widget that was not added, a null pointer included.
  if (page == current_ || std::find(pages_.begin(), pages_.end(), page) == pages_.end()) return;
  if (current_) {
    // The old page leaves the layout before the new one enters, so the layout measures one page at
    // a time. It remains a child of the stack and can be shown again.
    box_->removeWidget(current_);
    current_->hide();
  }
  current_ = page;
  box_->addWidget(page);
  page->show();
}

void FitStack::setCurrentIndex(int index) {
  // An index out of range, such as -1, leaves the current page in place.
  if (index >= 0 && index < count()) setCurrentWidget(pages_[static_cast<size_t>(index)]);
}

// Returns a column with an empty vertical layout for the caller to fill. Child widgets without a
// font of their own inherit the 14 px one.
QWidget* prose() {
  auto* w = new QWidget;
  w->setMaximumWidth(720);
  w->setFont(theme::ui_font(14));
  follow_text_color(w, theme::INK);
  auto* box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  return w;
}

GearButton::GearButton(const QString& id) {
  setObjectName(id);
  setFixedSize(GEAR_PX, GEAR_PX);
  setCursor(Qt::PointingHandCursor);
  focus_ring(this, 4);
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  icon_ = new assets::Icon("icons/settings.svg", GEAR_PX);
  // The icon covers the whole button, so without this it would be the target of hovers and presses
  // meant for the button.
  icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  box->addWidget(icon_);
}

void GearButton::set_color(const QColor& color) { icon_->set_color(color); }

}  // namespace vestral_desktop::ui
