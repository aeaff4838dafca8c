#include "ui/chip_flow.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/paint.h"
#include "ui/painted_rows.h"
#include "ui/theme.h"

namespace vestral_desktop::ui {

namespace {

constexpr size_t WIDTHS_KEPT = 8;
// Chip bodies drawn once: each state with and without the pointer, in each theme.
constexpr size_t BODIES_KEPT = 16;
constexpr int BORDER = 1;
// The width a page lays the chips out at before it has one of its own.
constexpr int DEFAULT_WIDTH = 600;

bool same(const Chip& a, const Chip& b) {
  return a.key == b.key && a.label == b.label && a.selected == b.selected;
}

// The first chip whose line reaches down to `y`: lines only go down, so the bottoms never
// decrease along the chips.
std::vector<QRect>::const_iterator first_reaching(const std::vector<QRect>& rects, int y) {
  return std::lower_bound(rects.begin(), rects.end(), y,
                          [](const QRect& r, int top) { return r.bottom() < top; });
}

}  // namespace

ChipFlow::ChipFlow(ChipLooks looks, QWidget* parent) : QWidget(parent), looks_(looks) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  // The ring is drawn around the chip the keys act on, not around the whole flow.
  setProperty(access::OWN_RING, true);
  access::install();
}

QString ChipFlow::access_row_name(int row) const {
  return access_row_clickable(row) ? chips_[size_t(row)].label : QString();
}

QRect ChipFlow::access_row_rect(int row) const {
  const Layout& l = current();
  return row >= 0 && size_t(row) < l.rects.size() ? l.rects[size_t(row)] : QRect();
}

bool ChipFlow::access_row_clickable(int row) const {
  return row >= 0 && size_t(row) < chips_.size();
}

bool ChipFlow::access_row_selected(int row) const {
  return access_row_clickable(row) && chips_[size_t(row)].selected;
}

void ChipFlow::access_row_press(int row) {
  if (access_row_clickable(row)) click(size_t(row));
}

void ChipFlow::set_chips(std::vector<Chip> chips) {
  if (std::equal(chips.begin(), chips.end(), chips_.begin(), chips_.end(),
                 [](const Chip& a, const Chip& b) { return same(a, b); }))
    return;
  // A chip that kept its label and state keeps its measure: selecting one chip of thousands
  // measures that one again.
  std::vector<int> advances(chips.size(), -1);
  for (size_t i = 0; i < std::min(chips.size(), chips_.size()); ++i)
    if (chips[i].label == chips_[i].label && chips[i].selected == chips_[i].selected)
      advances[i] = advances_[i];
  const std::string focused = focus_ >= 0 ? chips_[size_t(focus_)].key : std::string();
  chips_ = std::move(chips);
  advances_ = std::move(advances);
  forget_layouts();
  hover_ = -1;
  pressed_ = -1;
  // The focus stays on its chip when a click re-sends the chips with that one selected.
  focus_ = -1;
  for (size_t i = 0; i < chips_.size() && !focused.empty(); ++i)
    if (chips_[i].key == focused) focus_ = int(i);
  if (focus_ < 0 && hasFocus() && !chips_.empty()) focus_ = 0;
  setFocusPolicy(chips_.empty() ? Qt::NoFocus : Qt::StrongFocus);
  updateGeometry();
  update();
}

void ChipFlow::restyle() {
  std::fill(advances_.begin(), advances_.end(), -1);
  faces_[0].reset();
  faces_[1].reset();
  bodies_.clear();
  chip_height_ = -1;
  forget_layouts();
  updateGeometry();
  update();
}

void ChipFlow::forget_layouts() { layouts_.clear(); }

ChipFlow::Face& ChipFlow::face(bool selected) const {
  std::optional<Face>& f = faces_[selected ? 1 : 0];
  if (!f) {
    const QFont font = font_of(selected ? looks_.text_on : looks_.text_off);
    f.emplace(Face{font, QFontMetrics(font), AdvanceSums(font)});
  }
  return *f;
}

// Shaping thousands of labels costs tens of milliseconds, so a label of plain characters is
// measured as the sum of their advances; a label with any other character is shaped. Kerning and
// ligatures mostly narrow plain text, and a label the sum lets through is drawn whole and
// unclipped, so the odd pixel it might be short never cuts it.
int ChipFlow::advance(size_t index) const {
  int& a = advances_[index];
  if (a >= 0) return a;
  Face& f = face(chips_[index].selected);
  const QString& label = chips_[index].label;
  if (const auto sum = f.sums.of(label)) return a = int(std::ceil(*sum));
  return a = f.metrics.horizontalAdvance(label);
}

// Both states share one height, so that selecting a chip never moves a line.
int ChipFlow::chip_height() const {
  if (chip_height_ < 0)
    chip_height_ = std::max(face(false).metrics.height() + 2 * looks_.off.pad_v,
                            face(true).metrics.height() + 2 * looks_.on.pad_v) +
                   2 * BORDER;
  return chip_height_;
}

