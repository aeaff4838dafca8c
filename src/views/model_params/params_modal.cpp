#include "views/model_params/params_modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "app/catalog/ops.h"
#include "app/core/text_input.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/model_params/ops.h"
#include "app/model_params/rules.h"
#include "app/models/rules.h"
#include "app/settings/ops.h"
#include "data/models_view.h"
#include "ui/access.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/paint.h"
#include "ui/styles.h"
#include "ui/styles/models.h"
#include "ui/widgets.h"
#include "views/models/actions.h"
#include "views/models/bits.h"
#include "views/text.h"
#include "views/write/slots.h"

namespace vestral_desktop::views {

namespace {

namespace st = ui::style;
namespace pr = app::model_params;
using app::ParamsPanel;
using app::ShowState;
using models::clickable;
using models::drop_children;

// The card, its padding, a row's input cell and the gaps between a row's cells.
constexpr int CARD_WIDTH = 440;
constexpr int CARD_PAD = 20;
constexpr int INPUT_CELL = 150;
constexpr int CELL_GAP = 10;
// A choice row's option list: its width, and how far from the trigger's top (or bottom, for a
// list that opens upwards) it starts.
constexpr int OPTION_LIST_WIDTH = 180;
constexpr int OPTION_LIST_OFFSET = 32;
// The body's scroll bar, which may show beside the rows.
constexpr int SCROLL_BAR = 16;

// A source tag's colour: the user's own value, the factory's, or one the engine chose.
const st::Text& tag_look(std::string_view tag_key) {
  if (tag_key == "models.params.src_user") return st::PARAMS_TAG_USER;
  if (tag_key == "models.params.src_factory" || tag_key == "models.params.src_factory_no_think")
    return st::PARAMS_TAG_FACTORY;
  return st::PARAMS_TAG_AUTO;
}

QLabel* line(const QString& text, const st::Text& look, const QString& id = {}) {
  auto* l = plain_label(text);
  l->setWordWrap(true);
  if (!id.isEmpty()) l->setObjectName(id);
  st::apply(l, look);
  return l;
}

QWidget* group_label(std::string_view key) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(line(qtr(key), st::PARAMS_GROUP));
  auto* rule = new QFrame;
  rule->setFixedHeight(1);
  rule->setAttribute(Qt::WA_StyledBackground);
  st::apply(rule, st::PARAMS_RULE);
  row->addWidget(rule, 1);
  return w;
}

// The trailing cell: 40 px, or the width of the reset link where its text is longer, so that
// rows with and without a reset line up in either language.
int trailing_width() {
  QFont f = QApplication::font();
  f.setPixelSize(st::PARAMS_RESET.px);
  return std::max(40, QFontMetrics(f).horizontalAdvance(qtr("models.params.reset_one")) + 2);
}

// Label and source tag on the left; the input in a 150 px cell; the trailing cell.
QWidget* label_row(const QString& label, std::optional<std::string_view> src, QWidget* input,
                   QWidget* trailing) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(CELL_GAP);
  auto* left = new QHBoxLayout;
  left->setSpacing(6);
  auto* name = plain_label(label);
  st::apply(name, st::BODY);
  left->addWidget(name);
  if (src) {
    const std::string_view key = pr::source_tag_key(*src);
    const st::Text& look = tag_look(key);
    auto* tag = plain_label(qtr(key));
    st::apply(tag, look);
    left->addWidget(tag);
  }
  left->addStretch(1);
  row->addLayout(left, 1);
  auto* cell = new QWidget;
  cell->setFixedWidth(INPUT_CELL);
  auto* c = new QHBoxLayout(cell);
  c->setContentsMargins(0, 0, 0, 0);
  c->addStretch(1);
  if (input) c->addWidget(input);
  row->addWidget(cell);
  auto* tail = new QWidget;
  tail->setFixedWidth(trailing_width());
  auto* t = new QHBoxLayout(tail);
  t->setContentsMargins(0, 0, 0, 0);
  t->addStretch(1);
  if (trailing) t->addWidget(trailing);
  row->addWidget(tail);
  return w;
}

