/*
 * Collects the parts of a notice as a value and lays them out as one row. The builder calls work
 * on a temporary and hand it on by move, so they chain up to build, which places dot, text column,
 * actions and cross from left to right. Until then the banner owns the action widgets; afterwards
 * the returned row owns them through Qt's parent links. Row and Dot pick their colours while
 * painting, whereas Cross stores its colour and renews it on hover and theme events.
 */
#include "ui/banner.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "ui/paint.h"

namespace vestral_desktop::ui {

namespace {

constexpr theme::Pair WARN{theme::hex("#a9710a"), theme::hex("#d9a441")};
constexpr theme::Pair ERROR{theme::hex("#c2410c"), theme::hex("#e8804f")};

class Row : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::MUTED_FILL.pick());
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

// A 6 px disc 6 px below the top, beside the title's first line.
class Dot : public QWidget {
 public:
  explicit Dot(BannerTone tone) : tone_(tone) { setFixedSize(6, 12); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(banner_accent(tone_).pick());
    p.drawEllipse(QRectF(0, 6, 6, 6));
  }

 private:
  BannerTone tone_;
};

QLabel* wrapped(const QString& text, int px, theme::Pair color) {
  auto* l = new QLabel(text);
  // Titles and details may hold characters such as < or &; as plain text they are shown as
  // written, not read as markup.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setMinimumWidth(0);
  l->setFont(theme::ui_font(px));
  follow_text_color(l, color);
  return l;
}

// "✕" in muted ink that turns to ink under the pointer and calls its handler on click.
class Cross : public QLabel {
 public:
  Cross(const QString& id, std::function<void()> on_click)
      : QLabel(QStringLiteral("\u2715")), on_click_(std::move(on_click)) {
    setObjectName(id);
    setFont(theme::ui_font(14));
    setContentsMargins(4, 0, 4, 0);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without this attribute Qt sends no HoverEnter or HoverLeave, and the ink would not change
    // under the pointer.
    setAttribute(Qt::WA_Hover);
    recolor();
  }

 protected:
  bool event(QEvent* e) override {
    // The ink sits in the label's palette rather than being picked at paint time, so a theme
    // change has to write it again.
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave ||
        e->type() == theme::theme_changed_event()) {
      recolor(e->type() == QEvent::HoverEnter);
    }
    return QLabel::event(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The click counts on release and only inside the cross, so a press can be called off by
    // dragging away before letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click_)
      on_click_();
  }

 private:
  void recolor(bool hover = false) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, (hover ? theme::INK : theme::MUTED_INK).pick());
    setPalette(p);
  }
  std::function<void()> on_click_;
};

}  // namespace

theme::Pair banner_accent(BannerTone tone) { return tone == BannerTone::Warn ? WARN : ERROR; }

Banner::Banner(QString title, BannerTone tone) : title_(std::move(title)), tone_(tone) {}

Banner Banner::detail(QString text) && {
  // An empty text never reaches detail_, so build needs no check for a blank line.
  if (!text.isEmpty()) detail_ = std::move(text);
  return std::move(*this);
}

Banner Banner::action(QWidget* control) && {
  // Ownership passes to the banner here: one dropped without build deletes its controls, so the
  // caller must not delete or reuse them.
  actions_.emplace_back(control);
  return std::move(*this);
}

Banner Banner::dismiss(QString id, std::function<void()> on_click) && {
  dismiss_ = Dismiss{std::move(id), std::move(on_click)};
  return std::move(*this);
}

std::optional<QString> Banner::dismiss_id() const {
  if (!dismiss_) return std::nullopt;
  return dismiss_->id;
}

// The row comes back without a parent, so the caller has to put it in a layout or give it one.
QWidget* Banner::build() && {
  auto* row = new Row;
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(12, 8, 12, 8);
  h->setSpacing(8);
  h->addWidget(new Dot(tone_), 0, Qt::AlignTop);

  auto* column = new QWidget;
  column->setMinimumWidth(0);
  // The column asks for no width of its own and takes what the dot, actions and cross leave, so a
  // long title wraps instead of widening the row.
  column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  auto* title = wrapped(title_, 14, banner_accent(tone_));
  v->addWidget(title);
  if (detail_) v->addWidget(wrapped(*detail_, 12, theme::MUTED_INK));
  // When the actions are taller than the text, the spare height gathers below the lines and the
  // title stays level with the dot.
  v->addStretch(1);
  h->addWidget(column, 1);

  if (!actions_.empty()) {
    auto* group = new QWidget;
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* a = new QHBoxLayout(group);
    a->setContentsMargins(0, 0, 0, 0);
    a->setSpacing(8);
    // `release` gives up the unique_ptr's claim as the layout makes `group` the parent; keeping
    // both owners would delete the control twice. The emptied pointers are then cleared, so
    // action_count() is 0 after build.
    for (auto& w : actions_) a->addWidget(w.release(), 0, Qt::AlignVCenter);
    actions_.clear();
    h->addWidget(group, 0, Qt::AlignTop);
  }
  if (dismiss_)
    h->addWidget(new Cross(dismiss_->id, std::move(dismiss_->on_click)), 0, Qt::AlignTop);
  return row;
}

}  // namespace vestral_desktop::ui
