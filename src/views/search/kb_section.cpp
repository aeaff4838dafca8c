/*
 * Lists the knowledge bases with their actions and asks for confirmation of an indexing job.
 * KbSection draws the heading, an error banner and a scrolling list of KbRow; ConfirmBanner shows
 * the estimate held in KbState while there is one. The buttons call KbOps, and the widgets follow
 * at a later sync(). KbSection::sync() notes which entry a row stands for, and the row callback
 * looks it up again in the current state, as it may run after sync() has returned.
 */
#include "views/search/kb_section.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_set>

#include "app/kb/ops.h"
#include "app/kb/rules.h"
#include "ui/banner.h"
#include "ui/styles.h"
#include "ui/widgets.h"
#include "views/capability/widgets.h"
#include "views/search/cut_label.h"
#include "views/text.h"

namespace vestral_desktop::views::search {

namespace style = ui::style;
namespace rules = app::kb;
using data::kb::KbEntry;

// The likely height of a row before any was laid out.
constexpr int ROW_HEIGHT = 80;

// The object name is built from name and number, which tells the buttons of different rows apart.
// The button starts without text or parent; the caller adds it to a layout and sets the text.
QPushButton* ghost_btn(const std::string& name, uint64_t number) {
  auto* b = new QPushButton;
  b->setObjectName(qs(rules::element_id(name, number)));
  b->setCursor(Qt::PointingHandCursor);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  ui::focus_ring(b, 9);
  style::apply(b, style::KB_GHOST);
  return b;
}

// The 96 px track of the running job with its fill.
class KbBar : public QWidget {
 public:
  KbBar() { setFixedSize(96, 4); }
  // The value is in pixels along the 96 px track, not a fraction: 48 fills half of it. An equal
  // value is ignored, and update() queues the repaint, so several changes in a row can share one.
  void set_fill(double px) {
    if (px == fill_) return;
    fill_ = px;
    update();
  }
  double fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double fill_ = 0;
};

// The colours are picked while painting, so a repaint follows the current theme. The track is
// drawn first and the fill over it; at zero or below the track stands alone.
void KbBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::MUTED_FILL.pick());
  p.drawRoundedRect(QRectF(rect()), 2, 2);
  if (fill_ <= 0) return;
  p.setBrush(theme::PRIMARY_ACTIVE.pick());
  p.drawRoundedRect(QRectF(0, 0, fill_, height()), 2, 2);
}

// One knowledge base. What it paints depends only on its entry, whether it is the running job's
// row, and the run's fields; equal inputs skip the work.
class KbRow : public QFrame {
 public:
  // Keeps the id and not the entry: the click handlers pass it to KbOps or look it up in the state
  // at that moment. The entry's texts arrive with sync().
  KbRow(app::Desktop& d, int64_t id) : d_(d), id_(id) {
    setObjectName(qs(rules::element_id("kb-row", static_cast<uint64_t>(id))));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    name_->setObjectName(qs("kb-name-" + std::to_string(id)));
    top->addWidget(name_, 1);
    // State cluster: pill, chunks, open, index, delete; or progress and stop.
    auto* cluster = new QHBoxLayout;
    cluster->setSpacing(8);
    pill_ = ui::pill({}, {}, {});
    progress_text_ = plain_label();
    bar_ = new KbBar;
    chunks_ = plain_label();
    open_ = ghost_btn("kb-open", static_cast<uint64_t>(id));
    index_ = ghost_btn("kb-index", static_cast<uint64_t>(id));
    del_ = ghost_btn("kb-del", static_cast<uint64_t>(id));
    stop_ = ghost_btn("kb-cancel", static_cast<uint64_t>(id));
    // The order here is the order in the cluster. The progress parts and the entry's own parts
    // share it, and sync() shows one group or the other.
    for (QWidget* w : {static_cast<QWidget*>(bar_), static_cast<QWidget*>(progress_text_),
                       static_cast<QWidget*>(pill_), static_cast<QWidget*>(chunks_),
                       static_cast<QWidget*>(open_), static_cast<QWidget*>(index_),
                       static_cast<QWidget*>(del_), static_cast<QWidget*>(stop_)})
      cluster->addWidget(w);
    top->addLayout(cluster);
    col->addLayout(top);
    folder_ = plain_label();
    folder_->setWordWrap(true);
    embed_ = new CutLabel;
    embed_->setObjectName(qs("kb-embed-" + std::to_string(id)));
    col->addWidget(folder_);
    col->addWidget(embed_);
    // The folder is looked up at the click, so it is the current one. If the id has left the list,
    // nothing opens.
    connect(open_, &QPushButton::clicked, this, [this] {
      for (const KbEntry& e : d_.get<app::KbOps>().state().kbs)
        if (e.id == id_) reveal(e.folder);
    });
    connect(index_, &QPushButton::clicked, this,
            [this] { d_.get<app::KbOps>().kb_start_index(id_); });
    connect(del_, &QPushButton::clicked, this, [this] { d_.get<app::KbOps>().kb_remove(id_); });
    // Takes no id, as it concerns the one running job; sync() shows this button just on that job's
    // row.
    connect(stop_, &QPushButton::clicked, this, [this] { d_.get<app::KbOps>().kb_cancel_index(); });
  }