// A label longer than its button's room (a long GPU name) is cut at its end with "…", keeping a
// trailing mark ("(unavailable)", "(integrated)") after the cut; the whole label is then its
// tooltip. `lead` is text before the label (the option's check mark); `reserved` is room the
// button keeps for a child of its own (the arrow).
void fit_label(QPushButton* b, const QString& lead, const QString& label, const st::Box& look,
               int width, int reserved) {
  b->ensurePolished();
  const QFontMetrics fm(b->font());
  const int room = width - reserved - 2 * (look.pad_h + 1) - fm.horizontalAdvance(lead);
  if (fm.horizontalAdvance(label) <= room) return;
  QString mark;
  for (const char* key : {"models.params.device_absent", "models.params.device_integrated"})
    if (const QString m = qtr(key); !m.isEmpty() && label.endsWith(m) && label.size() > m.size())
      mark = m;
  // The name keeps at least half the room; a mark longer than the rest is cut in its turn.
  const QString name = label.left(label.size() - mark.size());
  const QString shown_name =
      fm.elidedText(name, Qt::ElideRight, std::max(room / 2, room - fm.horizontalAdvance(mark)));
  const QString shown_mark =
      fm.elidedText(mark, Qt::ElideRight, room - fm.horizontalAdvance(shown_name));
  b->setText(lead + shown_name + shown_mark);
  ui::access::set_tip(b, label);
  b->setAccessibleName(label);
}

// The option list unfolds under (or, for rows low in the card, above) its trigger.
// The choice row; while it is open, `list` receives its option list, which the dialog floats
// over the rows around it, anchored to `trigger`.
// An open option list, with Tab and Shift-Tab kept on its options and its trigger while it stays
// open: the rows it floats over are out of reach of the pointer, and so of the keys.
class ChoiceList : public QFrame {
 public:
  std::function<bool(bool)> tab;

 protected:
  bool focusNextPrevChild(bool next) override {
    return (tab && tab(next)) || QFrame::focusNextPrevChild(next);
  }
};

struct OpenList {
  QPointer<ChoiceList> list;
  QPointer<QWidget> trigger;
  bool opens_up = false;
};

QWidget* select_row(app::Desktop& d, const pr::SelectSpec& spec, const serve::ParamRow* row,
                    bool disabled, bool open, OpenList& out) {
  app::Desktop* desk = &d;
  const size_t active = pr::active_option_idx(
      spec.options, row ? std::optional<std::string_view>(row->value) : std::nullopt);
  const bool stale = pr::stale_choice(
      spec.options, row ? std::optional<std::string_view>(row->value) : std::nullopt);
  auto* wrap = new QWidget;
  auto* col = new QVBoxLayout(wrap);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  const std::string key = spec.key;
  auto* trigger = clickable(qs(key), qs(spec.options[active].label),
                            open ? st::PARAMS_SELECT_OPEN : st::PARAMS_SELECT,
                            [desk, key] { desk->get<app::ModelParamsOps>().toggle_select(key); });
  trigger->setFixedWidth(INPUT_CELL);
  // The arrow and the gap before it.
  constexpr int ARROW_ROOM = 10 + 6;
  fit_label(trigger, {}, qs(spec.options[active].label),
            open ? st::PARAMS_SELECT_OPEN : st::PARAMS_SELECT, INPUT_CELL, ARROW_ROOM);
  {
    // The chosen label on the left, the arrow at the trigger's far end.
    auto* ends = new QHBoxLayout(trigger);
    ends->setContentsMargins(9, 0, 9, 0);
    ends->addStretch(1);
    // The arrow's label carries its colour; the chevron is painted over it.
    auto* arrow = label_on_button();
    arrow->setObjectName(qs(key + "-arrow"));
    arrow->setFixedSize(10, 7);
    (new ui::Caret(arrow))->set_up(open);
    // The arrow is part of the trigger: it fades with it while the trigger is disabled.
    static constexpr st::Text ARROW_OFF{st::faded(st::NOTE.colour), st::NOTE.px};
    st::apply(arrow, disabled ? ARROW_OFF : st::NOTE);
    ends->addWidget(arrow);
  }
  trigger->setEnabled(!disabled);
  auto* list = new ChoiceList;
  list->setObjectName(qs("params-options-" + key));
  list->setFixedWidth(OPTION_LIST_WIDTH);
  // A click on the list's own padding neither folds it nor reaches the dialog beneath.
  list->setAttribute(Qt::WA_NoMousePropagation);
  list->setAttribute(Qt::WA_StyledBackground);
  st::apply(list, st::MENU_FRAME);
  auto* lc = new QVBoxLayout(list);
  lc->setContentsMargins(4, 4, 4, 4);
  lc->setSpacing(0);
  for (size_t i = 0; i < spec.options.size(); ++i) {
    const auto& o = spec.options[i];
    const bool on = i == active;
    const auto value = o.value;
    // Picking the chosen option writes nothing, except the automatic one standing in for a
    // stored value no option offers any more: that resets it.
    const bool writes = !on || (stale && !value);
    const QString lead = on ? QStringLiteral("✓ ") : QStringLiteral("   ");
    const st::Box& look = on ? st::MENU_ITEM_ACCENT : st::MENU_ITEM;
    auto* item = clickable(qs(o.id), lead + qs(o.label), look, [desk, key, value, writes] {
      auto& ops = desk->get<app::ModelParamsOps>();
      ops.toggle_select(key);
      if (writes) ops.set_one(key, value);
    });
    // Inside the list's margins, padding and border.
    fit_label(item, lead, qs(o.label), look, OPTION_LIST_WIDTH - 2 * (4 + st::MENU_FRAME.pad_h + 1),
              0);
    lc->addWidget(item);
    if (spec.divider_after == i) {
      auto* rule = new QFrame;
      rule->setFixedHeight(1);
      rule->setAttribute(Qt::WA_StyledBackground);
      st::apply(rule, st::PARAMS_RULE);
      lc->addWidget(rule);
    }
  }
  col->addWidget(trigger, 0, Qt::AlignRight);
  if (open && !disabled) {
    out = {list, trigger, spec.opens_up};
  } else {
    delete list;
  }
  const std::optional<std::string_view> src =
      row && !row->src.empty() ? std::optional<std::string_view>(row->src) : std::nullopt;
  // The list is wider than the input cell: the trigger and its list take the row's right side.
  auto* outer = new QWidget;
  auto* h = new QHBoxLayout(outer);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  // Label and tag stand in a band as tall as the trigger, centred on its line, whether the open
  // list lies under the trigger or above it.
  auto* lead = new QWidget;
  auto* lh = new QHBoxLayout(lead);
  lh->setContentsMargins(0, 0, 0, 0);
  lh->setSpacing(6);
  trigger->ensurePolished();
  lead->setFixedHeight(trigger->sizeHint().height());
  auto* name = plain_label(qtr(spec.label));
  st::apply(name, st::BODY);
  lh->addWidget(name, 0, Qt::AlignVCenter);
  if (src) {
    const std::string_view tag_key = pr::source_tag_key(*src);
    auto* tag = plain_label(qtr(tag_key));
    st::apply(tag, tag_look(tag_key));
    lh->addWidget(tag, 0, Qt::AlignVCenter);
  }
  h->addWidget(lead, 0, spec.opens_up ? Qt::AlignBottom : Qt::AlignTop);
  h->addStretch(1);
  h->addWidget(wrap);
  // The empty trailing cell of the other rows, so the trigger lines up with their inputs.
  h->addSpacing(CELL_GAP + trailing_width());
  return outer;
}

