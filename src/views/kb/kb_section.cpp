/*
 * Draws the knowledge-base list and the card that asks before an index run, both brought up to
 * date from KbState by their sync methods. KbSection::sync leaves early when nothing it tracks has
 * moved, then refreshes the fixed widgets and hands the list to sync_rows. That takes a snapshot,
 * shared with the row source, from which kb_row builds each row on demand. A click comes back as
 * an element id, which clicked splits into an action and a knowledge-base id. Nothing here changes
 * the state directly: an operation changes it, and a later sync shows the outcome.
 */
#include "views/kb/kb_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/reading_place.h"
#include "app/kb/ops.h"
#include "app/kb/rules.h"
#include "common/os.h"
#include "ui/banner.h"
#include "ui/fit_scroll.h"
#include "ui/styles.h"
#include "ui/styles/convo.h"
#include "ui/widgets.h"
#include "views/capability/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::kb {

namespace style = ui::style;
namespace rules = app::kb;
using data::kb::KbEntry;

// The list shows its rows up to this height, and scrolls past it.
constexpr int LIST_MAX = 360;
// The bar's full width in pixels. rules::bar_fill_px is given the progress but not this width, so
// check that the two agree before changing it.
constexpr int BAR_WIDTH = 96;

// The button comes back without text or parent: the caller sets its label in sync, and the layout
// it is added to gives it a parent.
QPushButton* ghost_btn(const std::string& name, uint64_t number) {
  auto* b = new QPushButton;
  b->setObjectName(qs(rules::element_id(name, number)));
  b->setCursor(Qt::PointingHandCursor);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  ui::focus_ring(b, 9);
  style::apply(b, style::KB_GHOST);
  return b;
}

namespace {

// The texts every row shares, looked up once per sync rather than once per row.
struct RowTexts {
  QString open = qtr("kb.btn.open");
  QString index = qtr("kb.btn.index");
  QString reindex = qtr("kb.btn.reindex");
  QString del = qtr("kb.btn.delete");
  QString stop = qtr("cap.btn.stop");
};

// The painted counterpart of ghost_btn: the same look and id scheme, but an item inside a row
// instead of a widget. For id 7, "kb-open" becomes "kb-open-7", which clicked later takes apart
// through id_after.
ui::HeadItem ghost(const std::string& name, int64_t id, const QString& label) {
  const style::Box& box = style::KB_GHOST;
  return ui::HeadItem::button(rules::element_id(name, static_cast<uint64_t>(id)), label,
                              {box.ink, box.px, box.weight}, box);
}

// Ready and Indexing get the accent tint. The other states sit on the muted fill, where Failed
// stands out by its orange text alone.
ui::HeadItem status_badge(const KbEntry& e) {
  const rules::Pill pill = rules::status_pill(e);
  using P = rules::Pill;
  const bool tinted = pill == P::Ready || pill == P::Indexing;
  const theme::Pair fg = tinted              ? theme::PRIMARY_ACTIVE
                         : pill == P::Failed ? style::ERROR_ORANGE
                                             : theme::MUTED_INK;
  // The look of ui::pill: bold small text on a fully rounded fill.
  return ui::HeadItem::badge(
      qtr(rules::pill_key(pill)), {fg, 12, 700},
      {tinted ? theme::ACCENT_TINT : theme::MUTED_FILL, style::TRANSPARENT, 99, 2, 8});
}

// One knowledge base's row: its name and state cluster, then its folder and embedding model.
ui::TextBlock kb_row(const KbEntry& e, const KbSection::Shown& s, const RowTexts& t) {
  ui::TextBlock block;
  block.card = style::KB_ROW;
  block.key = rules::element_id("kb-row", static_cast<uint64_t>(e.id));
  block.heading = {{qs(rules::kb_name(e.folder)), style::KB_NAME}};
  // At most one job runs at a time, so only the row with its id swaps the badge and buttons for
  // progress and a stop button.
  const bool here = s.indexing && *s.indexing == e.id;
  if (here) {
    // Until the job has reported file progress there is no total to draw a bar against, so the row
    // shows the bare chunk count.
    if (!s.progress) {
      block.right.push_back(ui::HeadItem::label(
          qs(i18n::trf("kb.indexing_progress", {{"n", std::to_string(s.chunks)}})),
          style::KB_ACCENT));
    } else {
      const auto& p = *s.progress;
      std::string text = i18n::trf("kb.indexing_files", {{"done", std::to_string(p.files_done)},
                                                         {"total", std::to_string(p.files_total)}});
      if (p.eta_seconds) text += " · " + data::kb::kb_eta_text(*p.eta_seconds);
      block.right.push_back(ui::HeadItem::bar({BAR_WIDTH, 4}, rules::bar_fill_px(p),
                                              theme::MUTED_FILL, theme::PRIMARY_ACTIVE, 2));
      block.right.push_back(ui::HeadItem::label(qs(text), style::KB_ACCENT));
    }
    block.right.push_back(ghost("kb-cancel", e.id, t.stop));
  } else {
    block.right.push_back(status_badge(e));
    block.right.push_back(ui::HeadItem::label(
        qs(i18n::trf("kb.chunks", {{"n", std::to_string(e.chunks)}})), style::NOTE));
    block.right.push_back(ghost("kb-open", e.id, t.open));
    // Open is offered on every idle row, but index and delete depend on whether any job is running
    // or being cancelled, not just one on this row.
    if (rules::row_actions_shown(s.indexing.has_value(), s.cancelling)) {
      block.right.push_back(ghost(
          "kb-index", e.id, rules::index_button_key(e) == "kb.btn.reindex" ? t.reindex : t.index));
      block.right.push_back(ghost("kb-del", e.id, t.del));
    }
  }
  block.paras.push_back({qs(e.folder), style::NOTE});
  if (!e.embed_model.empty())
    block.paras.push_back(
        {qs(i18n::trf("kb.embed_model", {{"m", e.embed_model}})), style::NOTE, true});
  return block;
}

// The knowledge-base id a row's button id names ("kb-open-<id>" and the like).
std::optional<int64_t> id_after(const std::string& id, std::string_view name) {
  // Undoes the cast made in ghost. An id with another name gives no value, which lets clicked try
  // the names in turn.
  const auto n = rules::element_number(id, name);
  return n ? std::optional(static_cast<int64_t>(*n)) : std::nullopt;
}

}  // namespace

