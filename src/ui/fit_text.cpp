#include "ui/fit_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <compare>
#include <memory>
#include <vector>

namespace vestral_desktop::fit_text {

namespace {

bool is_break(QChar c) { return c == u'\r' || c == u'\n'; }

// The Unicode White_Space property; every such character lies in the BMP.
bool is_white_space(char16_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

bool is_ascii_punct(char16_t c) {
  return (c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

QString candidate(const QString& text, qsizetype b) {
  qsizetype end = b;
  while (end > 0) {
    const char16_t c = text[end - 1].unicode();
    if (!is_white_space(c) && !is_ascii_punct(c)) break;
    --end;
  }
  QString out;
  out.reserve(end + 1);
  out.append(QStringView(text).left(end));
  out.append(QChar(ELLIPSIS));
  return out;
}

// Grapheme boundaries from 0 up to the largest one not beyond `pos`.
std::vector<qsizetype> boundaries_up_to(const QString& text, qsizetype pos) {
  std::vector<qsizetype> out{0};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype b = finder.toNextBoundary(); b > 0 && b <= pos; b = finder.toNextBoundary())
    out.push_back(b);
  return out;
}

}  // namespace

QString one_line(const QString& text) {
  if (std::none_of(text.cbegin(), text.cend(), is_break)) return text;
  QString out = text;
  out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  for (QChar& c : out)
    if (is_break(c)) c = u' ';
  return out;
}

QString fit_end(const QString& text, const Measure& measure, double max_width) {
  const Line whole = measure(text);
  if (std::strong_order(max_width, whole.width) >= 0) return QString(text.constData(), text.size());
  const Line ellipsis = measure(QString(QChar(ELLIPSIS)));
  const double room = std::max(max_width - ellipsis.width, 0.0);
  const qsizetype pos = whole.index_at(room).value_or(text.size());
  const auto bounds = boundaries_up_to(text, pos);
  for (auto it = bounds.rbegin(); it != bounds.rend(); ++it) {
    QString cut = candidate(text, *it);
    if (*it == 0) return cut;
    if (measure(cut).width <= max_width) return cut;
  }
  return QString(QChar(ELLIPSIS));
}

Measure font_measure(const QFont& font) {
  return [font](const QString& s) {
    auto layout = std::make_shared<QTextLayout>(s, font);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) line.setLeadingIncluded(false);
    layout->endLayout();
    const double width = line.isValid() ? line.naturalTextWidth() : 0.0;
    return Line{width, [layout, width](double x) -> std::optional<qsizetype> {
                  if (x >= width) return std::nullopt;
                  const QTextLine l = layout->lineAt(0);
                  if (!l.isValid()) return std::nullopt;
                  return l.xToCursor(x, QTextLine::CursorOnCharacter);
                }};
  };
}

// One per widget whose widening can give a cut text room: the window, and the box the text sits
// in (a neighbour in the next column growing narrower widens the box, not the window). A text
// cut for the room it was given asks for its whole width again once either is wider than it was
// at the cut. Only a widening past that width starts it: a hint that shrinks around a cut text
// may shrink and regrow the boxes around it, and those widths would start it again and again.
class WidenWatch final : public QObject {
 public:
  static WidenWatch* of(QWidget* widget) {
    for (QObject* c : widget->children())
      if (auto* w = dynamic_cast<WidenWatch*>(c)) return w;
    return new WidenWatch(widget);
  }
  QWidget* widget() const { return static_cast<QWidget*>(parent()); }
  void add(FitText* t) { texts_.insert(t); }
  void remove(FitText* t) { texts_.remove(t); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::Resize) return false;
    const int width = static_cast<QResizeEvent*>(e)->size().width();
    const QSet<FitText*> told = texts_;  // a text leaves the set once it asks for its whole width
    for (FitText* t : told)
      if (texts_.contains(t)) t->widened(this, width);
    return false;
  }

 private:
  explicit WidenWatch(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
  QSet<FitText*> texts_;
};

double snap_line_height(double logical, double scale_factor) {
  const double device = logical * scale_factor;
  const double magnitude = std::ceil(std::abs(device) - 0.5);
  return std::copysign(magnitude, device) / scale_factor;
}

FitText::FitText(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text), shown_(text) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  ui::access::install();
  setAccessibleName(text_);
}

FitText::~FitText() {
  if (window_watch_) window_watch_->remove(this);
  if (box_watch_) box_watch_->remove(this);
}

void FitText::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  hint_.reset();
  claim_whole();
  updateGeometry();
  refit(false);
}

