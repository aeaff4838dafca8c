#include "views/translate/picker.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>

#include "app/catalog/ops.h"
#include "app/translate/ops.h"
#include "data/kb.h"
#include "data/translate_langs.h"
#include "support/text.h"
#include "ui/flow_layout.h"
#include "ui/paint.h"
#include "ui/popup_place.h"
#include "ui/styles.h"
#include "ui/styles/translate.h"
#include "ui/widgets.h"
#include "views/click_away.h"
#include "views/text.h"

namespace vestral_desktop::views::translate {

namespace style = ui::style;
namespace tl = data::translate_langs;
using app::TranslateOps;
using app::TranslatePicker;

namespace {

constexpr int PANEL_WIDTH = 340;
constexpr int PANEL_LIST_MAX = 240;
constexpr int PANEL_BOTTOM_GAP = 46;  // the panel's bottom edge above the box's bottom edge
// The widest a language's name stands in its box: a model's list can name a language at any
// length, and the boxes share the action bar with the page's buttons.
constexpr int BOX_NAME_MAX = 150;
// The room a row's names and a chip's name have inside the panel (its margins, the list's scroll
// bar, the row's and the chip's own padding): a longer catalog name is cut with an ellipsis and
// shown whole in the tooltip, where it would push the row or chip past the panel's edge.
constexpr int ROW_TEXT_MAX = PANEL_WIDTH - 16 - 14 - 24 - 4;
constexpr int CHIP_TEXT_MAX = PANEL_WIDTH - 16 - 18 - 4;

// The current code of a side: the target actually used, or the source (none: detection).
std::optional<std::string> current_code(const app::TranslateState& s,
                                        const data::kb::TranslationMeta& meta, bool target_side) {
  if (target_side) return data::kb::effective_translate_tgt(meta, s.target);
  return s.source;
}

QString primary_name(const data::kb::TranslationLang& l, bool en) { return qs(en ? l.en : l.zh); }

// A box with two labels sized by its layout.
void fit_to_layout(QPushButton* b) { b->setMinimumSize(b->layout()->sizeHint()); }

}  // namespace

// ---- PickRow ----

PickRow::PickRow(const QString& id, std::function<void()> on_click) {
  setObjectName(id);
  setCursor(Qt::PointingHandCursor);
  ui::focus_ring(this, 8);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  primary_ = label_on_button();
  secondary_ = label_on_button();
  row->addWidget(primary_);
  row->addWidget(secondary_);
  row->addStretch(1);
  connect(this, &QPushButton::clicked, this, [f = std::move(on_click)] { f(); });
}

void PickRow::sync(const QString& primary, const QString& secondary, bool selected) {
  // Most rows stay as they were from one keystroke to the next.
  const uint64_t look = theme::light() ? 1 : 2;
  if (primary == primary_->text() && secondary == secondary_->text() && selected == selected_ &&
      look == look_)
    return;
  selected_ = selected;
  look_ = look;
  style::apply(this, selected ? style::CAP_PICKER_ROW_ON : style::CAP_PICKER_ROW);
  style::apply(primary_,
               style::Text{selected ? theme::PRIMARY : theme::INK, 14, selected ? 600 : 400});
  style::apply(secondary_, style::LANG_SECONDARY);
  // The two names share the row: the second keeps at least a third of it when both are long.
  const int gap = secondary.isEmpty() ? 0 : 8;
  const int primary_need = primary_->fontMetrics().horizontalAdvance(primary) + 1;
  const int secondary_need =
      secondary.isEmpty() ? 0 : secondary_->fontMetrics().horizontalAdvance(secondary) + 1;
  const int secondary_room =
      std::min(secondary_need, std::max(ROW_TEXT_MAX / 3, ROW_TEXT_MAX - gap - primary_need));
  const int primary_room = ROW_TEXT_MAX - gap - secondary_room;
  const QString primary_shown =
      primary_->fontMetrics().elidedText(primary, Qt::ElideRight, primary_room);
  const QString secondary_shown =
      secondary_->fontMetrics().elidedText(secondary, Qt::ElideRight, std::max(0, secondary_room));
  primary_->setText(primary_shown);
  secondary_->setText(secondary_shown);
  secondary_->setVisible(!secondary.isEmpty());
  const bool cut = primary_shown != primary || secondary_shown != secondary;
  setToolTip(cut ? (secondary.isEmpty() ? primary : primary + QStringLiteral("  ") + secondary)
                 : QString());
  setAccessibleName(cut ? primary : QString());
  fit_to_layout(this);
}

// ---- PickerPanel ----

PickerPanel::PickerPanel(app::Desktop& d, QWidget* parent) : QWidget(parent), d_(d) {
  setAttribute(Qt::WA_StyledBackground);
  setAttribute(Qt::WA_NoMousePropagation);
  setFixedWidth(PANEL_WIDTH);
  click_away::float_above(this);
  new ui::CastShadow(this, 8, 28, 0, style::POPUP_SHADOW, 12);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(8, 8, 8, 8);
  column_->setSpacing(8);
  auto* search_row = new QHBoxLayout;
  search_row->setSpacing(6);
  if (app::TextInput* search = d.input("input-lang-search")) search_row->addWidget(search, 1);
  search_clear_ = new QPushButton(QStringLiteral("\u2715"));
  search_clear_->setObjectName(QStringLiteral("lang-search-clear"));
  search_clear_->setCursor(Qt::PointingHandCursor);
  ui::focus_ring(search_clear_, 10);
  connect(search_clear_, &QPushButton::clicked, this, [this] {
    if (app::TextInput* search = d_.input("input-lang-search")) {
      search->set_text({});
      search->setFocus(Qt::OtherFocusReason);
    }
  });
  search_row->addWidget(search_clear_);
  column_->addLayout(search_row);

  browse_head_ = new QWidget;
  auto* head = new QVBoxLayout(browse_head_);
  head->setContentsMargins(0, 0, 0, 0);
  head->setSpacing(8);
  auto_row_ = new PickRow(QStringLiteral("lang-auto"),
                          [&d] { d.get<TranslateOps>().choose_lang(false, std::nullopt); });
  head->addWidget(auto_row_);
  common_heading_ = plain_label();
  common_heading_->setContentsMargins(4, 0, 4, 0);
  head->addWidget(common_heading_);
  chips_box_ = new QWidget;
  // Ten common languages do not fit one line of the panel: the chips wrap.
  auto* chips = new ui::FlowLayout(chips_box_, 4);
  head->addWidget(chips_box_);
  all_heading_ = plain_label();
  all_heading_->setContentsMargins(4, 0, 4, 0);
  head->addWidget(all_heading_);
  column_->addWidget(browse_head_);

  chips_ = std::make_unique<ui::KeyedRows<QPushButton, ui::FlowLayout>>(
      chips, [this](const std::string& code) {
        auto* chip = new QPushButton;
        chip->setObjectName(qs("lang-common-" + code));
        chip->setCursor(Qt::PointingHandCursor);
        ui::focus_ring(chip, 8);
        connect(chip, &QPushButton::clicked, chip,
                [this, code] { d_.get<TranslateOps>().choose_lang(side_, code); });
        return chip;
      });

  list_ = new QScrollArea;
  list_->setObjectName(QStringLiteral("lang-picker-list"));
  list_->setWidgetResizable(true);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  list_layout_ = new QVBoxLayout(inner);
  list_layout_->setContentsMargins(0, 0, 0, 0);
  list_layout_->setSpacing(1);
  list_layout_->setAlignment(Qt::AlignTop);
  none_ = plain_label();
  none_->setContentsMargins(12, 8, 12, 8);
  list_layout_->addWidget(none_);
  // Named, so the clear sheet (set at every sync, theme colours included) stays on this widget
  // instead of reaching every label of the list.
  inner->setObjectName(QStringLiteral("lang-picker-rows"));
  list_->setWidget(inner);
  inner->installEventFilter(this);
  column_->addWidget(list_);

  // Keys: "h:<letter>" for a heading, "l:<code>" for a language.
  rows_ = std::make_unique<ui::KeyedRows<QWidget>>(
      list_layout_,
      [this](const std::string& key) -> QWidget* {
        if (key.starts_with("h:")) {
          QLabel* h = plain_label(qs(key.substr(2)));
          h->setContentsMargins(12, 4, 12, 0);
          return h;
        }
        const std::string code = key.substr(2);
        return new PickRow(qs("lang-" + code),
                           [this, code] { d_.get<TranslateOps>().choose_lang(side_, code); });
      },
      1);
}

void PickerPanel::sync(const app::Desktop& d, const data::kb::TranslationMeta& meta,
                       bool target_side) {
  const auto& ops = d.get<TranslateOps>();
  const app::TranslateState& s = ops.state();
  const app::TextInput* search = d.input("input-lang-search");
  const std::string query = search ? search->text().toStdString() : std::string();
  const bool en = i18n::EN.load();
  if (ops.revision() == last_revision_ && d.look_revision() == last_look_ && query == last_query_ &&
      &meta == last_meta_ && target_side == side_ && en == last_en_)
    return;
  last_revision_ = ops.revision();
  last_look_ = d.look_revision();
  last_query_ = query;
  last_meta_ = &meta;
  last_en_ = en;
  side_ = target_side;

  setObjectName(target_side ? QStringLiteral("lang-picker-tgt")
                            : QStringLiteral("lang-picker-src"));
  style::apply(this, style::LANG_PANEL);
  style::apply(list_, style::CLEAR);
  style::apply(list_->widget(), style::CLEAR);
  const auto current = current_code(s, meta, target_side);
  const bool searching = !dessaro_core::text::trim(query).empty();
  browse_head_->setVisible(!searching);

  std::vector<std::string> keys;
  std::vector<const data::kb::TranslationLang*> langs;
  if (searching) {
    for (const auto* l : tl::search(meta, query, en)) {
      keys.push_back("l:" + l->code);
      langs.push_back(l);
    }
  } else {
    auto_row_->setVisible(!target_side);
    auto_row_->sync(qtr("cap.translate.auto_detect"), {}, !s.source);
    const auto common = tl::common(meta);
    common_heading_->setVisible(!common.empty());
    chips_box_->setVisible(!common.empty());
    common_heading_->setText(qtr("cap.translate.lang_common"));
    style::apply(common_heading_, style::LANG_SECTION);
    // A code the catalog lists twice keeps its first chip; the labels follow the same list.
    std::vector<std::string> chip_keys;
    std::vector<const data::kb::TranslationLang*> chip_langs;
    for (const auto* l : common)
      if (std::find(chip_keys.begin(), chip_keys.end(), l->code) == chip_keys.end()) {
        chip_keys.push_back(l->code);
        chip_langs.push_back(l);
      }
    const auto chips = chips_->sync(chip_keys);
    for (size_t i = 0; i < chips.size(); ++i) {
      const auto* l = chip_langs[i];
      style::apply(chips[i], current == l->code ? style::LANG_CHIP_ON : style::LANG_CHIP);
      const QString name = primary_name(*l, en);
      const QString shown = chips[i]->fontMetrics().elidedText(name, Qt::ElideRight, CHIP_TEXT_MAX);
      chips[i]->setText(shown);
      chips[i]->setToolTip(shown == name ? QString() : name);
      chips[i]->setAccessibleName(shown == name ? QString() : name);
    }
    all_heading_->setText(
        qs(i18n::trf("cap.translate.lang_all", {{"n", std::to_string(meta.langs.size())}})));
    style::apply(all_heading_, style::LANG_SECTION);
    std::vector<std::string> seen;
    for (const auto& row : tl::all_rows(meta, en)) {
      std::string key = row.lang ? "l:" + row.lang->code : "h:" + row.header;
      // A code or letter listed twice keeps its first row.
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      keys.push_back(std::move(key));
      langs.push_back(row.lang);
    }
  }
  if (searching) {
    std::vector<std::string> unique;
    std::vector<const data::kb::TranslationLang*> ulangs;
    for (size_t i = 0; i < keys.size(); ++i)
      if (std::find(unique.begin(), unique.end(), keys[i]) == unique.end()) {
        unique.push_back(keys[i]);
        ulangs.push_back(langs[i]);
      }
    keys = std::move(unique);
    langs = std::move(ulangs);
  }
  const auto widgets = rows_->sync(keys);
  for (size_t i = 0; i < widgets.size(); ++i) {
    if (!langs[i]) {
      style::apply(static_cast<QLabel*>(widgets[i]), style::LANG_LETTER);
      continue;
    }
    const auto& l = *langs[i];
    const QString secondary = searching ? qs((en ? l.zh : l.en) + " \u00b7 " + l.code) : QString();
    static_cast<PickRow*>(widgets[i])->sync(primary_name(l, en), secondary, current == l.code);
  }
  search_clear_->setVisible(!query.empty());
  style::apply(search_clear_, style::LANG_SWAP);
  none_->setVisible(searching && keys.empty());
  none_->setText(qtr("cap.translate.lang_none"));
  style::apply(none_, style::LANG_NONE);

  if (s.picker_opened != scrolled_for_) {
    scrolled_for_ = s.picker_opened;
    QWidget* target = nullptr;
    if (s.picker_scroll_row && *s.picker_scroll_row < widgets.size())
      target = widgets[*s.picker_scroll_row];
    QPointer<QScrollArea> list(list_);
    QPointer<QWidget> row(target);
    // Row positions are known after the layout ran.
    QMetaObject::invokeMethod(
        list_,
        [list, row] {
          if (!list) return;
          list->verticalScrollBar()->setValue(row ? row->y() : 0);
        },
        Qt::QueuedConnection);
  }
  fit();
}

void PickerPanel::fit() {
  // The list is as tall as its rows, up to its cap: a search with a few hits shrinks the panel.
  // (The scroll area keeps the first size its rows asked for, so it is told each time.)
  list_->setFixedHeight(std::min(PANEL_LIST_MAX, list_->widget()->sizeHint().height()));
  // The panel's height at its fixed width: the chips wrap to it.
  column_->activate();
  resize(PANEL_WIDTH, column_->hasHeightForWidth() ? column_->totalHeightForWidth(PANEL_WIDTH)
                                                   : column_->totalSizeHint().height());
}

// Rows and chips that come back in view count in their layout only once Qt shows them, a turn
// of the event loop after the sync: the panel takes its height again then, keeping its bottom
// edge where it was placed, since it opens upwards.
void PickerPanel::refit() {
  const int bottom = y() + height();
  fit();
  const int room = parentWidget() ? parentWidget()->height() : bottom;
  move(x(), std::clamp(bottom - height(), 0, std::max(0, room - height())));
}

bool PickerPanel::event(QEvent* e) {
  const bool done = QWidget::event(e);
  if (e->type() == QEvent::LayoutRequest) refit();
  return done;
}

bool PickerPanel::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::LayoutRequest && watched == list_->widget()) refit();
  return QWidget::eventFilter(watched, e);
}

