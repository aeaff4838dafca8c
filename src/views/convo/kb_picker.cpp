/*
 * Lets the user choose which knowledge bases the chat draws on and shows the summary generation
 * and the digest panel beside that choice. The widgets are built once, apart from the option
 * pills, and sync() writes the state into them. Clicks call KbOps and leave the display alone; the
 * change comes back through the revision that sync() compares. The option list and the digest
 * panel each keep a key of their own, so a new revision rebuilds them only when what they show has
 * changed.
 */
#include "views/convo/kb_picker.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "app/kb/chat_kb.h"
#include "app/kb/ops.h"
#include "app/kb/rules.h"
#include "app/selection/ops.h"
#include "texts/i18n.h"
#include "ui/access.h"
#include "ui/fit_text.h"
#include "ui/flow_layout.h"
#include "ui/styles.h"
#include "ui/styles/convo.h"
#include "ui/widgets.h"
#include "views/convo/digest_panel.h"
#include "views/text.h"

namespace vestral_desktop::views::convo::kb {

namespace style = ui::style;
using app::KbOps;
namespace ak = app::kb;

namespace {

// The fixed size policy keeps a pill at the size of its text, so a row with room to spare does not
// stretch it.
QPushButton* pill(const QString& id, const style::Box& box) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  ui::focus_ring(b, 12);
  style::apply(b, box);
  return b;
}

// Names come from the user's folders: a pill keeps to MAX_PILL px, the name cut at its end with
// the whole name as tooltip, so one long name neither widens the chat input nor hides the rest
// of its row.
constexpr int MAX_PILL = 260;

// The suffix is kept whole and only the name is cut: with a suffix 18 px wide the name gets 260 -
// 22 - 18 = 220 px. The width is measured with the button's present font, so a style that sets the
// font has to be applied before this call. A name that fits clears the tooltip left by a longer
// one.
void set_name(QPushButton* b, const QString& name, const QString& suffix = {}) {
  const auto measure = fit_text::font_measure(b->font());
  const double room = MAX_PILL - 22 - measure(suffix).width;  // padding and border
  const QString shown = fit_text::fit_end(name, measure, room);
  b->setText(shown + suffix);
  ui::access::set_tip(b, shown == name ? QString() : name);
}

// Wraps by default, as the note needs; the labels that share a row with pills turn wrapping off
// again.
QLabel* muted_label() {
  auto* l = plain_label();
  l->setWordWrap(true);
  style::apply(l, style::CHAT_KB_MUTED);
  return l;
}

}  // namespace

QPushButton* chip(const QString& id, const QString& label) {
  auto* b = pill(id, style::CHAT_KB_CHIP);
  b->setText(label);
  return b;
}

// What sync() compares to decide whether to do anything. State it reads has to raise one of these
// revisions when it changes, or the picker goes on showing the old state.
struct Picker::Key {
  uint64_t kb_rev;
  uint64_t selection_rev;  // the chat model: the digest panel's stale line
  uint64_t look;
  bool shown;
  bool operator==(const Key&) const = default;
};

