#include "views/models/actions.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>
#include <limits>
#include <vector>

#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/models/ops.h"
#include "app/selection/ops.h"
#include "ui/access.h"
#include "ui/styles.h"
#include "ui/styles/models.h"
#include "ui/widgets.h"
#include "views/models/bits.h"
#include "views/text.h"

namespace vestral_desktop::views::models {

namespace st = ui::style;
using app::models::Action;
using app::models::ActionKind;
using app::models::UpdateControl;

namespace {

QLabel* muted_pill(const std::string& id, const std::string& label, const std::string& tip) {
  auto* l = plain_label(qs(label));
  if (!id.empty()) l->setObjectName(qs(id));
  if (!tip.empty()) ui::access::set_tip(l, qs(tip));
  st::apply(l, st::ROW_PILL_MUTED);
  return l;
}

// The running download's progress, its destination included: beyond 160 px its end (the
// destination) is cut with "…" and the whole text is the tooltip, so the row keeps to the page.
QLabel* busy_pill(const std::string& label) {
  QLabel* l = muted_pill({}, label, {});
  l->ensurePolished();
  const QString whole = l->text();
  const QString shown = l->fontMetrics().elidedText(whole, Qt::ElideRight, 160);
  if (shown != whole) {
    l->setText(shown);
    ui::access::set_tip(l, whole);
  }
  return l;
}

QPushButton* cancel_button(app::Desktop& d, const std::string& id) {
  app::Desktop* desk = &d;
  return clickable(qs(id), qtr("models.cancel"), st::PILL_CANCEL,
                   [desk] { desk->get<app::DownloadsOps>().cancel_download(); });
}

QPushButton* cta_button(const std::string& id, const std::string& label,
                        std::function<void()> on_click) {
  auto* b = ui::cta_button(qs(id), st::ROW_CTA, std::move(on_click));
  b->setText(qs(label));
  return b;
}

// A label that asks for one line where there is room and wraps its words onto more lines where
// there is not (a plain wrapping label asks for a width of its own choosing, and would wrap in a
// wide row too).
class LineFirstLabel : public QLabel {
 public:
  explicit LineFirstLabel(const QString& text) : QLabel(text) { setWordWrap(true); }
  QSize sizeHint() const override {
    ensurePolished();
    const QMargins m = contentsMargins();
    // A pixel of slack: the text layout that wraps measures a line a little wider than the
    // font's advance.
    return {fontMetrics().horizontalAdvance(text()) + 2 + m.left() + m.right() + 2 * margin(),
            minimumSizeHint().height()};
  }
};

// A button laid out by the labels it holds rather than by its own (empty) text: as wide as they
// ask on one line, and as tall as their lines at the width it is given.
class LabelledButton : public QPushButton {
 public:
  QSize sizeHint() const override { return layout()->totalSizeHint(); }
  QSize minimumSizeHint() const override { return layout()->totalMinimumSize(); }
};

// The looks of the chip's texts follow the pointer over the chip: their own sheets, which the
// chip's hover does not reach, are set anew as it comes and goes.
class ChipTexts : public QObject {
 public:
  struct Part {
    QLabel* label;
    const st::Box* rest;
    const st::Box* hover;
  };
  ChipTexts(QPushButton* chip, std::vector<Part> parts) : QObject(chip), parts_(std::move(parts)) {
    chip->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    auto* chip = static_cast<QWidget*>(watched);
    switch (e->type()) {
      case QEvent::Enter:
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::EnabledChange:
        show(e->type() == QEvent::Enter ||
                 (e->type() == QEvent::EnabledChange && chip->underMouse()),
             chip);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void show(bool hovered, const QWidget* chip) {
    const bool lit = hovered && chip->isEnabled();
    for (const Part& p : parts_) st::apply(p.label, lit ? *p.hover : *p.rest);
  }
  std::vector<Part> parts_;
};

// The chip of a model in use: a green dot, the label and a "›", each in its own size and
// colour inside the chip's box, so the button holds three labels rather than one text. The label
// of the writing model lists every mode it serves: in a row too narrow for all of them it wraps
// onto more lines, so the row keeps to the page's width.
QPushButton* in_use_chip(const Action& a, std::function<void()> on_click) {
  auto* chip = new LabelledButton;
  chip->setObjectName(qs(a.id));
  chip->setCursor(Qt::PointingHandCursor);
  st::apply(chip, st::IN_USE_CHIP);
  QObject::connect(chip, &QPushButton::clicked, chip, [f = std::move(on_click)] { f(); });
  // Grows as tall as its wrapped label; the slot centres it in the row.
  chip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(6);
  const auto part = [&](QLabel* l, const st::Box& look) {
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    st::apply(l, look);
    row->addWidget(l);
  };
  part(plain_label(QStringLiteral("●")), st::IN_USE_DOT);
  auto* label = new LineFirstLabel(qs(a.label));
  label->setTextFormat(Qt::PlainText);
  part(label, st::IN_USE_LABEL);
  QLabel* mark = plain_label(QStringLiteral("›"));
  part(mark, st::IN_USE_MARK);
  new ChipTexts(chip, {{label, &st::IN_USE_LABEL, &st::IN_USE_LABEL_HOVER},
                       {mark, &st::IN_USE_MARK, &st::IN_USE_MARK_HOVER}});
  ui::access::set_tip(chip, qs(a.tip));
  chip->setEnabled(a.clickable);
  return chip;
}

}  // namespace

// Unlike clear_layout, the old children leave the tree at once, so a lookup by id right after a
// render finds only the new ones.
void drop_children(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    } else if (QLayout* l = item->layout()) {
      drop_children(l);
      delete l;
      continue;
    }
    delete item;
  }
}

ActionSlot::ActionSlot(app::Desktop& d, QWidget* parent) : QWidget(parent), d_(d) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(8);
}