  struct Key {
    KbEntry entry;
    bool here = false;  // this row's job runs
    bool actions = false;
    std::optional<data::kb::KbIndexProgress> progress;
    int64_t chunks = 0;
    uint64_t look = 0;
    bool operator==(const Key&) const = default;
  };

  // With here set the row shows progress and Stop; otherwise the pill, the chunk count and Open,
  // plus Index and Delete if actions allows them. The look revision is part of the key, so a
  // change of look alone still gets through and restyles the row.
  void sync(const Key& k) {
    if (k == key_) return;
    key_ = k;
    const KbEntry& e = k.entry;
    style::apply(this, style::KB_ROW);
    name_->set_full(qs(rules::kb_name(e.folder)));
    style::apply(name_, style::KB_NAME);
    folder_->setText(qs(e.folder));
    style::apply(folder_, style::NOTE);
    embed_->setVisible(!e.embed_model.empty());
    embed_->set_full(qs(i18n::trf("kb.embed_model", {{"m", e.embed_model}})));
    style::apply(embed_, style::NOTE);

    pill_->setVisible(!k.here);
    chunks_->setVisible(!k.here);
    open_->setVisible(!k.here);
    index_->setVisible(!k.here && k.actions);
    del_->setVisible(!k.here && k.actions);
    stop_->setVisible(k.here);
    bar_->setVisible(k.here && k.progress);
    progress_text_->setVisible(k.here);
    if (k.here) {
      style::apply(progress_text_, style::KB_ACCENT);
      // Until there is file progress the text counts chunks and the bar is hidden. After that the
      // bar and a file count take over: 3 of 12 files fills in done = 3 and total = 12, and the
      // time left is added if it is known.
      if (!k.progress) {
        progress_text_->setText(
            qs(i18n::trf("kb.indexing_progress", {{"n", std::to_string(k.chunks)}})));
      } else {
        const auto& p = *k.progress;
        bar_->set_fill(rules::bar_fill_px(p));
        std::string text = i18n::trf(
            "kb.indexing_files",
            {{"done", std::to_string(p.files_done)}, {"total", std::to_string(p.files_total)}});
        if (p.eta_seconds) text += " · " + data::kb::kb_eta_text(*p.eta_seconds);
        progress_text_->setText(qs(text));
      }
    } else {
      const rules::Pill pill = rules::status_pill(e);
      pill_->set_text(qtr(rules::pill_key(pill)));
      using P = rules::Pill;
      // Ready and Indexing share the accent colours; Failed has orange text on the muted fill, and
      // other states have muted text on it. The Indexing pill can be seen just where here is
      // false, since the running job's row hides its pill.
      const auto bg =
          pill == P::Ready || pill == P::Indexing ? theme::ACCENT_TINT : theme::MUTED_FILL;
      const auto fg = pill == P::Ready || pill == P::Indexing ? theme::PRIMARY_ACTIVE
                      : pill == P::Failed                     ? style::ERROR_ORANGE
                                                              : theme::MUTED_INK;
      // pick() yields the colours for the moment of this call, so the pill needs another sync()
      // after a change of look.
      pill_->set_colors(bg.pick(), fg.pick());
      chunks_->setText(qs(i18n::trf("kb.chunks", {{"n", std::to_string(e.chunks)}})));
      style::apply(chunks_, style::NOTE);
      open_->setText(qtr("kb.btn.open"));
      index_->setText(qtr(rules::index_button_key(e)));
      del_->setText(qtr("kb.btn.delete"));
    }
    stop_->setText(qtr("cap.btn.stop"));
    for (QPushButton* b : {open_, index_, del_, stop_}) style::apply(b, style::KB_GHOST);
  }