// ---- LangControls ----

LangControls::LangControls(app::Desktop& d) : d_(d) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  src_box_ = make_box(QStringLiteral("translate-src-lang"), false);
  swap_ = new QPushButton(QStringLiteral("⇄"));
  swap_->setObjectName(QStringLiteral("translate-swap"));
  swap_->setCursor(Qt::PointingHandCursor);
  ui::focus_ring(swap_, 10);
  connect(swap_, &QPushButton::clicked, this, [this] { d_.get<TranslateOps>().swap_langs(); });
  tgt_box_ = make_box(QStringLiteral("translate-tgt-lang"), true);
  row->addWidget(src_box_);
  row->addWidget(swap_);
  row->addWidget(tgt_box_);
}

LangControls::~LangControls() {
  // The search box belongs to the state: take it out before the panel goes.
  if (app::TextInput* search = d_.input("input-lang-search");
      search && panel_ && panel_->isAncestorOf(search))
    search->setParent(nullptr);
  delete panel_.data();
}

QPushButton* LangControls::make_box(const QString& id, bool target_side) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  // A click on a box while a picker is open opens this side's picker or closes it; the layer
  // that closes the picker on a click elsewhere must not take it.
  click_away::reach_through(b);
  auto* row = new QHBoxLayout(b);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(8);
  QLabel* name = label_on_button();
  name->setObjectName(id + QStringLiteral("-name"));
  // The caret label carries the caret's colour; the chevron is painted over it.
  QLabel* caret = label_on_button();
  caret->setObjectName(id + QStringLiteral("-caret"));
  caret->setFixedSize(10, 7);
  new ui::Caret(caret);
  row->addWidget(name);
  row->addWidget(caret);
  connect(b, &QPushButton::clicked, this,
          [this, target_side] { d_.get<TranslateOps>().toggle_picker(target_side); });
  return b;
}