const ChipFlow::Layout& ChipFlow::layout_at(int width) const {
  const int w = std::max(width, 1);
  if (const auto it = layouts_.find(w); it != layouts_.end()) return it->second;
  if (layouts_.size() >= WIDTHS_KEPT) layouts_.clear();
  Layout& out = layouts_[w];
  out.rects.reserve(chips_.size());
  const int h = chip_height();
  int x = 0, y = 0;
  for (size_t i = 0; i < chips_.size(); ++i) {
    const style::Box& box = chips_[i].selected ? looks_.on : looks_.off;
    const int cw = std::min({advance(i) + 2 * box.pad_h + 2 * BORDER, looks_.max_width, w});
    if (x > 0 && x + cw > w) {
      x = 0;
      y += h + looks_.gap;
    }
    out.rects.emplace_back(x, y, cw, h);
    x += cw + looks_.gap;
  }
  out.height = chips_.empty() ? 0 : y + h;
  return out;
}

int ChipFlow::heightForWidth(int width) const { return layout_at(width).height; }

QSize ChipFlow::sizeHint() const {
  const int w = width() > 0 ? width() : DEFAULT_WIDTH;
  return {w, heightForWidth(w)};
}

QSize ChipFlow::minimumSizeHint() const {
  return {0, heightForWidth(width() > 0 ? width() : DEFAULT_WIDTH)};
}

QRect ChipFlow::chip_rect(const std::string& key) const {
  for (size_t i = 0; i < chips_.size(); ++i)
    if (chips_[i].key == key) return current().rects[i];
  return {};
}

int ChipFlow::index_at(QPoint point) const {
  const std::vector<QRect>& rects = current().rects;
  for (auto it = first_reaching(rects, point.y()); it != rects.end() && it->top() <= point.y();
       ++it)
    if (it->contains(point)) return int(it - rects.begin());
  return -1;
}

std::string ChipFlow::key_at(QPoint point) const {
  const int i = index_at(point);
  return i < 0 ? std::string() : chips_[size_t(i)].key;
}

bool ChipFlow::cut(size_t index) const {
  const style::Box& box = chips_[index].selected ? looks_.on : looks_.off;
  return advance(index) > current().rects[index].width() - 2 * box.pad_h - 2 * BORDER;
}