  const KbBar* bar() const { return bar_; }

 private:
  static void reveal(const std::string& folder);

  app::Desktop& d_;
  int64_t id_;
  Key key_;
  CutLabel* name_ = new CutLabel;
  ui::Pill* pill_;
  QLabel* progress_text_;
  KbBar* bar_;
  QLabel* chunks_;
  QPushButton* open_;
  QPushButton* index_;
  QPushButton* del_;
  QPushButton* stop_;
  QLabel* folder_;
  CutLabel* embed_;
};

void KbRow::reveal(const std::string& folder) {
  // Only a local folder path, never a URL of another scheme.
  if (!rules::openable_hit_path(folder)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(qs(folder)));
}

// Builds the fixed parts; the rows are created later by rows_. The callbacks and rows refer to the
// Desktop object, which has to outlive the section.
KbSection::KbSection(app::Desktop& d)
    : d_(d),
      title_(plain_label()),
      add_(capability::primary_btn("kb-add", [&d] { d.get<app::KbOps>().kb_add_folder(); })),
      error_host_(new QWidget),
      empty_(plain_label()),
      list_(new QWidget) {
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
  // The host lets the banner's place be hidden as a whole; a hidden widget costs the column no
  // spacing.
  col->addWidget(error_host_);
  empty_->setObjectName("kb-empty");
  empty_->setWordWrap(true);
  col->addWidget(empty_);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("kb-list");
  // The list takes the width of the view. With the horizontal bar off, long names are cut and
  // folder paths wrap to fit it.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(360);
  auto* list_layout = new QVBoxLayout(list_);
  list_layout->setContentsMargins(0, 0, 0, 0);
  list_layout->setSpacing(12);
  list_layout->addStretch(1);
  // setWidget() places list_ under the scroll area's viewport, which makes the scroll area its
  // grandparent. sync() reaches it through two parentWidget() calls and depends on this nesting.
  scroll->setWidget(list_);
  col->addWidget(scroll);
  rows_ = std::make_unique<ui::WindowedRows<KbRow>>(
      list_layout,
      [this](const std::string& key) {
        // The key is the decimal id written by sync(), so stoll() can read it back.
        auto* row = new KbRow(d_, std::stoll(key));
        row->setParent(list_);
        return row;
      },
      ROW_HEIGHT);
}

