/*
 * Paints a list of fixed-height text rows in a single widget, so a row is just an index: its top
 * is the index times `row_height_`, and a y coordinate divided by that height gives the index
 * back. Painting, hover, clicks, tooltips and the accessibility calls all rely on this mapping.
 * `set_rows` swaps the contents and brings `hover_` and `current_` (indexes, -1 for none) back in
 * line with them. A click and an activating key both end in `listener_`, which receives the row's
 * key.
 */
#include "ui/painted_rows.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/paint.h"
#include "ui/theme.h"

namespace vestral_desktop::ui {

namespace {

constexpr int CELL_GAP = 6;

// `set_rows` drops an update whose rows all compare equal here, so a row field left out of this
// test could change without reaching the screen.
bool same(const PaintedRow& a, const PaintedRow& b) {
  return a.key == b.key && a.indent == b.indent && a.clickable == b.clickable &&
         a.tooltip == b.tooltip && same(a.left, b.left) && same(a.right, b.right);
}

}  // namespace

QFont font_of(const style::Text& look) { return style::font(look); }

// Both theme colours count, since painting picks one of them at draw time.
bool same(const PaintedCell& a, const PaintedCell& b) {
  return a.text == b.text && a.look.colour.light == b.look.colour.light &&
         a.look.colour.dark == b.look.colour.dark && a.look.px == b.look.px &&
         a.look.weight == b.look.weight && a.look.mono == b.look.mono;
}

bool same(const std::vector<PaintedCell>& a, const std::vector<PaintedCell>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return same(x, y); });
}

PaintedRows::PaintedRows(int row_height, QWidget* parent)
    : QWidget(parent), row_height_(row_height) {
  // Without tracking, move events arrive only while a button is held, and hover would not follow
  // the pointer.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The ring is drawn around the row the keys act on, not around the whole list.
  setProperty(access::OWN_RING, true);
  access::install();
}

void PaintedRows::set_rows(std::vector<PaintedRow> rows) {
  const bool resized = rows.size() != rows_.size();
  // This form of `std::equal` takes the second range's length on trust, so the size test must come
  // first.
  if (!resized && std::equal(rows.begin(), rows.end(), rows_.begin(),
                             [](const auto& a, const auto& b) { return same(a, b); }))
    return;
  rows_ = std::move(rows);
  hover_ = -1;
  // A list with nothing to click stays out of the tab order.
  const bool any = clickable_from(0, 1) >= 0;
  setFocusPolicy(any ? Qt::StrongFocus : Qt::NoFocus);
  // The current row is kept by index, not by key. If 8 rows with row 5 current shrink to 3, the
  // search starts at row 2 and runs downwards; finding nothing leaves -1, and the next focus picks
  // the first clickable row.
  if (current_ >= int(rows_.size()) || (current_ >= 0 && !rows_[size_t(current_)].clickable))
    current_ = clickable_from(std::max(0, std::min(current_, int(rows_.size()) - 1)), 1);
  if (resized) {
    setFixedHeight(sizeHint().height());
    updateGeometry();
  }
  update();
}

QSize PaintedRows::sizeHint() const { return {200, int(rows_.size()) * row_height_}; }

// With duplicate keys the first row wins; an unknown key gives a null rectangle.
QRect PaintedRows::row_rect(const std::string& key) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].key == key) return {0, int(i) * row_height_, width(), row_height_};
  return {};
}

int PaintedRows::index_at(int y) const {
  // Integer division rounds towards zero, so a y of -5 would otherwise land on row 0.
  if (y < 0) return -1;
  const int i = y / row_height_;
  return i < int(rows_.size()) ? i : -1;
}

std::string PaintedRows::key_at(QPoint point) const {
  const int i = index_at(point.y());
  return i < 0 ? std::string() : rows_[size_t(i)].key;
}

void PaintedRows::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect area = event->rect();
  // Only rows touching the exposed area are painted. With 24 px rows, an area from y 30 to 71
  // covers rows 1 to 2.
  const int first = std::max(0, area.top() / row_height_);
  const int last = std::min(int(rows_.size()) - 1, area.bottom() / row_height_);
  for (int i = first; i <= last; ++i) {
    const PaintedRow& row = rows_[size_t(i)];
    const QRect box(0, i * row_height_, width(), row_height_);
    if (i == hover_ && row.clickable) p.fillRect(box, theme::ACCENT_TINT.pick());
    if (i == current_ && keyboard_ring_ && hasFocus() && keys_last())
      paint_focus_ring(p, QRectF(box), 4);
    // Right cells first: the name on the left gets whatever room they leave.
    int right = box.right() - CELL_GAP;
    // Walks backwards so that the last cell ends at the right edge. In a 200 px wide row `right`
    // starts at 193: a last cell 30 px wide begins at 163, and the one before it must end at 157.
    for (auto it = row.right.rbegin(); it != row.right.rend(); ++it) {
      const QFont f = font_of(it->look);
      const int w = QFontMetrics(f).horizontalAdvance(it->text);
      p.setFont(f);
      p.setPen(it->look.colour.pick());
      p.drawText(QRect(right - w, box.top(), w, box.height()), Qt::AlignVCenter, it->text);
      right -= w + CELL_GAP;
    }
    int x = box.left() + row.indent;
    for (size_t c = 0; c < row.left.size() && x < right; ++c) {
      const auto& cell = row.left[c];
      const QFont f = font_of(cell.look);
      const QFontMetrics fm(f);
      const int room = right - x;
      // Only the first left cell is shortened with an ellipsis; later ones are cut off at the room
      // that remains, and those with no room are skipped by the loop condition.
      const QString text = c == 0 ? fm.elidedText(cell.text, Qt::ElideRight, room) : cell.text;
      const int w = std::min(room, fm.horizontalAdvance(text));
      p.setFont(f);
      p.setPen(cell.look.colour.pick());
      p.drawText(QRect(x, box.top(), w, box.height()), Qt::AlignVCenter, text);
      x += w + CELL_GAP;
    }
  }
}