// Filling a rounded outline costs several times what the label does, so each look's
// body is drawn once, just wide enough for its two rounded ends and one straight column between
// them, and a chip is its left end, that column stretched and its right end.
void ChipFlow::paint_body(QPainter& p, const QRect& rect, const QColor& fill, const QColor& edge,
                          int radius) const {
  const qreal dpr = p.device()->devicePixelRatio();
  const int end = radius + BORDER;
  // A fractional pixel ratio would put the seams between device pixels.
  if (dpr != std::floor(dpr) || rect.width() < 2 * end + 1) {
    paint_box(p, rect, radius, fill, edge);
    return;
  }
  auto it = std::find_if(bodies_.begin(), bodies_.end(), [&](const Body& b) {
    return b.fill == fill.rgba() && b.edge == edge.rgba() && b.radius == radius &&
           b.height == rect.height() && b.dpr == dpr;
  });
  if (it == bodies_.end()) {
    if (bodies_.size() >= BODIES_KEPT) bodies_.clear();
    QImage image(QSize(2 * end + 1, rect.height()) * int(dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter ip(&image);
    ip.setRenderHint(QPainter::Antialiasing);
    paint_box(ip, QRectF(0, 0, 2 * end + 1, rect.height()), radius, fill, edge);
    ip.end();
    bodies_.push_back({fill.rgba(), edge.rgba(), radius, rect.height(), dpr,
                       QPixmap::fromImage(std::move(image))});
    it = bodies_.end() - 1;
  }
  const QPixmap& body = it->pixmap;
  const qreal h = rect.height(), s = dpr;
  const qreal x = rect.left(), y = rect.top(), w = rect.width();
  p.drawPixmap(QRectF(x, y, end, h), body, QRectF(0, 0, end * s, h * s));
  p.drawPixmap(QRectF(x + end, y, w - 2 * end, h), body, QRectF(end * s, 0, s, h * s));
  p.drawPixmap(QRectF(x + w - end, y, end, h), body, QRectF((end + 1) * s, 0, end * s, h * s));
}

void ChipFlow::paint_chip(QPainter& p, size_t index, const QRect& rect) const {
  const Chip& chip = chips_[index];
  const style::Box& box = chip.selected ? looks_.on : looks_.off;
  const style::Text& look = chip.selected ? looks_.text_on : looks_.text_off;
  const bool hovered = int(index) == hover_;
  const auto state = [&](const std::optional<theme::Pair>& on_hover, theme::Pair normal) {
    return (hovered && on_hover ? *on_hover : normal).pick();
  };
  const QColor fill = state(box.hover.background, box.background);
  const QColor edge = state(box.hover.border, box.border);
  paint_body(p, rect, fill, edge, box.radius);

  const Face& f = face(chip.selected);
  const QRect inner = rect.adjusted(box.pad_h + BORDER, 0, -box.pad_h - BORDER, 0);
  const QString text =
      cut(index) ? f.metrics.elidedText(chip.label, Qt::ElideRight, inner.width()) : chip.label;
  p.setFont(f.font);
  p.setPen(state(box.hover.ink, look.colour));
  // Drawn at its baseline: laying a one-line label out in a rectangle costs as much again.
  const int baseline = rect.top() + (rect.height() - f.metrics.height()) / 2 + f.metrics.ascent();
  p.drawText(QPoint(inner.left(), baseline), text);

  if (ring_ && int(index) == focus_ && hasFocus() && keys_last()) {
    // The same 2 px primary ring as the rest of the kit, inside the chip so it never overlaps
    // a neighbour.
    paint_focus_ring(p, rect, box.radius);
  }
}

void ChipFlow::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect exposed = event->rect();
  const std::vector<QRect>& rects = current().rects;
  for (auto it = first_reaching(rects, exposed.top());
       it != rects.end() && it->top() <= exposed.bottom(); ++it)
    if (it->intersects(exposed)) paint_chip(p, size_t(it - rects.begin()), *it);
}

void ChipFlow::set_hover(int index) {
  if (index == hover_) return;
  const std::vector<QRect>& rects = current().rects;
  if (hover_ >= 0) update(rects[size_t(hover_)]);
  hover_ = index;
  if (index >= 0) update(rects[size_t(index)]);
  setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ChipFlow::set_focus_chip(int index) {
  const std::vector<QRect>& rects = current().rects;
  if (focus_ >= 0) update(rects[size_t(focus_)]);
  focus_ = index;
  ring_ = true;
  if (index >= 0) update(rects[size_t(index)]);
}

void ChipFlow::click(size_t index) {
  if (!listener_) return;
  // The listener may replace the chips; hand it a copy of the key.
  const std::string key = chips_[index].key;
  listener_(key);
}

void ChipFlow::mouseMoveEvent(QMouseEvent* event) {
  set_hover(index_at(event->position().toPoint()));
}

void ChipFlow::leaveEvent(QEvent*) { set_hover(-1); }

void ChipFlow::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton ? index_at(event->position().toPoint()) : -1;
  if (pressed_ < 0) return;
  // A pointer click moves the keys' place to the chip without showing the keyboard's ring.
  if (focus_ >= 0) update(current().rects[size_t(focus_)]);
  focus_ = pressed_;
  ring_ = false;
}

void ChipFlow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int pressed = std::exchange(pressed_, -1);
  const int i = index_at(event->position().toPoint());
  if (i >= 0 && i == pressed) click(size_t(i));
}

void ChipFlow::keyPressEvent(QKeyEvent* event) {
  const int last = int(chips_.size()) - 1;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const int to = focus_ + (event->key() == Qt::Key_Right ? 1 : -1);
      if (focus_ < 0 || to < 0 || to > last) break;
      set_focus_chip(to);
      return;
    }
    case Qt::Key_Space:
    case Qt::Key_Enter:
    case Qt::Key_Return:
      if (focus_ < 0 || focus_ > last) break;
      if (!ring_) set_focus_chip(focus_);
      click(size_t(focus_));
      return;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

bool ChipFlow::focusNextPrevChild(bool next) {
  // Tab walks the chips one by one and leaves the widget past either end.
  const int to = focus_ + (next ? 1 : -1);
  if (hasFocus() && focus_ >= 0 && to >= 0 && to < int(chips_.size())) {
    set_focus_chip(to);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

void ChipFlow::focusInEvent(QFocusEvent* event) {
  const int last = int(chips_.size()) - 1;
  if (event->reason() == Qt::TabFocusReason)
    focus_ = last >= 0 ? 0 : -1;
  else if (event->reason() == Qt::BacktabFocusReason)
    focus_ = last;
  else if (focus_ < 0 || focus_ > last)
    focus_ = last >= 0 ? 0 : -1;
  ring_ = keyboard_focus(event->reason());
  if (focus_ >= 0) update(current().rects[size_t(focus_)]);
  QWidget::focusInEvent(event);
}

void ChipFlow::focusOutEvent(QFocusEvent* event) {
  if (focus_ >= 0 && focus_ < int(chips_.size())) update(current().rects[size_t(focus_)]);
  QWidget::focusOutEvent(event);
}

bool ChipFlow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int i = index_at(help->pos());
    if (i >= 0 && cut(size_t(i)))
      QToolTip::showText(help->globalPos(), plain_tip(chips_[size_t(i)].label), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}

}  // namespace vestral_desktop::ui