// Only the fixed widgets are built here; texts, styles and visibility wait for the first sync. The
// button handlers keep a reference to the desktop, so it has to outlive this widget.
KbSection::KbSection(app::Desktop& d)
    : d_(d),
      title_(plain_label()),
      add_(capability::primary_btn("kb-add", [&d] { d.get<app::KbOps>().kb_add_folder(); })),
      error_host_(new QWidget),
      empty_(plain_label()),
      rows_(new ui::TextBlocks(ui::TextBlockGaps{.block = 12, .line = 4, .para = 2, .cell = 8})) {
  setObjectName("kb-section");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  auto* head = new QHBoxLayout;
  head->addWidget(title_);
  head->addStretch(1);
  head->addWidget(add_);
  col->addLayout(head);
  error_layout_ = new QVBoxLayout(error_host_);
  error_layout_->setContentsMargins(0, 0, 0, 0);
  col->addWidget(error_host_);
  empty_->setObjectName("kb-empty");
  empty_->setWordWrap(true);
  col->addWidget(empty_);
  rows_->setObjectName("kb-rows");
  // As tall as the rows at its width, up to LIST_MAX, past which the rows scroll.
  scroll_ = new ui::FitScroll(rows_, LIST_MAX);
  scroll_->setObjectName("kb-list");
  scroll_->setFrameShape(QFrame::NoFrame);
  col->addWidget(scroll_);
  // A reader who scrolled to the last row sees the rows that come after it: a folder added lands
  // at the list's end.
  QScrollBar* bar = scroll_->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    reader_at_end_ = app::reading_place::at_end(value, bar->maximum());
  });
  // When the range grows from 100 to 148 the value stays at 100 and the flag stays set, so the bar
  // is moved on to 148. The flag starts false, so the first fill leaves the list at its top.
  QObject::connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    if (reader_at_end_) bar->setValue(max);
  });
  rows_->on_click([this](const std::string& id) { clicked(id); });
}

void KbSection::clicked(const std::string& id) {
  app::KbOps& ops = d_.get<app::KbOps>();
  if (const auto open = id_after(id, "kb-open")) {
    // The element id carries only a number, so the folder is looked up in the current list. If the
    // entry has gone since the row was drawn, nothing opens.
    for (const KbEntry& e : ops.state().kbs)
      if (e.id == *open) {
        (void)os::reveal_path(e.folder);
        return;
      }
  } else if (const auto index = id_after(id, "kb-index")) {
    ops.kb_start_index(*index);
  } else if (const auto del = id_after(id, "kb-del")) {
    ops.kb_remove(*del);
  } else if (id_after(id, "kb-cancel")) {
    ops.kb_cancel_index();
  }
}