// One field: label, source tag, input, reset.
class FieldRow : public QWidget {
 public:
  FieldRow(app::Desktop& d, const std::string& key) : d_(d), key_(key) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(CELL_GAP);
    // A long pair (a long English name with "Factory (thinking off)") does not fit the label
    // cell: rather than widen the row or break words, the tag then stands under the label whole.
    label_ = plain_label();
    tag_ = plain_label();
    pair_ = new QBoxLayout(QBoxLayout::LeftToRight);
    pair_->setSpacing(6);
    pair_->addWidget(label_);
    pair_->addWidget(tag_);
    pair_->addStretch(1);
    row->addLayout(pair_, 1);
    input_ = new QLineEdit;
    input_->setObjectName(qs("param-" + key));
    input_->setFixedWidth(128);
    QObject::connect(input_, &QLineEdit::textEdited, this, [this](const QString& t) {
      d_.get<app::ModelParamsOps>().edit_field(key_, t.toStdString());
    });
    auto* cell = new QWidget;
    cell->setFixedWidth(INPUT_CELL);
    auto* c = new QHBoxLayout(cell);
    c->setContentsMargins(0, 0, 0, 0);
    c->addStretch(1);
    c->addWidget(input_);
    row->addWidget(cell);
    reset_ = clickable(qs("rst-" + key), {}, st::PARAMS_RESET,
                       [this] { d_.get<app::ModelParamsOps>().set_one(key_, std::nullopt); });
    tail_ = new QWidget;
    auto* t = new QHBoxLayout(tail_);
    t->setContentsMargins(0, 0, 0, 0);
    t->addStretch(1);
    t->addWidget(reset_);
    row->addWidget(tail_);
  }
  void sync(const ParamsPanel& p, const app::ParamField& f) {
    label_->setText(qtr(f.label));
    st::apply(label_, st::BODY);
    const auto* r = pr::row_of(p, f.key);
    const bool tag = r && !r->src.empty();
    tag_->setVisible(tag);
    if (tag) {
      const std::string_view key = pr::source_tag_key(r->src);
      tag_->setText(qtr(key));
      st::apply(tag_, tag_look(key));
    }
    // The label cell's room: the card less its padding, the input and trailing cells, the
    // row's two gaps and the width of the body's scroll bar, which may show.
    const int trailing = trailing_width();
    const int room = CARD_WIDTH - 2 * CARD_PAD - INPUT_CELL - trailing - 2 * CELL_GAP - SCROLL_BAR;
    const int need = label_->fontMetrics().horizontalAdvance(label_->text()) +
                     (tag ? 6 + tag_->fontMetrics().horizontalAdvance(tag_->text()) : 0);
    const auto direction = need <= room ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (pair_->direction() != direction) {
      pair_->setDirection(direction);
      pair_->setSpacing(direction == QBoxLayout::LeftToRight ? 6 : 2);
    }
    if (input_->text().toStdString() != f.text) input_->setText(qs(f.text));
    st::apply(input_, st::PARAMS_INPUT);
    st::apply(reset_, st::PARAMS_RESET);
    reset_->setText(qtr("models.params.reset_one"));
    tail_->setFixedWidth(trailing);
    reset_->setVisible(p.show != ShowState::Failed);
  }

 private:
  app::Desktop& d_;
  std::string key_;
  QLabel* label_;
  QLabel* tag_;
  QBoxLayout* pair_;
  QLineEdit* input_;
  QPushButton* reset_;
  QWidget* tail_;
};

