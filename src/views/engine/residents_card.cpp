/*
 * Builds the card's fixed widgets once, then refreshes them from engine and residents state on
 * `sync`. A `sync` that finds something changed decides whether the card shows, reduces the
 * resident list to unique ids, and has the keyed rows supply one `ResidentRow` per id, which it
 * then fills. Clicks change no widget here: they go to `ResidentsOps`, and the busy flag and notes
 * held in its state are drawn by a later `sync`.
 */
#include "views/engine/residents_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/catalog/ops.h"
#include "app/engine/ops.h"
#include "app/engine/rules.h"
#include "app/residents/ops.h"
#include "app/residents/rules.h"
#include "app/selection/ops.h"
#include "ui/access.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/keyed_rows.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"
#include "views/text.h"

namespace vestral_desktop::views::engine {

namespace rrules = app::residents;

// The id is fixed at construction, in the button's object name and its click handler, while `sync`
// rewrites texts, styles and enabled state. A row must therefore stay with the id it was made for.
class ResidentRow : public QWidget {
 public:
  ResidentRow(app::Desktop& d, const std::string& id) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A model name wider than the card is cut at its end, whole in its tooltip: the card keeps
    // to the page's width in the smallest window.
    label_ = ui::trunc_block({});
    detail_ = plain_label();
    texts->addWidget(label_);
    texts->addWidget(detail_);
    line->addLayout(texts, 1);
    button_ = new QPushButton;
    button_->setObjectName(qs("engine-res-unload-" + id));
    // `id` is captured by value because the constructor's argument is gone by the time of a click;
    // `d` is captured by reference and must outlive the button.
    QObject::connect(button_, &QPushButton::clicked, button_,
                     [&d, id] { d.get<app::ResidentsOps>().unload_resident(id); });
    line->addWidget(button_, 0);
    col->addLayout(line);
    pinned_ = plain_label();
    col->addWidget(pinned_);
  }

  void sync(const serve::Resident& r, const std::string& label, bool unloading) {
    label_->set_text(qs(label));
    ui::access::set_tip(label_, qs(label));
    ui::style::apply(label_, ui::style::BODY);
    detail_->setText(qs(rrules::detail_text(r)));
    ui::style::apply(detail_, ui::style::NOTE);
    button_->setText(qtr("engine.res.unload"));
    ui::style::apply(button_, ui::style::RES_BUTTON);
    const bool on = rrules::row_unload_enabled(r, unloading);
    button_->setEnabled(on);
    button_->setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    pinned_->setVisible(r.pinned);
    pinned_->setText(qtr("engine.res.pinned_note"));
    ui::style::apply(pinned_, ui::style::PINNED_NOTE);
  }

  // Lets the card chain the rows' buttons into its tab order.
  QPushButton* button() const { return button_; }

 private:
  fit_text::FitText* label_;
  QLabel* detail_;
  QPushButton* button_;
  QLabel* pinned_;
};

ResidentsCard::ResidentsCard(app::Desktop& d) : d_(d) {
  setObjectName("engine-residents");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 20, 20, 20);
  col->setSpacing(12);
  title_ = plain_label();
  col->addWidget(title_);
  rows_layout_ = new QVBoxLayout;
  rows_layout_->setSpacing(12);
  col->addLayout(rows_layout_);
  rows_ = std::make_unique<ui::KeyedRows<ResidentRow>>(
      rows_layout_, [this](const std::string& id) { return new ResidentRow(d_, id); });
  notes_ = new QVBoxLayout;
  notes_->setSpacing(4);
  col->addLayout(notes_);
  // A widget rather than a bare layout, so that one `setVisible` hides the whole strip.
  footer_ = new QWidget;
  auto* f = new QHBoxLayout(footer_);
  f->setContentsMargins(0, 0, 0, 0);
  f->addStretch(1);
  all_ = new QPushButton;
  all_->setObjectName("engine-res-all");
  // `nullopt` in place of an id asks for every resident to be unloaded.
  QObject::connect(all_, &QPushButton::clicked, this,
                   [this] { d_.get<app::ResidentsOps>().unload_resident(std::nullopt); });
  f->addWidget(all_);
  col->addWidget(footer_);
}