void KbSection::sync(const app::Desktop& d) {
  const app::KbOps& ops = d.get<app::KbOps>();
  if (ops.revision() == revision_ && d.look_revision() == look_) return;
  // Must be worked out before look_ is overwritten below, or a change of look would never reach
  // the rows.
  const bool restyled = d.look_revision() != look_;
  revision_ = ops.revision();
  look_ = d.look_revision();
  const app::KbState& s = ops.state();

  title_->setText(qtr("kb.section.title"));
  rows_->setAccessibleName(title_->text());
  style::apply(title_, style::KB_NAME);
  add_->setText(qtr("kb.add"));
  add_->setVisible(!s.kb_indexing);

  const std::optional<std::string> error =
      s.kb_error ? std::optional(s.kb_error->to_text()) : std::nullopt;
  if (error != error_shown_) {
    error_shown_ = error;
    // takeAt hands over the layout item only, and deleting that does not delete its widget, so
    // both are deleted.
    while (QLayoutItem* item = error_layout_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (error) {
      app::Desktop* dp = &d_;
      error_layout_->addWidget(
          ui::Banner(qtr("kb.err"), ui::BannerTone::Error)
              .detail(qs(*error))
              .dismiss("kb-err-dismiss", [dp] { dp->get<app::KbOps>().dismiss_kb_error(); })
              .build());
    }
  }
  error_host_->setVisible(error.has_value());

  // No list is known to be empty until one has arrived: before that the line says it is being
  // read, and after a failed first read the error alone speaks.
  const bool listed = s.kbs_applied > 0;
  empty_->setVisible(s.kbs.empty() && (listed || !error));
  empty_->setText(qtr(listed ? "kb.empty" : "cap.bar.loading"));
  style::apply(empty_, style::KB_SMALL_FAINT);
  scroll_->setVisible(!s.kbs.empty());

  sync_rows(s, restyled);
}

// Takes one of three paths: nothing changed, only the running job's progress changed, or the whole
// list is set again. A change of look forces the last, as does the first call, when there is no
// snapshot yet.
void KbSection::sync_rows(const app::KbState& s, bool restyled) {
  const bool same_rows = !restyled && shown_ && shown_->kbs == s.kbs &&
                         shown_->indexing == s.kb_indexing && shown_->cancelling == s.kb_cancelling;
  if (same_rows) {
    // A progress tick changes the running job's row alone.
    if (shown_->progress == s.kb_index_progress && shown_->chunks == s.kb_index_chunks) return;
    // The row source holds this same object, so writing the new progress into it before remake is
    // what makes the rebuilt row show it.
    shown_->progress = s.kb_index_progress;
    shown_->chunks = s.kb_index_chunks;
    // remake wants a row number, not an index into kbs; the two differ once an id repeats.
    for (size_t row = 0; row < shown_->rows.size() && s.kb_indexing; ++row)
      if (shown_->kbs[shown_->rows[row]].id == *s.kb_indexing) {
        rows_->remake(row);
        break;
      }
    return;
  }
  // A new object rather than an edit of the old one, whose row indices the current source relies
  // on until set_source replaces it.
  auto shown = std::make_shared<Shown>();
  shown->kbs = s.kbs;
  shown->indexing = s.kb_indexing;
  shown->cancelling = s.kb_cancelling;
  shown->progress = s.kb_index_progress;
  shown->chunks = s.kb_index_chunks;
  // For ids 4, 4, 9 this gives indices 0 and 2, so knowledge base 9 is row 1.
  shown->rows = rules::first_of_each_id(s.kbs);
  shown_ = shown;
  // Rows are built as they come into view: thousands of knowledge bases cost a screenful.
  rows_->set_source(shown->rows.size(), [shown, texts = RowTexts()](size_t row) {
    // The texts were looked up when the source was set, so new wording appears only after a full
    // rebuild, not after a remake.
    return kb_row(shown->kbs[shown->rows[row]], *shown, texts);
  });
  // The height wanted follows the rows, so the layout has to ask for it again.
  scroll_->updateGeometry();
}

ConfirmBanner::ConfirmBanner(app::Desktop& d)
    : bind_(plain_label()),
      body_(plain_label()),
      go_(capability::primary_btn("kb-confirm", [&d] { d.get<app::KbOps>().kb_confirm_index(); })),
      cancel_(ghost_btn("kb-confirm-cancel", 0)) {
  setObjectName("kb-confirm-banner");
  // Without this attribute a QWidget subclass does not paint the background its style sheet gives
  // it.
  setAttribute(Qt::WA_StyledBackground);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 16, 16, 16);
  col->setSpacing(12);
  bind_->setWordWrap(true);
  body_->setWordWrap(true);
  col->addWidget(bind_);
  col->addWidget(body_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(go_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  col->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, [&d] { d.get<app::KbOps>().drop_estimate(); });
}

void ConfirmBanner::sync(const app::Desktop& d) {
  const app::KbState& s = d.get<app::KbOps>().state();
  setVisible(s.kb_estimate.has_value());
  // While hidden, the card keeps its last texts; they are all set again before an estimate is next
  // seen.
  if (!s.kb_estimate) return;
  const auto& est = s.kb_estimate->estimate;
  std::string model;
  for (const KbEntry& e : s.kbs)
    if (e.id == s.kb_estimate->id) model = e.embed_model;
  style::apply(this, est.warn ? style::KB_CONFIRM_WARN : style::KB_CONFIRM);
  // The model stays empty when the estimate's id is not in the list or its entry names none, and
  // the note about it is then left out.
  bind_->setVisible(!model.empty());
  bind_->setText(qs(i18n::trf("kb.bind_note", {{"m", model}})));
  style::apply(bind_, style::BODY);
  // The chunk count and time appear only for an estimate flagged with warn; otherwise the card
  // holds at most the model note above its buttons.
  body_->setVisible(est.warn);
  body_->setText(qs(i18n::trf("kb.confirm.body", {{"chunks", std::to_string(est.est_chunks)},
                                                  {"time", rules::human_time(est.est_seconds)}})));
  style::apply(body_, style::NOTE);
  go_->setText(qtr("kb.confirm.go"));
  cancel_->setText(qtr("kb.btn.cancel"));
  style::apply(cancel_, style::KB_GHOST);
}

}  // namespace vestral_desktop::views::kb