class ParamsModal : public DialogBody {
  // Room kept right of the scrolled rows for the scroll bar; the rows above and below the body
  // keep it too, so that every input cell lines up.
  static constexpr int BAR_GAP = 4;

 public:
  explicit ParamsModal(app::Desktop& d) : d_(d) {
    setObjectName("modal-params");
    setFixedWidth(CARD_WIDTH);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = ui::card();
    card_->setObjectName("params-card");
    outer->addWidget(card_);
    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(CARD_PAD, CARD_PAD, CARD_PAD, CARD_PAD);
    col->setSpacing(12);

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = ui::trunc_block({});
    title_->setObjectName("params-title");
    title_->setMaximumWidth(346);
    titles->addWidget(title_);
    subtitle_ = line({}, st::NOTE, "params-subtitle");
    titles->addWidget(subtitle_);
    head->addLayout(titles, 1);
    close_ = clickable("params-close", QStringLiteral("✕"), st::PARAMS_CLOSE,
                       [this] { d_.get<app::ModelParamsOps>().close(); });
    head->addWidget(close_, 0, Qt::AlignTop);
    col->addLayout(head);

    early_ = line({}, st::NOTE, "params-early");
    col->addWidget(early_);

    top_ = new QVBoxLayout;
    top_->setContentsMargins(0, 0, BAR_GAP, 0);
    top_->setSpacing(8);
    col->addLayout(top_);

    scroll_ = new QScrollArea;
    scroll_->setObjectName("params-body-scroll");
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setObjectName("params-body");
    auto* bc = new QVBoxLayout(body);
    bc->setContentsMargins(0, 0, BAR_GAP, 0);
    bc->setSpacing(12);
    fields_ = new QVBoxLayout;
    fields_->setSpacing(12);
    bc->addLayout(fields_);
    speech_ = new QVBoxLayout;
    speech_->setSpacing(8);
    bc->addLayout(speech_);
    // Two lines when empty, growing with the phrases up to six, then scrolling.
    hotwords_ = new app::TextInput(QStringLiteral("params-hotwords"), 2, 6);
    QObject::connect(hotwords_, &QPlainTextEdit::textChanged, this, [this] {
      if (syncing_) return;
      d_.get<app::ModelParamsOps>().edit_hotwords(hotwords_->toPlainText().toStdString());
    });
    bc->addWidget(hotwords_);
    bc->addStretch(1);
    scroll_->setWidget(body);
    // The rows sit on the card itself: setWidget turns the body's fill on, and the viewport
    // would paint the window colour under them.
    scroll_->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    st::apply(scroll_, st::CLEAR);
    st::apply(body, st::CLEAR);
    body_ = body;
    col->addWidget(scroll_, 1);

    device_ = new QVBoxLayout;
    device_->setContentsMargins(0, 0, BAR_GAP, 0);
    device_->setSpacing(10);
    col->addLayout(device_);
    footer_ = new QVBoxLayout;
    footer_->setSpacing(8);
    col->addLayout(footer_);
  }

  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<app::ModelParamsOps>();
    const uint64_t stamp[] = {ops.revision(),
                              d.look_revision(),
                              d.get<app::EngineOps>().revision(),
                              d.get<app::SettingsOps>().revision(),
                              d.get<app::CatalogOps>().revision(),
                              d.get<app::DownloadsOps>().revision()};
    if (std::equal(std::begin(stamp), std::end(stamp), std::begin(stamp_))) return;
    std::copy(std::begin(stamp), std::end(stamp), std::begin(stamp_));
    const auto& panel = ops.state().panel;
    if (!panel) return;
    const ParamsPanel& p = *panel;
    syncing_ = true;
    paint(p);
    syncing_ = false;
    fit_height();
    float_list();
    // Rows made by this sync show only when the event loop next turns; measured again then.
    QMetaObject::invokeMethod(
        this,
        [this] {
          fit_height();
          float_list();
        },
        Qt::QueuedConnection);
  }

 protected:
  bool focusNextPrevChild(bool next) override {
    return round_open_list(next) || DialogBody::focusNextPrevChild(next);
  }
  // The first sync runs before the dialog is placed in the window, whose height bounds it.
  void showEvent(QShowEvent* e) override {
    DialogBody::showEvent(e);
    // The card's cap follows the window's height: a smaller window measures the rows again.
    if (QWidget* host = window(); host != this && host != watched_host_) {
      if (watched_host_) watched_host_->removeEventFilter(this);
      watched_host_ = host;
      host->installEventFilter(this);
    }
    fit_height();
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == watched_host_ && e->type() == QEvent::Resize && isVisible()) {
      fit_height();
      float_list();
    }
    return DialogBody::eventFilter(watched, e);
  }

 private:
  // An open option list floats over the rows after (or, opening upwards, before) its trigger,
  // above the card, on the dimmed layer that holds the dialog, so the card does not clip it.
  // Moves the focus one stop round the open list's trigger and options (from elsewhere, to the
  // first or last of them); false when no list is open.
  bool round_open_list(bool next) {
    ChoiceList* list = open_list_.list;
    QWidget* trigger = open_list_.trigger;
    if (!list || !trigger || !list->isVisible() || !trigger->isVisible()) return false;
    std::vector<QWidget*> stops{trigger};
    for (auto* b : list->findChildren<QAbstractButton*>())
      if (b->isVisible() && b->isEnabled() && (b->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
        stops.push_back(b);
    const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
    size_t to = next ? 0 : stops.size() - 1;
    if (at != stops.end()) {
      const size_t here = static_cast<size_t>(at - stops.begin());
      to = next ? (here + 1) % stops.size() : (here + stops.size() - 1) % stops.size();
    }
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }

  void float_list() {
    ChoiceList* list = open_list_.list;
    QWidget* trigger = open_list_.trigger;
    if (!list || !trigger) return;
    list->tab = [this](bool next) { return round_open_list(next); };
    QWidget* layer = card_;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
      if (w->objectName() == QStringLiteral("params-scrim")) layer = w;
    if (list->parentWidget() != layer) {
      list->setParent(layer);
      new ui::CastShadow(list, 8, 28, 0, st::POPUP_SHADOW, 12);
    }
    list->adjustSize();
    const QPoint at = trigger->mapTo(layer, QPoint(trigger->width(), 0));
    const int y = open_list_.opens_up
                      ? at.y() + trigger->height() - OPTION_LIST_OFFSET - list->height()
                      : at.y() + OPTION_LIST_OFFSET;
    list->move(at.x() - list->width(), y);
    list->show();
    list->raise();
  }

  void fit_height() {
    // The rows show whole up to a height; beyond it the body scrolls. Rows made by this sync
    // get their style sheets (fonts, padding) only when polished, so they are measured after.
    for (QWidget* w : body_->findChildren<QWidget*>()) w->ensurePolished();
    QLayout* rows = body_->layout();
    rows->activate();
    const int width = card_->width() > 0 && isVisible() ? scroll_->viewport()->width()
                                                        : CARD_WIDTH - 2 * CARD_PAD;
    const int wanted = rows->hasHeightForWidth() ? rows->totalHeightForWidth(width)
                                                 : rows->totalSizeHint().height();
    // The card grows with its rows up to 88 % of the window's height; only what is left over
    // scrolls. Before the dialog is in the window it is its own window, whose height says
    // nothing: the body then shows a fixed height of rows.
    const QWidget* host = window();
    if (!host || host == this) {
      scroll_->setMinimumHeight(std::min(wanted, 360));
      return;
    }
    // Only the body gives up height: the rows around it (the notes, the device rows, the error
    // line and the buttons) keep theirs, so in a small window the card takes what they need
    // even beyond its cap rather than draw them over each other.
    const int rest = rows_around_body();
    const int cap = std::max({static_cast<int>(host->height() * 0.88), 320, rest});
    card_->setMaximumHeight(cap);
    scroll_->setMinimumHeight(std::clamp(cap - rest, 0, wanted));
  }

  // The card's height without the body: its padding, the rows above and below the body at the
  // card's width (wrapped lines take their full height) and the gaps between them.
  int rows_around_body() const {
    QLayout* col = card_->layout();
    const QMargins m = col->contentsMargins();
    const int width = CARD_WIDTH - m.left() - m.right();
    int height = m.top() + m.bottom();
    int shown = 0;
    for (int i = 0; i < col->count(); ++i) {
      QLayoutItem* item = col->itemAt(i);
      if (item->isEmpty()) continue;
      ++shown;
      if (item->widget() == scroll_) continue;
      if (QLayout* inner = item->layout()) inner->activate();
      height += item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }
    return height + std::max(0, shown - 1) * col->spacing();
  }

 public:
 protected:
  // A click on the card outside any control folds an open choice list.
  void mousePressEvent(QMouseEvent* e) override {
    d_.get<app::ModelParamsOps>().close_select();
    e->accept();
  }

 private:
  void paint(const ParamsPanel& p) {
    st::apply(card_, st::MODAL_CARD);
    const QString title = qtr("models.params.title") + QStringLiteral(" · ") + qs(p.display_name);
    title_->set_text(title);
    ui::access::set_tip(title_, title);
    st::apply(title_, st::MODAL_TITLE);
    st::apply(subtitle_, st::NOTE);
    subtitle_->setText(qtr("models.params.subtitle"));
    subtitle_->setVisible(!(p.show == ShowState::Loaded && p.no_params));
    st::apply(close_, st::PARAMS_CLOSE);

    const bool early = p.show == ShowState::Loading || (p.show == ShowState::Loaded && p.no_params);
    early_->setVisible(early);
    early_->setText(
        qtr(p.show == ShowState::Loading ? "models.params.loading" : "models.params.no_params"));
    // A list that folds with the focus on it (a pick, Escape) gives the focus back to its
    // trigger, once the trigger takes it again (a pick disables it until the engine answers).
    if (QWidget* f = QApplication::focusWidget();
        open_list_.list && open_list_.trigger && f &&
        (open_list_.list->isAncestorOf(f) || f == open_list_.trigger.data()))
      refocus_ = open_list_.trigger->objectName();
    if (open_list_.list) delete open_list_.list.data();
    open_list_ = {};
    drop_children(top_);
    drop_children(speech_);
    drop_children(device_);
    drop_children(footer_);
    scroll_->setVisible(!early);
    if (early) {
      hotwords_->hide();
      return;
    }
    top_->addWidget(group_label("models.params.group_tuning"));
    paint_thinking(p);
    paint_fields(p);
    paint_speech(p);
    paint_device(p);
    paint_footer(p);
    // The choice rows above the fields are rebuilt at each paint, the fields kept.
    ui::access::tab_in_layout_order(card_);
    give_focus_back();
  }

  void give_focus_back() {
    if (refocus_.isEmpty()) return;
    // The user has put the focus somewhere else meanwhile: it stays there.
    if (QWidget* f = QApplication::focusWidget();
        f && f != window() && isAncestorOf(f) && f->objectName() != refocus_) {
      refocus_.clear();
      return;
    }
    if (open_list_.trigger && open_list_.trigger->objectName() == refocus_) return;
    auto* trigger = card_->findChild<QWidget*>(refocus_);
    if (!trigger) {
      refocus_.clear();
      return;
    }
    if (!trigger->isEnabled()) return;
    refocus_.clear();
    trigger->setFocus(ui::keys_last() ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
  }

  void paint_thinking(const ParamsPanel& p) {
    const auto* row = pr::row_of(p, "thinking");
    if (!p.has_thinking || !row) return;
    const std::string shown = pr::shown_thinking(p.effort, row->value);
    serve::ParamRow shown_row = *row;
    shown_row.value = shown;
    top_->addWidget(select_row(d_, pr::think_spec(shown, p.effort), &shown_row,
                               p.busy || p.effort.thinking_always_on, p.open_select == "thinking",
                               open_list_));
    if (p.effort.thinking_always_on)
      top_->addWidget(line(qtr("models.params.think_always_on"), st::NOTE, "params-think-hint"));
    else if (const auto note = pr::think_fallback_note(p.effort, row->value))
      top_->addWidget(line(qs(*note), st::PARAMS_HINT_WARN, "params-think-hint"));
  }

  void paint_fields(const ParamsPanel& p) {
    std::vector<std::string> keys;
    for (const auto& f : p.fields) keys.push_back(f.key);
    if (keys != keys_ || p.model != model_) {
      drop_children(fields_);
      rows_.clear();
      for (const auto& k : keys) {
        auto* r = new FieldRow(d_, k);
        rows_[k] = r;
        fields_->addWidget(r);
      }
      keys_ = keys;
      model_ = p.model;
    }
    for (const auto& f : p.fields) rows_[f.key]->sync(p, f);
  }

  QWidget* pills(const std::string& prefix, pr::Switch s, const ParamsPanel& p,
                 const data::settings::Prefs& prefs) {
    const auto& catalog = d_.get<app::CatalogOps>().state().models;
    const bool shown = pr::shown_switch(p, prefs, catalog, s);
    auto* group = new QFrame;
    group->setAttribute(Qt::WA_StyledBackground);
    st::apply(group, st::SEGMENT_TRACK);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    app::Desktop* desk = &d_;
    for (const bool v : {true, false}) {
      const std::string id = prefix + "-" + p.model + "-" + (v ? "true" : "false");
      row->addWidget(clickable(qs(id),
                               qtr(v ? "models.params.toggle_on" : "models.params.toggle_off"),
                               shown == v ? st::PARAMS_PILL_ON : st::PARAMS_PILL,
                               [desk, s, v] { desk->get<app::ModelParamsOps>().stage(s, v); }));
    }
    return group;
  }

  void paint_speech(const ParamsPanel& p) {
    const auto& catalog = d_.get<app::CatalogOps>().state();
    const auto& prefs = d_.get<app::SettingsOps>().state().record;
    const auto& dl = d_.get<app::DownloadsOps>().state();
    bool hotwords = false;
    if (p.show == ShowState::Loaded && p.is_asr) {
      const std::string& m = p.model;
      if (pr::word_ts_support(catalog.models, m)) {
        speech_->addWidget(label_row(qtr("models.params.word_timestamps"), std::nullopt,
                                     pills("wts", pr::Switch::WordTimestamps, p, prefs), nullptr));
        if (pr::shown_switch(p, prefs, catalog.models, pr::Switch::WordTimestamps))
          if (const auto aligner = pr::companion_aligner_for(catalog.models, m)) {
            if (dl.downloading == *aligner) {
              speech_->addWidget(line(qtr("models.params.wts_dl_downloading"), st::NOTE));
            } else if (!catalog.installed_ids.contains(*aligner)) {
              for (const auto& e : catalog.models) {
                if (e.id != *aligner) continue;
                const std::string name = dessaro_core::text::isolate(
                    data::models_view::family_display_name(catalog.models, e));
                const std::string text =
                    e.size_bytes != 0
                        ? i18n::trf(
                              "models.params.wts_dl_needed",
                              {{"name", name}, {"size", app::models::human_size(e.size_bytes)}})
                        : i18n::trf("models.params.wts_dl_needed_no_size", {{"name", name}});
                speech_->addWidget(line(qs(text), st::PARAMS_HINT_WARN, "params-wts-hint"));
                break;
              }
            }
          }
      }
      if (pr::gated_by_features(catalog.models, m, "diarization")) {
        speech_->addWidget(label_row(qtr("models.params.diarization"), std::nullopt,
                                     pills("diar", pr::Switch::Diarization, p, prefs), nullptr));
        const bool on = pr::shown_switch(p, prefs, catalog.models, pr::Switch::Diarization);
        if (const auto ctl = pr::diar_accel_ctl_for(catalog.models, prefs, m, on, dl.downloading))
          speech_->addWidget(accel_line(*ctl, m));
      }
      if (pr::gated_by_features(catalog.models, m, "punctuate"))
        speech_->addWidget(label_row(qtr("models.params.punctuation"), std::nullopt,
                                     pills("punc", pr::Switch::Punctuation, p, prefs), nullptr));
      if (const auto* e = pr::catalog_entry(catalog.models, m); e && e->biasing) {
        if (*e->biasing) {
          speech_->addWidget(label_row(qtr("models.params.biasing"), std::nullopt,
                                       pills("bias", pr::Switch::Biasing, p, prefs), nullptr));
          speech_->addWidget(line(qtr("models.params.biasing.hint"), st::NOTE));
          hotwords = true;
        } else {
          speech_->addWidget(line(qtr("models.params.biasing.unused"), st::NOTE));
        }
      }
    }
    hotwords_->setVisible(hotwords);
    if (hotwords) {
      if (hotwords_->toPlainText().toStdString() != p.hotwords)
        hotwords_->setPlainText(qs(p.hotwords));
      hotwords_->set_placeholder(qtr("models.params.biasing.ph"));
      st::apply(hotwords_, st::PARAMS_INPUT);
    }
  }

  QWidget* accel_line(const pr::DiarAccel& ctl, const std::string& model) {
    app::Desktop* desk = &d_;
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    switch (ctl.kind) {
      case pr::DiarAccel::Kind::Offer: {
        const QString text = ctl.size && *ctl.size != 0
                                 ? qs(i18n::trf("models.params.diar_accel",
                                                {{"size", app::models::human_size(*ctl.size)}}))
                                 : qtr("models.params.diar_accel_no_size");
        row->addWidget(line(text, st::PARAMS_HINT_WARN), 1);
        const std::string pkg = ctl.model;
        row->addWidget(write_slots::link(
            qs("diar-accel-dl-" + model), qtr("models.params.diar_accel_download"), [desk, pkg] {
              desk->get<app::DownloadsOps>().download_model_inner(pkg, false, false, std::nullopt);
            }));
        row->addWidget(
            write_slots::link(qs("diar-accel-no-" + model), qtr("models.params.diar_accel_dismiss"),
                              [desk] { desk->get<app::ModelParamsOps>().dismiss_diar_accel(); }));
        break;
      }
      case pr::DiarAccel::Kind::Downloading:
        row->addWidget(line(qs(d_.get<app::DownloadsOps>().busy_label()), st::NOTE), 1);
        row->addWidget(
            write_slots::link(qs("diar-accel-cancel-" + model), qtr("models.cancel"),
                              [desk] { desk->get<app::DownloadsOps>().cancel_download(); }));
        break;
      case pr::DiarAccel::Kind::Waiting:
        row->addWidget(line(qtr("models.params.diar_accel_wait"), st::NOTE), 1);
        break;
    }
    return w;
  }

  void paint_device(const ParamsPanel& p) {
    const serve::ParamRow* row = pr::row_of(p, "device");
    std::string key = "device";
    if (!row) {
      row = pr::row_of(p, "force-cpu");
      key = "force-cpu";
    }
    if (!row) return;
    const auto& engine = d_.get<app::EngineOps>().state();
    device_->addWidget(group_label("models.params.group_device"));
    device_->addWidget(select_row(d_,
                                  pr::device_spec(key, engine.gpus, engine.gpus_loaded,
                                                  std::optional<std::string_view>(row->value)),
                                  row, p.busy, p.open_select == key, open_list_));
    const std::string& v = row->value;
    device_->addWidget(line(qtr("models.params.device_when"), st::NOTE));
    if (v != "auto" && v != "自动判定")
      device_->addWidget(line(qtr("models.params.device_note"), st::NOTE, "params-device-note"));
    if (v == "cpu" || v == "on")
      device_->addWidget(
          line(qtr("models.params.device_cpu_hint"), st::PARAMS_HINT_WARN, "params-cpu-hint"));
    if (v == "off" || v.starts_with("gpu"))
      device_->addWidget(
          line(qtr("models.params.device_gpu_hint"), st::PARAMS_HINT_WARN, "params-gpu-hint"));
  }

  void paint_footer(const ParamsPanel& p) {
    app::Desktop* desk = &d_;
    if (p.error)
      footer_->addWidget(line(qs(i18n::trf("models.params.err", {{"e", p.error->to_text()}})),
                              st::ERROR_NOTE, "params-error"));
    if (p.show == ShowState::Failed)
      footer_->addWidget(line(qtr("models.params.stale"), st::PARAMS_HINT_WARN, "params-stale"));
    auto* row = new QHBoxLayout;
    if (p.show == ShowState::Failed) {
      row->addStretch(1);
      auto* retry = ui::cta_button("params-retry", ui::style::ROW_CTA,
                                   [desk] { desk->get<app::ModelParamsOps>().retry(); });
      retry->setText(qtr("models.params.retry"));
      row->addWidget(retry);
    } else {
      row->addWidget(clickable("params-reset-all", qtr("models.params.reset_all"),
                               st::PARAMS_RESET_ALL,
                               [desk] { desk->get<app::ModelParamsOps>().reset_all(); }));
      row->addStretch(1);
      auto* save = ui::cta_button("params-save", ui::style::ROW_CTA,
                                  [desk] { desk->get<app::ModelParamsOps>().apply(); });
      save->setText(qtr(p.busy    ? "models.params.saving"
                        : p.saved ? "models.params.saved"
                                  : "models.params.save"));
      row->addWidget(save);
    }
    footer_->addLayout(row);
  }

  app::Desktop& d_;
  QWidget* card_;
  fit_text::FitText* title_;
  QLabel* subtitle_;
  QPushButton* close_;
  QLabel* early_;
  QVBoxLayout* top_;
  QScrollArea* scroll_;
  QWidget* body_;
  QVBoxLayout* fields_;
  QVBoxLayout* speech_;
  app::TextInput* hotwords_;
  QVBoxLayout* device_;
  QVBoxLayout* footer_;
  OpenList open_list_;
  // The trigger whose folded list had the focus, until it takes the focus back.
  QString refocus_;
  std::map<std::string, FieldRow*> rows_;
  std::vector<std::string> keys_;
  std::string model_;
  bool syncing_ = false;
  QPointer<QWidget> watched_host_;
  uint64_t stamp_[6] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
};

}  // namespace

DialogBody* make_params_modal(app::Desktop& d) { return new ParamsModal(d); }

}  // namespace vestral_desktop::views
