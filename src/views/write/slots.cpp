/*
 * Shows which model serves the current writing mode and, when unfolded, a block with one row per
 * writing step where models can be downloaded, changed or reset. SlotsView::sync compares a
 * snapshot of its inputs and rebuilds all rows only when that differs, then place_picker opens,
 * updates or hides the model picker under its step. Clicks change only the state through the ops
 * objects; the view follows at the next sync. The picker's rows are painted from plain data, and
 * their string keys carry a click back to the group or model it meant.
 */
#include "views/write/slots.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/downloads/rules.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "app/write/ops.h"
#include "app/write/rules.h"
#include "data/write_slots.h"
#include "texts/i18n.h"
#include "ui/access.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/flow_layout.h"
#include "ui/painted_rows.h"
#include "ui/styles.h"
#include "ui/styles/write.h"
#include "views/text.h"

namespace vestral_desktop::views::write_slots {

namespace style = ui::style;
namespace ws = data::write_slots;
namespace rules = app::write;
using app::WriteOps;

namespace {

QLabel* text(const QString& s, const style::Text& look, const QString& id = {}) {
  QLabel* l = plain_label(s);
  if (!id.isEmpty()) l->setObjectName(id);
  style::apply(l, look);
  return l;
}

// A model's name, cut with an ellipsis to the room its row leaves it (at most 320 px), the whole
// name in its tooltip: a row with a pill and actions in a narrow window leaves less than that.
QWidget* name_label(const QString& id, const QString& full, const style::Text& look) {
  fit_text::FitText* f = ui::trunc_capped(full, 320);
  // The cast chooses the overload of apply that takes a plain widget.
  style::apply(static_cast<QWidget*>(f), look);
  ui::full_tip(f, id, full);
  // Lets the layout squeeze the name down to 40 px before the row itself has to grow wider.
  f->setMinimumWidth(40);
  return f;
}

QLabel* pill(const QString& s, const style::Box& look) {
  QLabel* l = plain_label(s);
  style::apply(l, look);
  return l;
}

// `lay` is a result: it is set to the new row's layout so that the caller can fill it. with_acts
// relies on rows made here having a QHBoxLayout.
QWidget* hrow(QHBoxLayout*& lay) {
  auto* w = new QWidget;
  lay = new QHBoxLayout(w);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(6);
  return w;
}

// A linear search that returns null for an unknown id. The pointer leads into `cat`, so it must
// not be kept beyond a change to that list.
const data::CatalogModel* find(const std::vector<data::CatalogModel>& cat, const std::string& id) {
  for (const auto& m : cat)
    if (m.id == id) return &m;
  return nullptr;
}

}  // namespace

// `on_click` must hold a callable, since it is invoked without a test. The button has no parent
// yet; the caller's layout takes it over.
QPushButton* link(const QString& id, const QString& label, std::function<void()> on_click) {
  auto* b = new QPushButton(label);
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  style::apply(b, style::SLOT_LINK);
  // Passing the button as context ties the connection to its lifetime. The callback is moved into
  // the lambda, so it lives as long as the connection does.
  QObject::connect(b, &QPushButton::clicked, b, [f = std::move(on_click)] { f(); });
  return b;
}

// Adds the actions as one wrapping group at the end of `row`, whose layout must be a QHBoxLayout
// because the cast is not checked. With no actions the row stays as it is, without an empty host
// taking up spacing.
void with_acts(QWidget* row, const std::vector<QWidget*>& actions) {
  if (actions.empty()) return;
  auto* lay = static_cast<QHBoxLayout*>(row->layout());
  // The actions wrap onto a further line where the row is too narrow for them (the smallest
  // window, English texts).
  auto* host = new QWidget;
  auto* flow = new ui::FlowLayout(host, lay->spacing());
  for (size_t i = 0; i < actions.size(); ++i) {
    // A dot goes before each action except the first, so three actions make five widgets in the
    // flow.
    if (i > 0) flow->addWidget(text(QStringLiteral("·"), style::FAINT_NOTE));
    flow->addWidget(actions[i]);
  }
  lay->addWidget(host);
}

// Returns either a download link or a short text saying why there is none, under the same id in
// both cases. The order of the tests decides which reason is shown: a running download comes
// first, then a needed engine update, then a block on this host.
QWidget* download_action(app::Desktop& d, const QString& id, const std::string& model) {
  const auto& dl = d.get<app::DownloadsOps>().state();
  if (dl.downloading) {
    // One download at a time: the model being fetched says so, and the others say that they have
    // to wait.
    const bool mine = *dl.downloading == model;
    return text(qtr(mine ? "cap.write.slots.downloading" : "cap.write.slots.download_wait"),
                mine ? style::NOTE : style::FAINT_NOTE, id);
  }
  const auto& cat = d.get<app::CatalogOps>().state().models;
  if (app::downloads::needs_engine_update(cat, model))
    return text(qtr("models.needs_engine_update"), style::FAINT_NOTE, id);
  if (const auto* m = find(cat, model); m && m->host_block)
    return text(qs(m->host_block->tip(m->min_memory_gb)), style::FAINT_NOTE, id);
  // The model id is captured by value because the link outlives this call and the string passed
  // in.
  return link(id, qtr("cap.write.slots.download"), [&d, model] {
    d.get<app::DownloadsOps>().download_model_inner(model, false, false, std::nullopt);
  });
}

// Builds the picker panel for one slot. The outer widget exists only for the left inset, so the
// panel's frame starts further right. place_picker later finds the list by its object name, so
// that name has to stay the same in both places.
QWidget* slot_picker(app::Desktop& d, const std::string& slot,
                     const std::optional<std::string>& shown, int inset) {
  auto* panel = new QWidget;
  panel->setObjectName(qs("write-slot-picker-" + slot));
  panel->setAttribute(Qt::WA_StyledBackground);
  style::apply(panel, style::WRITE_PANE);
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(8, 6, 8, 6);
  col->setSpacing(0);
  // Hundreds of catalog models: the rows are painted by one widget, not a widget per row part.
  auto* list = new ui::PaintedRows(26);
  list->setObjectName(qs("write-slot-picker-rows-" + slot));
  list->set_rows(picker_rows(d, slot, shown));
  // Reads the row keys that picker_rows writes, so both must change together. For slot "a", the
  // key "write-slot-group-a-x" loses the prefix "write-slot-group-a-" and toggles group "x"; a key
  // with the pick prefix chooses a model, and other keys do nothing.
  list->on_click([&d, slot](const std::string& key) {
    constexpr std::string_view GROUP = "write-slot-group-";
    const std::string prefix = std::string(GROUP) + slot + "-";
    if (key.starts_with(prefix))
      return d.get<WriteOps>().toggle_slot_group(key.substr(prefix.size()));
    const std::string pick = "write-slot-pick-" + slot + "-";
    if (key.starts_with(pick)) d.get<WriteOps>().choose_slot_model(slot, key.substr(pick.size()));
  });
  col->addWidget(list);
  auto* outer = new QWidget;
  auto* outer_lay = new QHBoxLayout(outer);
  outer_lay->setContentsMargins(inset, 0, 0, 0);
  outer_lay->addWidget(panel, 1);
  return outer;
}

// Turns the slot's group and model rows into painted rows, keeping their order. `shown` is the
// model the step displays now; it gets the check mark and the highlighted name. The result holds
// copies of its texts, so it can be kept after the catalog changes.
std::vector<ui::PaintedRow> picker_rows(const app::Desktop& d, const std::string& slot,
                                        const std::optional<std::string>& shown) {
  const auto& cat = d.get<app::CatalogOps>().state().models;
  const auto& installed = d.get<app::CatalogOps>().state().installed_ids;
  const auto p = d.get<app::SelectionOps>().picture();
  const auto rows =
      ws::picker_rows(slot, cat, installed, shown, d.get<WriteOps>().state().slot_group);
  std::vector<ui::PaintedRow> out;
  out.reserve(rows.size());
  const ui::PaintedCell check{QStringLiteral("✓"), style::WRITE_EDITS_HEAD};
  for (const auto& r : rows) {
    ui::PaintedRow row;
    if (const auto* g = std::get_if<ws::GroupRow>(&r)) {
      row.key = "write-slot-group-" + slot + "-" + g->key;
      row.indent = 12;
      row.clickable = true;
      const QString label = qs(app::selection::model_label(p, g->key)) +
                            (g->expanded ? QStringLiteral(" ▾") : QStringLiteral(" ▸"));
      row.tooltip = label;
      row.left.push_back(
          {label, g->has_current ? style::WRITE_PICK_NAME_ON : style::WRITE_PICK_NAME});
      if (!g->installed_labels.empty()) {
        // Labels are joined with a slash: "A" and "B" become "A / B", and a single label stays as
        // it is.
        std::string joined;
        for (const auto& l : g->installed_labels) joined += (joined.empty() ? "" : " / ") + l;
        row.left.push_back(
            {qs(i18n::trf("cap.write.slots.group_installed", {{"quant", joined}})), style::NOTE});
      }
      if (g->has_current) row.right.push_back(check);
    } else {
      const auto& m = std::get<ws::ModelRow>(r);
      const auto& c = m.candidate;
      row.key = "write-slot-pick-" + slot + "-" + c.id;
      // Models inside a group are indented twice as far as the group's heading and the ungrouped
      // models.
      row.indent = m.in_group ? 24 : 12;
      // A model that cannot run is still listed, but clicking it does nothing.
      row.clickable = c.runnable;
      // An empty `shown` equals no id, so no row is marked then.
      const bool current = shown == c.id;
      const QString name = qs(app::selection::model_label(p, c.id));
      row.tooltip = name;
      // Being current comes before being runnable, so the current model keeps its highlighted name
      // even if it cannot run.
      row.left.push_back({name, current      ? style::WRITE_PICK_NAME_ON
                                : c.runnable ? style::WRITE_PICK_NAME
                                             : style::WRITE_PICK_NAME_OFF});
      const auto* cm = find(cat, c.id);
      // The id may be absent from the catalog. The row then has a name but no details, and
      // picker_state_key is given the null pointer to work with.
      if (cm) {
        std::vector<std::string> meta;
        if (!cm->quant.empty())
          meta.push_back(i18n::trf("models.spec_quant_only", {{"quant", cm->quant}}));
        if (auto size = rules::size_text(cm->size_bytes); !size.empty()) meta.push_back(size);
        std::string joined;
        for (const auto& s : meta) joined += (joined.empty() ? "" : " · ") + s;
        if (!joined.empty()) row.left.push_back({qs(joined), style::NOTE});
      }
      const auto key = rules::picker_state_key(cm, c.runnable, c.installed);
      // The state text goes in before the check mark, which keeps the mark last in the row.
      if (!key.empty()) row.right.push_back({qtr(key), style::FAINT_NOTE});
      if (current) row.right.push_back(check);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Creates only an empty column; the content comes with the first sync.
SlotsView::SlotsView(app::Desktop& d) : d_(d) {
  setObjectName(QStringLiteral("write-slots"));
  col_ = new QVBoxLayout(this);
  col_->setContentsMargins(0, 0, 0, 0);
  col_->setSpacing(4);
}

// Returns whether there is anything to show, leaving the view's own visibility to the caller. The
// open picker and the unfolded group are not in the snapshot, so opening a picker or unfolding a
// group does not rebuild the rows.
bool SlotsView::sync(const app::Desktop& d) {
  const app::WriteState& s = d.get<WriteOps>().state();
  BlockInputs in{
      {d.look_revision(), d.get<app::DefaultsOps>().revision(), d.get<app::CatalogOps>().revision(),
       d.get<app::DownloadsOps>().revision(), d.get<app::SelectionOps>().revision()},
      s.mode,
      s.slot_pending,
      s.slot_notes,
      s.slots_open};
  if (in != block_) {
    block_ = std::move(in);
    rebuild(d);
  }
  // Has to follow the rebuild, which drops the old picker and records the new rows that
  // place_picker searches.
  if (shown_) place_picker(d);
  return shown_;
}

// Three cases: no row for the wanted picker, so a visible one is hidden; the picker already
// belongs to that slot, so it is updated and shown; or another slot is wanted, so a new one is
// built.
void SlotsView::place_picker(const app::Desktop& d) {
  const app::WriteState& s = d.get<WriteOps>().state();
  // step_rows_ is filled only while the block is unfolded, so a slot still marked open in a folded
  // block ends up in the closing branch.
  const auto row = s.slot_picker ? step_rows_.find(*s.slot_picker) : step_rows_.end();
  if (row == step_rows_.end()) {
    // Hidden, not deleted, so opening the same slot again can reuse it.
    if (picker_ && !picker_->isHidden()) {
      picker_->hide();
      // Showing a widget lays out its ancestors at once, hiding one only asks each of them in
      // turn on the next turns of the event loop: without this the page would keep the open
      // picker's height (and paint at it) for as many turns as it is deep.
      for (QWidget* w = picker_->parentWidget(); w && w->layout(); w = w->parentWidget())
        w->layout()->activate();
    }
    return;
  }
  const std::string& slot = row->first;
  const auto& [col, shown] = row->second;
  // The slot alone is enough to recognise the picker: new catalog data or another chosen model
  // arrives through rebuild, which sets picker_ to null.
  if (picker_ && picker_slot_ == slot) {
    // The same picker under the same block: only an unfolded or folded group changes its rows.
    if (picker_group_ != s.slot_group) {
      picker_group_ = s.slot_group;
      picker_rows_->set_rows(picker_rows(d, slot, shown));
    }
    if (picker_->isHidden()) picker_->show();
    return;
  }
  // Removes the picker of another slot at once, which also takes it out of that row's layout.
  // Deleting null is harmless, as on the first opening.
  delete picker_;
  // Uses d_ rather than `d`, because the click handlers change state and need a desktop that is
  // not const. The inset of 108 matches the left margin of the notes under each step.
  picker_ = slot_picker(d_, slot, shown, 108);
  picker_slot_ = slot;
  picker_group_ = s.slot_group;
  picker_rows_ = picker_->findChild<ui::PaintedRows*>(qs("write-slot-picker-rows-" + slot),
                                                      Qt::FindChildrenRecursively);
  col->addWidget(picker_);
  picker_->show();  // at once, so the page takes the picker's height on this turn
}

// Throws away all rows and builds them again from the current state. It leaves the view empty,
// with shown_ false, when there is nothing to present.
void SlotsView::rebuild(const app::Desktop& d) {
  // These entries point to layouts that go away with the old rows, so they are dropped before the
  // rows are.
  step_rows_.clear();
  picker_ = nullptr;  // it goes with the row that holds it
  while (QLayoutItem* item = col_->takeAt(0)) {
    // A layout item does not own its widget, so both are disposed of. deleteLater keeps the widget
    // alive until control is back in the event loop, so a rebuild reached from a click inside it
    // does not destroy the sender during its own signal.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const auto& defaults = d.get<app::DefaultsOps>().state().table;
  const auto& catalog = d.get<app::CatalogOps>().state();
  const app::WriteState& s = d.get<WriteOps>().state();
  const auto rows = ws::rows(defaults, catalog.models, catalog.installed_ids, s.slot_pending);
  // Points into `rows`, so that list has to stay unchanged for the rest of this function.
  const ws::SlotRow* current = nullptr;
  for (const auto& r : rows)
    if (r.mode == s.mode) current = &r;
  // Needs a loaded defaults table as well as a row for the current mode; otherwise the column,
  // already emptied above, stays empty.
  shown_ = defaults.loaded && current;
  if (!shown_) return;
  const auto p = d.get<app::SelectionOps>().picture();
  // Model names come from the catalog: isolated wherever they stand.
  auto name_of = [&](const std::string& id) {
    return dessaro_core::text::isolate(app::selection::model_label(p, id));
  };
  auto label_of = [&](const std::string& id) { return qs(name_of(id)); };
  // The callbacks below need a desktop that is not const and outlives this call.
  app::Desktop& dm = d_;

  // The model line of the current mode.
  QHBoxLayout* line_lay = nullptr;
  QWidget* line = hrow(line_lay);
  line->setObjectName(QStringLiteral("write-model-line"));
  line_lay->addWidget(text(qtr("cap.write.model_is"), style::BAR_LABEL));
  const auto shown = rules::shown_model(*current);
  if (shown)
    line_lay->addWidget(
        name_label(QStringLiteral("write-model-name"), label_of(*shown), style::WRITE_MODEL_NAME));
  else
    line_lay->addWidget(text(qtr("cap.write.slots.none"), style::BAR_NONE));
  const bool not_dl = rules::shown_not_downloaded(*current);
  if (not_dl)
    line_lay->addWidget(pill(qtr("cap.write.slots.not_downloaded"), style::NOT_DOWNLOADED_PILL));
  // The download action needs a model that is both named and missing on disk, and the toggle needs
  // at least one candidate. If neither applies, with_acts adds nothing.
  std::vector<QWidget*> acts;
  if (not_dl && shown)
    acts.push_back(download_action(dm, QStringLiteral("write-model-dl"), *shown));
  if (!current->candidates.empty())
    acts.push_back(link(QStringLiteral("write-model-toggle"),
                        qtr(s.slots_open ? "cap.write.slots.collapse" : "cap.write.slots.change"),
                        [&dm] { dm.get<WriteOps>().toggle_slots_open(); }));
  with_acts(line, acts);
  // The stretch comes last, so the name, pills and actions stay together at the left.
  line_lay->addStretch(1);
  col_->addWidget(line);

  // Adds up to two lines for a slot, the waiting note above the error note. The folded view calls
  // it for the current mode only, the unfolded one for each step. A slot without a model to run
  // passes an empty name to waiting_note.
  auto notes = [&](const ws::SlotRow& r, QVBoxLayout* into) {
    const auto run_name = r.pick.run_id ? std::optional(name_of(*r.pick.run_id)) : std::nullopt;
    // It may name a long catalog model: the sentence wraps rather than widen the page.
    if (auto w = rules::waiting_note(r, run_name)) {
      QLabel* l = text(qs(*w), style::FAINT_NOTE, qs("write-slot-waiting-" + r.slot));
      l->setWordWrap(true);
      into->addWidget(l);
    }
    if (const auto it = s.slot_notes.find(r.slot); it != s.slot_notes.end()) {
      QLabel* l = text(qs(it->second), style::ERROR_NOTE, qs("write-slot-note-" + r.slot));
      l->setWordWrap(true);
      into->addWidget(l);
    }
  };
  // Returns with step_rows_ still empty, which is what makes place_picker treat the picker as
  // closed.
  if (!s.slots_open) {
    notes(*current, col_);
    return;
  }

  // The block: one row per step.
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("write-slots-block"));
  block->setAttribute(Qt::WA_StyledBackground);
  style::apply(block, style::WRITE_PANE);
  auto* bcol = new QVBoxLayout(block);
  bcol->setContentsMargins(12, 10, 12, 10);
  bcol->setSpacing(6);
  bcol->addWidget(text(qtr("cap.write.slots.title"), style::WRITE_SLOTS_TITLE));
  for (const auto& r : rows) {
    auto* rw = new QWidget;
    rw->setObjectName(qs("write-slot-row-" + r.slot));
    auto* rcol = new QVBoxLayout(rw);
    rcol->setContentsMargins(0, 0, 0, 0);
    rcol->setSpacing(2);
    QHBoxLayout* main_lay = nullptr;
    QWidget* main = hrow(main_lay);
    QLabel* step = text(qtr(data::write_mode::label_key(r.mode)), style::BAR_LABEL);
    // A fixed width lines up the model names of all steps in one column, whatever the length of
    // the step's label.
    step->setFixedWidth(88);
    if (r.mode == s.mode) {
      step->setAttribute(Qt::WA_StyledBackground);
      style::apply(step, style::WRITE_STEP_CURRENT);
    }
    main_lay->addWidget(step);
    const auto rs = rules::shown_model(r);
    if (rs)
      main_lay->addWidget(
          name_label(qs("write-slot-name-" + r.slot), label_of(*rs), style::BAR_NAME));
    else
      main_lay->addWidget(text(qtr("cap.write.slots.none"), style::BAR_NONE));
    // Says whether the model was picked by the user or recommended. It is left out while a change
    // is pending or when there is no model to describe.
    if (!r.pending && rs)
      main_lay->addWidget(pill(qtr(rules::user_pick(r.pick) ? "cap.write.slots.src_user"
                                                            : "cap.write.slots.src_recommend"),
                               style::WRITE_SRC_PILL));
    const bool rnd = rules::shown_not_downloaded(r);
    if (rnd)
      main_lay->addWidget(pill(qtr("cap.write.slots.not_downloaded"), style::NOT_DOWNLOADED_PILL));
    std::vector<QWidget*> racts;
    if (rnd && rs) racts.push_back(download_action(dm, qs("write-slot-dl-" + r.slot), *rs));
    // The slot name is copied into the callback, since `r` belongs to a list that ends with this
    // function while the link lives on.
    if (!r.candidates.empty())
      racts.push_back(link(qs("write-slot-change-" + r.slot), qtr("cap.write.slots.change"),
                           [&dm, slot = r.slot] { dm.get<WriteOps>().toggle_slot_picker(slot); }));
    // Only a step with the user's own pick can be reset; next to the link stands the recommended
    // model, if there is one.
    if (rules::user_pick(r.pick)) {
      racts.push_back(link(qs("write-slot-reset-" + r.slot), qtr("cap.write.slots.reset"),
                           [&dm, slot = r.slot] { dm.get<WriteOps>().reset_slot(slot); }));
      // It names a catalog model: cut like the step's own model name, whole in its tooltip.
      if (r.pick.recommend_run_id)
        racts.push_back(name_label(qs("write-slot-recommend-" + r.slot),
                                   qs(i18n::trf("cap.write.slots.recommend_is",
                                                {{"name", name_of(*r.pick.recommend_run_id)}})),
                                   style::FAINT_NOTE));
    }
    with_acts(main, racts);
    main_lay->addStretch(1);
    rcol->addWidget(main);
    auto* under = new QVBoxLayout;
    // The same 108 px as the picker's inset, so the notes and an open picker share one left edge.
    under->setContentsMargins(108, 0, 0, 0);
    notes(r, under);
    rcol->addLayout(under);
    // place_picker uses this entry to add the picker below the row's notes and to mark the model
    // shown.
    step_rows_[r.slot] = {rcol, rs};
    bcol->addWidget(rw);
  }
  col_->addWidget(block);
}

}  // namespace vestral_desktop::views::write_slots