// Defined here, where `ResidentRow` is complete: the header only forward declares it, and
// destroying `rows_` may need the full type.
ResidentsCard::~ResidentsCard() = default;

void ResidentsCard::sync(const app::Desktop& d) {
  const auto& engine_ops = d.get<app::EngineOps>();
  const auto& res_ops = d.get<app::ResidentsOps>();
  // The stored revisions start at all ones, so the first call normally gets past this check.
  if (engine_ops.revision() == engine_rev_ && res_ops.revision() == res_rev_ &&
      d.look_revision() == look_)
    return;
  engine_rev_ = engine_ops.revision();
  res_rev_ = res_ops.revision();
  look_ = d.look_revision();
  const app::EngineState& engine = engine_ops.state();
  const app::ResidentsState& res = res_ops.state();
  // Static, so that the reference below has a lasting empty optional to bind to when the engine
  // has no status.
  static const std::optional<std::vector<serve::Resident>> NONE;
  const auto& list = engine.status ? engine.status->residents : NONE;
  const bool shown = rrules::card_shown(engine.running, list, res.unload_note);
  setVisible(shown);
  if (!shown) return;
  title_->setText(qtr("engine.res.title"));
  ui::style::apply(title_, ui::style::CARD_TITLE);

  // Keys must not repeat: should the engine list an id twice, its first entry stands.
  std::vector<std::string> ordered;
  // Ids a, b, a give a, b: the engine's order is kept and the repeat is dropped.
  for (const auto& r : *list)
    if (std::find(ordered.begin(), ordered.end(), r.id) == ordered.end()) ordered.push_back(r.id);
  const auto rows = rows_->sync(ordered);
  const auto picture = d.get<app::SelectionOps>().picture();
  for (size_t i = 0; i < rows.size(); ++i) {
    const serve::Resident* r = nullptr;
    // Stops at the first match, the same entry the filter above kept. `r` cannot stay null, since
    // each id in `ordered` came from this list.
    for (const auto& x : *list)
      if (x.id == ordered[i]) {
        r = &x;
        break;
      }
    // A label equal to the id means no better name was found, so the resident's own `model` text
    // is shown instead.
    const std::string cat_label = app::selection::model_label(picture, r->id);
    rows[i]->sync(*r, cat_label == r->id ? r->model : cat_label, res.unloading);
  }
  // Tab goes down the rows as they read, then to unload-all below them: rows made after the
  // footer, or moved by a new order of the engine's list, would otherwise be reached out of turn.
  QWidget* before = nullptr;
  for (ResidentRow* row : rows) {
    if (before) QWidget::setTabOrder(before, row->button());
    before = row->button();
  }
  if (before) QWidget::setTabOrder(before, all_);

  // The labels are a pool that grows but does not shrink: after three notes, a single note reuses
  // the first label and the loop below hides the other two.
  while (note_labels_.size() < res.unload_note.size()) {
    note_labels_.push_back(plain_label());
    notes_->addWidget(note_labels_.back());
  }
  for (size_t i = 0; i < note_labels_.size(); ++i) {
    const bool on = i < res.unload_note.size();
    note_labels_[i]->setVisible(on);
    if (!on) continue;
    note_labels_[i]->setText(qs(res.unload_note[i].to_text()));
    note_labels_[i]->setWordWrap(true);
    ui::style::apply(note_labels_[i], ui::style::NOTE);
  }
  // The card can be up for its notes alone; with no residents there is nothing to unload, so the
  // button goes.
  footer_->setVisible(!list->empty());
  all_->setText(qtr("engine.res.unload_all"));
  ui::style::apply(all_, ui::style::RES_BUTTON);
  // The same flag is passed to each row, so row buttons and this one follow one busy state.
  all_->setEnabled(!res.unloading);
  all_->setCursor(res.unloading ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

}  // namespace vestral_desktop::views::engine
