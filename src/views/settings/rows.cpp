#include "views/settings/rows.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/cards.h"
#include "ui/styles/settings.h"
#include "ui/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::settings {

class Switch::Knob : public QWidget {
 public:
  Knob(const char* id, Switch* holder) : QWidget(holder), holder_(holder) {
    setObjectName(id);
    setFixedSize(36, 20);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool on = holder_->on();
    p.setBrush(on ? theme::PRIMARY.pick() : theme::MUTED_FILL.pick().darker(115));
    p.drawRoundedRect(rect(), 10, 10);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(on ? 18 : 2, 2, 16, 16));
  }
  void mousePressEvent(QMouseEvent* e) override {
    // The operation flips the state it keeps; the switch only shows it.
    if (e->button() == Qt::LeftButton && holder_->on_toggle_) holder_->on_toggle_();
    e->accept();
  }

 private:
  Switch* holder_;
};

Switch::Switch(const char* id, std::function<void()> on_toggle)
    : on_toggle_(std::move(on_toggle)), knob_(new Knob(id, this)) {
  setObjectName(QString::fromUtf8(id) + QStringLiteral("-key"));
  setFixedSize(knob_->size());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  // The kit's ring, for focus that came from the keyboard only, fully rounded like the switch and
  // just outside it: inside, it would lie on the switch's own fill, which is the ring's colour
  // when the switch is on.
  new ui::FocusRing(this, theme::PRIMARY, 13, 3);
  ui::access::install();
}

void Switch::set_on(bool on) {
  if (on == on_) return;
  on_ = on;
  ui::access::state_changed(this, true, false);
  knob_->update();
}

void Switch::named_by(QLabel* label) { label_ = label; }

QString Switch::access_name() const { return label_ ? label_->text() : accessibleName(); }

void Switch::access_press() {
  if (on_toggle_) on_toggle_();
}

void Switch::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (on_toggle_) on_toggle_();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

QPushButton* text_button(const QString& id) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  b->setFlat(true);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

QPushButton* text_button(const char* id) { return text_button(QString::fromUtf8(id)); }

QHBoxLayout* labelled_row(QLabel* label, QWidget* right) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(12);
  row->addWidget(label, 1);
  if (right) row->addWidget(right);
  if (auto* sw = dynamic_cast<Switch*>(right)) sw->named_by(label);
  return row;
}

PillGroup pill_group(const std::vector<std::string_view>& ids) {
  PillGroup g;
  g.track = new QWidget;
  auto* row = new QHBoxLayout(g.track);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  for (const std::string_view id : ids) {
    auto* b = new QPushButton;
    b->setObjectName(qs(id));
    b->setCursor(Qt::PointingHandCursor);
    g.pills.push_back(b);
    row->addWidget(b);
    // Added once the pill sits in the track: the shadow is the pill's sibling there.
    g.shadows.push_back(new ui::CastShadow(b, 1, 2, 0, ui::style::TRANSPARENT, 6));
  }
  return g;
}

void style_pill(const PillGroup& group, size_t i, bool selected, bool compact) {
  namespace st = ui::style;
  QPushButton* pill = group.pills[i];
  group.shadows[i]->set_color(selected ? st::SEGMENT_SHADOW : st::TRANSPARENT);
  pill->setProperty("selected", selected);
  ui::access::set_choice(pill, selected);
  if (compact)
    st::apply(pill, selected ? st::SETTINGS_SEGMENT_ON : st::SETTINGS_SEGMENT);
  else
    st::apply(pill, selected ? st::SETTINGS_SEGMENT_WIDE_ON : st::SETTINGS_SEGMENT_WIDE);
}

void style_round_track(const PillGroup& group) {
  ui::style::Box track = ui::style::SEGMENT_TRACK;
  // Whole pixels only, rounded down: a radius past half the height is not drawn as a curve.
  track.radius = group.track->sizeHint().height() / 2;
  ui::style::apply(group.track, track);
}

Section section(const char* id) {
  Section s;
  s.root = new QWidget;
  s.root->setObjectName(id);
  auto* col = new QVBoxLayout(s.root);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  s.title = plain_label();
  col->addWidget(s.title);
  auto* c = ui::card();
  col->addWidget(c);
  s.body = new QVBoxLayout(c);
  s.body->setContentsMargins(20, 20, 20, 20);
  s.body->setSpacing(8);
  return s;
}

}  // namespace vestral_desktop::views::settings