void FitText::set_color(theme::Pair color) {
  color_ = color;
  update();
}

void FitText::set_line_height(double relative) {
  relative_line_height_ = relative;
  hint_.reset();
  updateGeometry();
}

double FitText::line_height() const {
  const QFont f = font();
  const double logical = relative_line_height_ ? *relative_line_height_ * f.pixelSize()
                                               : QFontMetricsF(f).lineSpacing();
  return snap_line_height(logical, devicePixelRatioF());
}

QSize FitText::sizeHint() const {
  if (!hint_) {
    const double w = font_measure(font())(text_).width;
    hint_ = QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(line_height())));
  }
  if (cut_width_) return {*cut_width_, hint_->height()};
  return *hint_;
}

QSize FitText::minimumSizeHint() const { return {0, static_cast<int>(std::ceil(line_height()))}; }

bool FitText::sized_by_content() const {
  const QSizePolicy::Policy h = sizePolicy().horizontalPolicy();
  return h != QSizePolicy::Ignored && !(h & QSizePolicy::ExpandFlag);
}

void FitText::claim_whole() {
  if (window_watch_) window_watch_->remove(this);
  if (box_watch_) box_watch_->remove(this);
  if (!cut_width_) return;
  cut_width_.reset();
  updateGeometry();
}

void FitText::widened(const WidenWatch* watch, int width) {
  if (watch == window_watch_ && width > cut_in_window_) claim_whole();
  if (watch == box_watch_ && width > cut_in_box_) claim_whole();
}

void FitText::watch_widening(QPointer<WidenWatch>& watch, QWidget* widget, int& width_at_cut) {
  if (!watch || watch->widget() != widget) {
    if (watch) watch->remove(this);
    watch = WidenWatch::of(widget);
  }
  watch->add(this);
  width_at_cut = widget->width();
}

void FitText::refit(bool given) {
  if (target_ < 0) target_ = width();
  const Measure measure = font_measure(font());
  QString next = fit_end(text_, measure, target_);
  if (next != shown_) {
    shown_ = std::move(next);
    update();
  }
  if (!sized_by_content()) {
    claim_whole();
    return;
  }
  // The width the shown text needs, within what the layout gave (the whole text's is the hint).
  const bool cut = shown_ != text_;
  sizeHint();
  const int shown_width = cut ? static_cast<int>(std::ceil(measure(shown_).width)) : hint_->width();
  const int need = std::min(shown_width, target_);
  if (cut && given) {
    // The row lays out again around the cut text; until the window or the box it sits in is
    // wider, that is the width this text asks for. Only a width the layout gave is one to ask
    // around: before the first layout the width is the toolkit's default.
    watch_widening(window_watch_, window(), cut_in_window_);
    if (QWidget* box = parentWidget(); box && !isWindow())
      watch_widening(box_watch_, box, cut_in_box_);
    if (cut_width_ != need) {
      cut_width_ = need;
      updateGeometry();
    }
  } else if (!cut) {
    claim_whole();
  }
  const int own = std::max(need, minimumWidth());
  if (own == width()) return;
  narrowed_to_ = own;
  resize(own, height());
}

void FitText::resizeEvent(QResizeEvent*) {
  if (width() == narrowed_to_) return;
  narrowed_to_ = -1;
  // A width between the cut text's and the one it was cut for is the layout placing the cut
  // text: the cut stays. Any other width is one to cut for.
  const int w = width();
  if (!(cut_width_ && w >= *cut_width_ && w <= target_)) target_ = w;
  refit(true);
}

void FitText::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    hint_.reset();
    claim_whole();
    updateGeometry();
    refit(false);
  }
  QWidget::changeEvent(e);
}

bool FitText::event(QEvent* e) {
  if (e->type() == theme::theme_changed_event()) update();
  return QWidget::event(e);
}

void FitText::paintEvent(QPaintEvent*) {
  if (shown_.isEmpty()) return;
  QPainter p(this);
  p.setFont(font());
  p.setPen(color_ ? color_->pick() : palette().color(QPalette::WindowText));
  const QFontMetricsF fm(font());
  const double baseline = (line_height() - fm.height()) / 2 + fm.ascent();
  p.drawText(QPointF(0, baseline), shown_);
}

}  // namespace vestral_desktop::fit_text