void LangControls::sync(const app::Desktop& d, const data::kb::TranslationMeta& meta) {
  const app::TranslateState& s = d.get<TranslateOps>().state();
  const bool en = i18n::EN.load();
  const QString src_name =
      s.source ? qs(tl::name_of(meta, *s.source, en)) : qtr("cap.translate.auto_detect");
  const QString tgt_name = qs(tl::name_of(meta, *current_code(s, meta, true), en));
  const auto sync_box = [&](QPushButton* box, const QString& name, bool open, const char* tip) {
    auto* label = box->findChild<QLabel*>(box->objectName() + QStringLiteral("-name"));
    style::apply(label, style::Text{theme::INK, 14, 700});
    const QString shown = label->fontMetrics().elidedText(name, Qt::ElideRight, BOX_NAME_MAX);
    label->setText(shown);
    label->setAccessibleName(shown == name ? QString() : name);
    style::apply(box->findChildren<QLabel*>().back(), style::LANG_CARET);
    style::apply(box, open ? style::LANG_BOX_OPEN : style::LANG_BOX);
    box->setToolTip(qtr(tip));
    fit_to_layout(box);
  };
  sync_box(src_box_, src_name, s.picker == TranslatePicker::Source, "cap.translate.src_lang");
  sync_box(tgt_box_, tgt_name, s.picker == TranslatePicker::Target, "cap.translate.tgt_lang");
  style::apply(swap_, style::LANG_SWAP);

  const bool open = s.picker != TranslatePicker::None && isVisible();
  if (!open) {
    if (panel_) panel_->hide();
    return;
  }
  if (!panel_) {
    panel_ = new PickerPanel(d_, window());
    // It follows its box as the page scrolls or the window changes size.
    QPointer<LangControls> self(this);
    ui::popup_place::follow(panel_, this, [self] {
      if (self && self->panel_ && self->panel_->isVisible()) self->place_panel(self->d_);
    });
  }
  panel_->sync(d, meta, s.picker == TranslatePicker::Target);
  place_panel(d);
}

void LangControls::place_panel(const app::Desktop& d) {
  QWidget* box =
      d.get<TranslateOps>().state().picker == TranslatePicker::Target ? tgt_box_ : src_box_;
  QWidget* top = window();
  const QPoint bottom_left = box->mapTo(top, QPoint(0, box->height()));
  panel_->fit();
  // It opens upwards from its box; where the window has no room above, below it, or moved to lie
  // inside the window.
  const QRect r = ui::popup_place::place_between(
      bottom_left.y() + PANEL_BOTTOM_GAP, bottom_left.y() - PANEL_BOTTOM_GAP - panel_->height(),
      bottom_left.x(), panel_->size(), top->size(), ui::popup_place::Side::Above);
  panel_->move(r.topLeft());
  panel_->show();
  // Above the click-away layer, which closes the picker on a click anywhere else. Raising costs
  // a repaint of everything under the panel, so only when something was put above it.
  if (top->children().isEmpty() || top->children().back() != panel_) panel_->raise();
}

void LangControls::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (panel_) panel_->hide();
}

}  // namespace vestral_desktop::views::translate