void KbSection::sync(const app::Desktop& d) {
  const app::KbOps& ops = d.get<app::KbOps>();
  if (ops.revision() == revision_ && d.look_revision() == look_) return;
  revision_ = ops.revision();
  // The row callbacks read look_ from the member, so it has to be stored before rows_ is synced.
  look_ = d.look_revision();
  const app::KbState& s = ops.state();

  title_->setText(qtr("kb.section.title"));
  style::apply(title_, style::KB_NAME);
  add_->setText(qtr("kb.add"));
  // No folder can be added from here while kb_indexing holds the id of a running job.
  add_->setVisible(!s.kb_indexing);

  const std::optional<std::string> error =
      s.kb_error ? std::optional(s.kb_error->to_text()) : std::nullopt;
  // Texts are compared, so a repeated sync with the same error leaves the banner alone. On a
  // change the old banner is removed first, and a new one is built just when there is still an
  // error.
  if (error != error_shown_) {
    error_shown_ = error;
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

  empty_->setVisible(s.kbs.empty());
  empty_->setText(qtr("kb.empty"));
  style::apply(empty_, style::KB_SMALL_FAINT);
  // This is the scroll area. It is hidden for an empty list, so the empty text stands in its
  // place.
  list_->parentWidget()->parentWidget()->setVisible(!s.kbs.empty());

  // The engine lists each id once; a repeated id would break the keyed rows, so it shows once.
  shown_.clear();
  std::unordered_set<int64_t> seen;
  // Ids 4, 9, 4 give shown_ {4, 0} and {9, 1}: the first entry with an id wins, and its position
  // in the full list is kept for the callback.
  for (size_t i = 0; i < s.kbs.size(); ++i)
    if (seen.insert(s.kbs[i].id).second) shown_.push_back({s.kbs[i].id, i});
  rows_->sync(
      shown_.size(), [this](size_t i) { return std::to_string(shown_[i].id); },
      [this](size_t i, KbRow* row) {
        // Read again through d_ instead of capturing s, which is a local reference of this call.
        const app::KbState& st = d_.get<app::KbOps>().state();
        const Shown at = shown_[i];
        // The state may have moved on since the last sync; its own sync follows.
        if (at.index >= st.kbs.size() || st.kbs[at.index].id != at.id) return;
        const KbEntry& e = st.kbs[at.index];
        const bool actions = rules::row_actions_shown(st.kb_indexing.has_value(), st.kb_cancelling);
        const bool here = st.kb_indexing && *st.kb_indexing == e.id;
        // Progress and chunk count go to the running job's row alone. The others get empty values,
        // so a step of progress leaves their keys equal and they skip the redraw.
        row->sync({e, here, actions, here ? st.kb_index_progress : std::nullopt,
                   here ? st.kb_index_chunks : 0, look_});
      });
  // The list is as tall as its rows, up to 360 px; past that it scrolls.
  auto* scroll = static_cast<QWidget*>(list_->parentWidget()->parentWidget());
  // Has to follow rows_->sync(), so that the size hint takes the new rows into account. A hint of
  // 200 gives 200 px, one of 900 gives 360.
  scroll->setFixedHeight(std::min(360, list_->layout()->sizeHint().height()));
}

// The cancel button gets the number 0, as there is no id to tell apart here. Neither button hides
// the banner; that happens when sync() finds no estimate.
ConfirmBanner::ConfirmBanner(app::Desktop& d)
    : bind_(plain_label()),
      body_(plain_label()),
      go_(capability::primary_btn("kb-confirm", [&d] { d.get<app::KbOps>().kb_confirm_index(); })),
      cancel_(ghost_btn("kb-confirm-cancel", 0)) {
  setObjectName("kb-confirm-banner");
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

// Follows the state on each call without comparing revisions. Without an estimate it stops after
// hiding, and the old texts stay in the hidden banner.
void ConfirmBanner::sync(const app::Desktop& d) {
  const app::KbState& s = d.get<app::KbOps>().state();
  setVisible(s.kb_estimate.has_value());
  if (!s.kb_estimate) return;
  const auto& est = s.kb_estimate->estimate;
  // Stays empty if the entry is not in the list or has no model. The note about the model is then
  // hidden, as it would have no name to fill in.
  std::string model;
  for (const KbEntry& e : s.kbs)
    if (e.id == s.kb_estimate->id) model = e.embed_model;
  // A warning changes the box and also shows the text with the chunk count and the time. Without
  // it the banner has the buttons and, if a model is known, the note about it.
  style::apply(this, est.warn ? style::KB_CONFIRM_WARN : style::KB_CONFIRM);
  bind_->setVisible(!model.empty());
  bind_->setText(qs(i18n::trf("kb.bind_note", {{"m", model}})));
  style::apply(bind_, style::BODY);
  body_->setVisible(est.warn);
  body_->setText(qs(i18n::trf("kb.confirm.body", {{"chunks", std::to_string(est.est_chunks)},
                                                  {"time", rules::human_time(est.est_seconds)}})));
  style::apply(body_, style::NOTE);
  go_->setText(qtr("kb.confirm.go"));
  cancel_->setText(qtr("kb.btn.cancel"));
  style::apply(cancel_, style::KB_GHOST);
}

}  // namespace vestral_desktop::views::search