namespace {

// Two decisions that differ in nothing but the ids their controls carry.
bool same_but_ids(Action x, const Action& y) {
  x.id = y.id;
  x.cancel_id = y.cancel_id;
  if (x.update && y.update) {
    x.update->id = y.update->id;
    x.update->cancel_id = y.update->cancel_id;
  }
  return x == y;
}

}  // namespace

void ActionSlot::show_action(const Action& a, data::domain::Domain cap, const std::string& target,
                             uint64_t look) {
  if (shown_ == a && cap_ == cap && target_ == target && look_ == look) return;
  // A row that now serves another model (a search swapped it in) with the same control keeps the
  // control and gives it the new model's id: a click reads the slot's target when it comes.
  const bool keep = shown_ && look == look_ && lone_ && same_but_ids(*shown_, a);
  shown_ = a;
  cap_ = cap;
  target_ = target;
  look_ = look;
  if (!keep) return rebuild();
  lone_->setObjectName(qs(a.id));
  st::apply(lone_, *lone_box_);
}

void ActionSlot::rebuild() {
  // The clicked control (install, cancel, start) usually gives way to another. Hidden while it
  // holds the focus, it would pass the focus on down the window's order, and the page would
  // scroll to wherever that lands, away from the row the user is looking at. The slot holds
  // the focus while its controls are made anew, then hands it to the new control.
  QWidget* focused = QApplication::focusWidget();
  const bool had_focus = focused && isAncestorOf(focused);
  if (had_focus) setFocus(Qt::OtherFocusReason);
  drop_children(row_);
  fill();
  if (!had_focus || !hasFocus()) return;
  for (int i = 0; i < row_->count(); ++i)
    if (QWidget* w = row_->itemAt(i)->widget();
        w && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
}

void ActionSlot::fill() {
  lone_ = nullptr;
  lone_box_ = nullptr;
  const Action& a = *shown_;
  app::Desktop* desk = &d_;
  const std::string target = target_;
  const auto cap = cap_;
  // The one control of a decision that shows one, which a swap to another model keeps.
  auto lone = [this](QWidget* w, const st::Box& box) {
    lone_ = w;
    lone_box_ = &box;
    row_->addWidget(w);
  };
  if (a.update) {
    const UpdateControl& u = *a.update;
    switch (u.kind) {
      case UpdateControl::Kind::Button:
        row_->addWidget(clickable(qs(u.id), qs(u.label), st::ROW_SECONDARY, [desk, target] {
          desk->get<app::DownloadsOps>().download_model_inner(target, true, false, std::nullopt);
        }));
        break;
      case UpdateControl::Kind::Wait:
        row_->addWidget(muted_pill(u.id, u.label, u.tip));
        break;
      case UpdateControl::Kind::Busy:
        row_->addWidget(busy_pill(u.label));
        row_->addWidget(cancel_button(d_, u.cancel_id));
        break;
    }
  }
  auto start = [desk, cap, target] { desk->get<app::SelectionOps>().start_using(cap, target); };
  // What the slot shows when the click comes, which a swap to another model changes.
  auto start_shown = [this] { d_.get<app::SelectionOps>().start_using(cap_, target_); };
  switch (a.kind) {
    case ActionKind::Download: {
      auto download = [this] {
        d_.get<app::DownloadsOps>().download_model_inner(target_, false, false, std::nullopt);
      };
      if (a.update)
        row_->addWidget(cta_button(a.id, a.label, download));
      else
        lone(cta_button(a.id, a.label, download), st::ROW_CTA);
      break;
    }
    case ActionKind::Start:
      if (a.update)
        row_->addWidget(a.outlined ? clickable(qs(a.id), qs(a.label), st::ROW_SECONDARY, start)
                                   : cta_button(a.id, a.label, start));
      else if (a.outlined)
        lone(clickable(qs(a.id), qs(a.label), st::ROW_SECONDARY, start_shown), st::ROW_SECONDARY);
      else
        lone(cta_button(a.id, a.label, start_shown), st::ROW_CTA);
      break;
    case ActionKind::InUse:
      row_->addWidget(in_use_chip(a, start), 0, Qt::AlignVCenter);
      break;
    case ActionKind::Busy:
      row_->addWidget(busy_pill(a.label));
      row_->addWidget(cancel_button(d_, a.cancel_id));
      break;
    default:
      if (a.update)
        row_->addWidget(muted_pill(a.id, a.label, a.tip));
      else
        lone(muted_pill(a.id, a.label, a.tip), st::ROW_PILL_MUTED);
      break;
  }
}

IdCopy::IdCopy(app::Desktop& d, std::string scope, QWidget* parent)
    : QPushButton(parent), d_(d), scope_(std::move(scope)) {
  setCursor(Qt::PointingHandCursor);
  QObject::connect(this, &QPushButton::clicked, this,
                   [this] { d_.get<app::ModelsOps>().copy_id(scope_ + "-" + text_, text_); });
}

void IdCopy::sync(const std::string& text, const std::optional<app::CopyFlash>& flash,
                  uint64_t look) {
  const std::string key = scope_ + "-" + text;
  std::optional<std::string> status;
  bool done = false;
  if (flash && flash->id == key) {
    status = std::string(i18n::tr(flash->ok ? "models.copied" : "copy.failed"));
    done = flash->ok;
  }
  if (text == text_ && status == status_ && look == look_) return;
  text_ = text;
  status_ = status;
  look_ = look;
  setObjectName(qs("idcopy-" + key));
  st::apply(this, done ? st::ID_COPY_DONE : st::ID_COPY);
  // The id is cut to at most 220 px in the button's own font; the tooltip and the copy keep it
  // whole.
  ensurePolished();
  relabel(std::numeric_limits<int>::max() / 2);
  whole_ = QPushButton::sizeHint();
  chrome_ = whole_.width() - fontMetrics().horizontalAdvance(QPushButton::text());
  if (least_ > 0 && width() < whole_.width()) relabel(width() - chrome_);
  updateGeometry();
  ui::access::set_tip(this, qs(text) + QStringLiteral(" · ") + qtr("models.copy_id_tip"));
  // Heard as what a press does and with the whole id, never the cut one and the "⧉".
  setAccessibleName(
      qs(i18n::trf("models.copy_id_named", {{"id", dessaro_core::text::isolate(text)}})));
}

void IdCopy::relabel(int room) {
  const QString tail = QStringLiteral("  ") + (status_ ? qs(*status_) : QStringLiteral("⧉"));
  const QFontMetrics fm = fontMetrics();
  const QString id = qs(text_);
  // Measured apart, the id and its status can add up to a pixel more than the line they make
  // together, which the room was measured from: the whole line is what must fit.
  if (fm.horizontalAdvance(id + tail) <= room && fm.horizontalAdvance(id) <= ID_COPY_MAX_WIDTH) {
    setText(id + tail);
    return;
  }
  const int id_room = std::min(room - fm.horizontalAdvance(tail), ID_COPY_MAX_WIDTH);
  setText(fm.elidedText(id, Qt::ElideRight, std::max(0, id_room)) + tail);
}

void IdCopy::shrink_to(int least) {
  least_ = least;
  setSizePolicy(least > 0 ? QSizePolicy::Maximum : QSizePolicy::Minimum,
                sizePolicy().verticalPolicy());
  updateGeometry();
}

QSize IdCopy::sizeHint() const { return whole_.isValid() ? whole_ : QPushButton::sizeHint(); }

QSize IdCopy::minimumSizeHint() const {
  const QSize hint = sizeHint();
  return least_ > 0 ? QSize(std::min(least_, hint.width()), hint.height()) : hint;
}

void IdCopy::resizeEvent(QResizeEvent* e) {
  QPushButton::resizeEvent(e);
  if (least_ > 0 && whole_.isValid()) relabel(width() - chrome_);
}

Pager::Pager(std::string scope, std::function<void(uint64_t)> set_page, QWidget* parent)
    : QWidget(parent), scope_(std::move(scope)), set_page_(std::move(set_page)) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(4);
}