// Several chips start without a label because sync() sets their texts.
Picker::Picker(app::Desktop& d) : d_(d) {
  setObjectName(QStringLiteral("chat-kb-picker"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);

  head_ = new QWidget;
  head_row_ = new ui::FlowLayout(head_, 8);
  label_ = muted_label();
  label_->setWordWrap(false);
  head_row_->addWidget(label_);
  pick_ = pill(QStringLiteral("chat-kb-pick"), style::CHAT_KB_PICK);
  connect(pick_, &QPushButton::clicked, this, [this] { d_.get<KbOps>().toggle_kb_picker(); });
  head_row_->addWidget(pick_);
  digest_ = pill(QStringLiteral("chat-kb-digest"), style::CHAT_KB_SWITCH);
  connect(digest_, &QPushButton::clicked, this, [this] { d_.get<KbOps>().toggle_kb_digest(); });
  head_row_->addWidget(digest_);

  gen_ = new QWidget;
  auto* gen_row = new QHBoxLayout(gen_);
  gen_row->setContentsMargins(0, 0, 0, 0);
  gen_row->setSpacing(8);
  gen_text_ = muted_label();
  gen_text_->setWordWrap(false);
  gen_row->addWidget(gen_text_);
  gen_start_ = chip(QStringLiteral("chat-kb-gen"), {});
  connect(gen_start_, &QPushButton::clicked, this, [this] { d_.get<KbOps>().start_chat_kb_gen(); });
  gen_row->addWidget(gen_start_);
  gen_stop_ = chip(QStringLiteral("chat-kb-gen-stop"), {});
  connect(gen_stop_, &QPushButton::clicked, this, [this] { d_.get<KbOps>().cancel_chat_kb_gen(); });
  gen_row->addWidget(gen_stop_);
  head_row_->addWidget(gen_);

  view_ = chip(QStringLiteral("chat-kb-view-toggle"), {});
  connect(view_, &QPushButton::clicked, this, [this] { d_.get<KbOps>().toggle_chat_kb_view(); });
  head_row_->addWidget(view_);
  col->addWidget(head_);

  options_ = new QWidget;
  options_row_ = new ui::FlowLayout(options_, 6);
  col->addWidget(options_);

  // Takes the generation control while a run goes on without an active choice; the stretch keeps
  // the control at the left.
  gen_host_ = new QWidget;
  auto* host_row = new QHBoxLayout(gen_host_);
  host_row->setContentsMargins(0, 0, 0, 0);
  host_row->addStretch(1);
  col->addWidget(gen_host_);

  note_ = muted_label();
  note_->setObjectName(QStringLiteral("chat-kb-note"));
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  col->addWidget(note_);

  panel_ = new DigestPanel(d);
  col->addWidget(panel_);
}

// Defined here, where Key is complete: the header only declares it, and the unique_ptr needs the
// full type to delete it.
Picker::~Picker() = default;

void Picker::keyPressEvent(QKeyEvent* e) {
  // Escape from within the picker folds its open list, as a second click on the chip does, and
  // leaves the focus on the chip.
  if (e->key() == Qt::Key_Escape && d_.get<KbOps>().state().kb_picker_open) {
    d_.get<KbOps>().toggle_kb_picker();
    if (pick_->isVisible()) pick_->setFocus(Qt::PopupFocusReason);
    // Accepting the event keeps Escape from going on to the parent widgets, which could act on it
    // as well.
    return e->accept();
  }
  QWidget::keyPressEvent(e);
}

void Picker::sync(const app::Desktop& d, bool shown) {
  const auto& ops = d.get<KbOps>();
  const Key key{ops.revision(), d.get<app::SelectionOps>().revision(), d.look_revision(), shown};
  if (key_ && *key_ == key) return;
  // Stored before the return for a hidden picker. Nothing is lost by that, since both things that
  // can make it visible again, `shown` and the state behind the revision, are part of the key.
  key_ = std::make_unique<Key>(key);
  const app::KbState& s = ops.state();
  const bool running = s.kb_gen.has_value();
  // A running generation keeps the picker visible without the engine's support, but not on a pane
  // that has no picker.
  const bool visible = shown && (s.chat_kb_support || running);
  setVisible(visible);
  if (!visible) return;

  // exchange() stores the new look and yields the old one, so these styles are applied once per
  // look. A hidden picker returns before this line, so a look that changed meanwhile is still
  // caught when it shows again.
  if (std::exchange(styled_for_, d.look_revision()) != d.look_revision()) {
    // Colours are picked when a style is applied: a new theme applies them again.
    for (QPushButton* b : {gen_start_, gen_stop_, view_}) style::apply(b, style::CHAT_KB_CHIP);
    for (QLabel* l : {label_, gen_text_, note_}) style::apply(l, style::CHAT_KB_MUTED);
  }

  // Without the engine's support only a running generation stays, so it can still be stopped.
  const bool full = s.chat_kb_support;
  const auto choice = ak::picker_choice(s.kb_pick, s.kbs);
  head_->setVisible(full);
  label_->setText(qtr("chat.kb.label"));
  const style::Box& pick_box = choice.active ? style::CHAT_KB_PICK_ON : style::CHAT_KB_PICK;
  // The style goes first because set_name() measures with the button's font. The caret's room is
  // passed as the suffix, so a long name is cut before it and not under the caret.
  style::apply(pick_, pick_box);
  set_name(pick_, qs(choice.label), ui::caret_room());
  style::trail_caret(pick_, pick_box, false);
  digest_->setVisible(choice.active);
  digest_->setText(s.kb_digest ? QStringLiteral("✓ ") + qtr("chat.kb.digest")
                               : qtr("chat.kb.digest"));
  style::apply(digest_, s.kb_digest ? style::CHAT_KB_SWITCH_ON : style::CHAT_KB_SWITCH);
  view_->setVisible(choice.active && !running);
  view_->setText(qtr(s.kb_view ? "chat.kb.view_hide" : "chat.kb.view"));

  // The generation control: in the head row beside an active choice, else on its own line.
  const bool in_head = full && choice.active;
  const bool gen_shown = in_head || running;
  // The control moves only when its place changes, not on every sync. In the head it goes right
  // before the view toggle, which is why that toggle's index is looked up. Say a run is going and
  // the user turns the choice off: `in_head` becomes false, the control moves to its own line and
  // the run can still be stopped.
  if (gen_->parentWidget() != (in_head ? head_ : gen_host_)) {
    if (in_head)
      head_row_->insertWidget(head_row_->indexOf(view_), gen_);
    else
      static_cast<QBoxLayout*>(gen_host_->layout())->insertWidget(0, gen_);
  }
  gen_->setVisible(gen_shown);
  gen_host_->setVisible(gen_shown && !in_head);
  gen_start_->setVisible(!running);
  gen_start_->setText(qtr("chat.kb.gen"));
  gen_text_->setVisible(running);
  gen_stop_->setVisible(running);
  gen_stop_->setText(qtr("chat.kb.gen_stop"));
  if (running)
    gen_text_->setText(qs(ak::gen_progress_text(s.kb_gen->files_done, s.kb_gen->files_total,
                                                s.kb_gen->kb_index, s.kb_gen->kb_count)));

  options_->setVisible(full && s.kb_picker_open);
  // The pills are worked out only while the list is open. Opening it has to raise the revision, or
  // sync() would return before it gets here.
  if (full && s.kb_picker_open) rebuild_options(d, choice.active);

  note_->setVisible(full && s.kb_gen_note.has_value());
  if (s.kb_gen_note) note_->setText(qs(s.kb_gen_note->to_text()));
  panel_->setVisible(full && s.kb_view.has_value());
  if (full && s.kb_view) panel_->sync(d);
}

// Collects the wanted pills first, compares them with those on show, and replaces the whole row
// only on a difference. That keeps the keyboard focus on a pill through syncs that change nothing
// in the list.
void Picker::rebuild_options(const app::Desktop& d, bool active) {
  const app::KbState& s = d.get<KbOps>().state();
  // Filled by position below, so a new field belongs at the end and needs a default value.
  struct Opt {
    QString id;
    QString label;
    bool selected;
    // Passed on as it is by a click, where an empty value means that no knowledge base is chosen.
    std::optional<ak::KbPick> pick;
    bool empty = false;
    bool inert = false;  // says how the list stands; nothing to choose
  };
  std::vector<Opt> opts;
  bool any_ready = false;
  for (const auto& e : s.kbs) any_ready = any_ready || ak::is_ready(e);
  if (s.kbs_applied == 0) {
    // No list has answered yet: "no knowledge base" would be a guess. A failed read says why.
    if (s.kb_error)
      opts.push_back(
          {QStringLiteral("chat-kb-failed"), qs(s.kb_error->to_text()), false, {}, false, true});
    else
      opts.push_back(
          {QStringLiteral("chat-kb-loading"), qtr("cap.bar.loading"), false, {}, false, true});
  } else if (!any_ready) {
    // Unlike the loading and failure pills this one takes a click, which goes to an operation of
    // its own.
    opts.push_back({QStringLiteral("chat-kb-empty"), qtr("chat.kb.empty"), false, {}, true});
  } else {
    // `active` guards the reading of `kb_pick`, here and in the loop below: it may be true only
    // while there is a pick.
    const bool all = active && s.kb_pick->kind == ak::KbPick::Kind::All;
    opts.push_back({QStringLiteral("chat-kb-off"), qtr("chat.kb.off"), !active, std::nullopt});
    opts.push_back({QStringLiteral("chat-kb-all"), qtr("chat.kb.all"), all, ak::KbPick::all()});
    for (const auto& e : s.kbs) {
      if (!ak::is_ready(e)) continue;
      const bool sel = active && s.kb_pick->kind == ak::KbPick::Kind::One && s.kb_pick->id == e.id;
      opts.push_back({QStringLiteral("chat-kb-") + QString::number(e.id), qs(ak::kb_name(e.folder)),
                      sel, ak::KbPick::one(e.id)});
    }
  }
  // A selected "notes" with id 7 adds "chat-kb-7", a separator, "notes" and "*". The other fields
  // are left out because each id goes with one fixed setting of them.
  std::string key = std::to_string(d.look_revision());
  for (const auto& o : opts)
    key += "|" + o.id.toStdString() + "\x1f" + o.label.toStdString() + (o.selected ? "*" : "");
  if (key == options_key_) return;
  options_key_ = std::move(key);
  while (options_row_->count() > 0) {
    QLayoutItem* item = options_row_->takeAt(0);
    // Later: the clicked pill may be the one going.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  int at = 0;
  for (auto& o : opts) {
    auto* b = pill(o.id, o.selected ? style::CHAT_KB_OPTION_ON : style::CHAT_KB_OPTION);
    // Only folder names are cut to the pill's width; the fixed texts are shown whole.
    if (o.pick && o.pick->kind == ak::KbPick::Kind::One)
      set_name(b, o.label);
    else
      b->setText(o.label);
    // An inert pill gets no click handler at all. The last branch copies the pick into its
    // handler, because `opts` is gone when the click comes.
    if (o.inert)
      b->setCursor(Qt::ArrowCursor);
    else if (o.empty)
      connect(b, &QPushButton::clicked, this, [this] { d_.get<KbOps>().choose_chat_kb_empty(); });
    else
      connect(b, &QPushButton::clicked, this,
              [this, pick = o.pick] { d_.get<KbOps>().choose_chat_kb(pick); });
    options_row_->insertWidget(at++, b);
  }
}

}  // namespace vestral_desktop::views::convo::kb