// `index` must be -1 or a valid row, as `index_at` returns. Only the rows losing and gaining the
// hover are repainted.
void PaintedRows::set_hover(int index) {
  if (index == hover_) return;
  const int old = hover_;
  hover_ = index;
  const bool clickable = index >= 0 && rows_[size_t(index)].clickable;
  setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (old >= 0) update(0, old * row_height_, width(), row_height_);
  if (index >= 0) update(0, index * row_height_, width(), row_height_);
}

void PaintedRows::mouseMoveEvent(QMouseEvent* event) {
  set_hover(index_at(event->position().toPoint().y()));
}

void PaintedRows::leaveEvent(QEvent*) { set_hover(-1); }

void PaintedRows::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int i = index_at(event->position().toPoint().y());
  if (i < 0 || !rows_[size_t(i)].clickable || !listener_) return;
  // The listener may replace the rows; hand it a copy of the key.
  const std::string key = rows_[size_t(i)].key;
  listener_(key);
}

// The search includes `from` itself, and a start outside the rows gives -1, so callers can pass
// `current_ + 1` or `current_ - 1` unchecked. `step` must not be 0.
int PaintedRows::clickable_from(int from, int step) const {
  for (int i = from; i >= 0 && i < int(rows_.size()); i += step)
    if (rows_[size_t(i)].clickable) return i;
  return -1;
}

void PaintedRows::set_current(int index) {
  // A negative index means the search found no further clickable row, so the current one stays put
  // at either end of the list.
  if (index < 0 || index == current_) return;
  const int old = current_;
  current_ = index;
  if (old >= 0) update(0, old * row_height_, width(), row_height_);
  update(0, index * row_height_, width(), row_height_);
}

void PaintedRows::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Down:
      set_current(clickable_from(current_ + 1, 1));
      break;
    case Qt::Key_Up:
      set_current(clickable_from(current_ - 1, -1));
      break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      access_row_press(current_);
      break;
    default:
      // Other keys go to the base class, which leaves them unaccepted so that a parent can handle
      // them.
      return QWidget::keyPressEvent(event);
  }
  event->accept();
}

void PaintedRows::focusInEvent(QFocusEvent* event) {
  keyboard_ring_ = keyboard_focus(event->reason());
  // Gives the keys a row to act on before the first arrow press.
  if (current_ < 0) current_ = clickable_from(0, 1);
  if (current_ >= 0) update(0, current_ * row_height_, width(), row_height_);
  QWidget::focusInEvent(event);
}

void PaintedRows::focusOutEvent(QFocusEvent* event) {
  keyboard_ring_ = false;
  if (current_ >= 0) update(0, current_ * row_height_, width(), row_height_);
  QWidget::focusOutEvent(event);
}

QString PaintedRows::access_row_name(int row) const {
  if (row < 0 || row >= int(rows_.size())) return {};
  QStringList words;
  for (const auto& cell : rows_[size_t(row)].left) words << cell.text;
  for (const auto& cell : rows_[size_t(row)].right) words << cell.text;
  return words.join(QLatin1Char(' '));
}

QRect PaintedRows::access_row_rect(int row) const {
  return {0, row * row_height_, width(), row_height_};
}

bool PaintedRows::access_row_clickable(int row) const {
  return row >= 0 && row < int(rows_.size()) && rows_[size_t(row)].clickable;
}

void PaintedRows::access_row_press(int row) {
  // The range test inside `access_row_clickable` also covers -1, so Enter with no current row does
  // nothing.
  if (!access_row_clickable(row) || !listener_) return;
  // The listener may replace the rows; hand it a copy of the key.
  const std::string key = rows_[size_t(row)].key;
  listener_(key);
}

bool PaintedRows::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int i = index_at(help->pos().y());
    if (i >= 0 && !rows_[size_t(i)].tooltip.isEmpty())
      QToolTip::showText(help->globalPos(), plain_tip(rows_[size_t(i)].tooltip), this);
    else
      QToolTip::hideText();
    // Handled even for a row without a tooltip, after hiding the tip a previous row may have left
    // up.
    return true;
  }
  return QWidget::event(event);
}

}  // namespace vestral_desktop::ui