void Pager::sync(uint64_t c, uint64_t p, uint64_t look) {
  if (c == current_ && p == pages_ && look == look_) return;
  current_ = c;
  pages_ = p;
  look_ = look;
  // The clicked button holds the focus. Hiding it would pass the focus on down the window's
  // order, and the page's scroll area would scroll to wherever it lands, after the click has
  // brought the page back to its top. The pager keeps the focus while its buttons are made
  // anew, then hands it to the button of the same name.
  QWidget* focused = QApplication::focusWidget();
  const bool had_focus = focused && isAncestorOf(focused);
  const QString focused_id = had_focus ? focused->objectName() : QString();
  if (had_focus) setFocus(Qt::OtherFocusReason);
  drop_children(row_);
  auto nav = [&](std::string_view name, std::string_view key, bool enabled, uint64_t target) {
    auto* b = clickable(qs(scope_ + "-page-" + std::string(name)), qtr(key), st::PAGER_NAV,
                        [f = set_page_, target] { f(target); });
    b->setEnabled(enabled);
    row_->addWidget(b);
  };
  nav("first", "models.page.first", c != 0, 0);
  nav("prev", "models.page.prev", c != 0, c == 0 ? 0 : c - 1);
  for (const auto& cell : app::models::pager_cells(c, p)) {
    if (!cell) {
      auto* dots = plain_label(QStringLiteral("…"));
      st::apply(dots, st::BODY_MUTED);
      row_->addWidget(dots);
      continue;
    }
    const uint64_t n = *cell;
    auto* b = clickable(qs(scope_ + "-page-num-" + std::to_string(n)), QString::number(n + 1),
                        n == c ? st::PAGER_NUM_ON : st::PAGER_NUM, [f = set_page_, n] { f(n); });
    b->setMinimumWidth(28);
    row_->addWidget(b);
  }
  nav("next", "models.page.next", c + 1 < p, c + 1);
  nav("last", "models.page.last", c + 1 < p, p == 0 ? 0 : p - 1);
  row_->addStretch(1);
  if (!had_focus || !hasFocus()) return;
  // A button that now leads nowhere is disabled: the current page's number takes the focus.
  auto* next = findChild<QPushButton*>(focused_id, Qt::FindDirectChildrenOnly);
  if (!next || !next->isEnabled())
    next = findChild<QPushButton*>(qs(scope_ + "-page-num-" + std::to_string(c)),
                                   Qt::FindDirectChildrenOnly);
  if (next) next->setFocus(Qt::OtherFocusReason);
}

}  // namespace vestral_desktop::views::models
