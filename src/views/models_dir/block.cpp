/*
 * Builds the widgets of the block once, in the constructor, and from then on changes their text,
 * style and visibility in sync. Apart from the reveal link, a click calls a ModelsDirOps method
 * and draws nothing itself; the result appears at a later sync, once the ops revision or the look
 * has moved. sync asks block_view for one of four views and turns it into a set of flags, so that
 * showing and hiding happens in one place at its end.
 */
#include "views/models_dir/block.h"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/desktop.h"
#include "app/models_dir/ops.h"
#include "app/models_dir/rules.h"
#include "common/os.h"
#include "texts/i18n.h"
#include "ui/styles.h"
#include "ui/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::models_dir {

namespace {
// Leaves out the text and the look, which sync sets because both can change while the block lives.
// The button gets its parent later, from the layout that takes it.
QPushButton* link(const char* id) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::StrongFocus);
  ui::focus_ring(b, 4);
  return b;
}

QHBoxLayout* link_row() {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(16);
  return row;
}
}  // namespace

Block::Block(app::Desktop& d, QWidget* parent) : QWidget(parent) {
  setObjectName("models-dir-block");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 4, 0, 4);
  header->setSpacing(12);
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  title_ = plain_label();
  source_ = plain_label();
  source_->setObjectName("md-source");
  names->addWidget(title_);
  names->addWidget(source_);
  header->addLayout(names, 1);
  open_ = link("md-open");
  header->addWidget(open_);
  gear_ = new ui::GearButton(QStringLiteral("md-gear"));
  header->addWidget(gear_);
  col->addLayout(header);

  line_ = plain_label();
  line_->setObjectName("md-line");
  line_->setWordWrap(true);
  col->addWidget(line_);
  bar_ = ui::progress_bar(0, 6);
  bar_->setObjectName("md-progress");
  col->addWidget(bar_);
  confirm_ = plain_label();
  confirm_->setObjectName("md-confirm");
  confirm_->setWordWrap(true);
  col->addWidget(confirm_);
  no_space_ = plain_label();
  no_space_->setObjectName("md-no-space");
  no_space_->setWordWrap(true);
  col->addWidget(no_space_);

  actions_ = new QWidget;
  auto* row = link_row();
  actions_->setLayout(row);
  choose_ = link("md-choose");
  reset_ = link("md-reset");
  go_ = link("md-migrate-go");
  no_ = link("md-migrate-no");
  cancel_ = link("md-cancel");
  // Reading order, not declaration order: hidden buttons take no room, so Confirming reads go, no,
  // choose, reset and Idle reads choose, reset, cancel.
  for (QPushButton* b : {go_, no_, choose_, reset_, cancel_}) row->addWidget(b);
  row->addStretch(1);
  col->addWidget(actions_);

  // The handlers keep a reference to the ops, which must therefore outlive this block. With the
  // block as context object, Qt drops the connections when it is destroyed.
  app::ModelsDirOps& ops = d.get<app::ModelsDirOps>();
  // Reads the member at click time, so it opens the folder of the last sync.
  QObject::connect(open_, &QPushButton::clicked, this, [this] { os::reveal_path(shown_dir_); });
  QObject::connect(gear_, &QPushButton::clicked, this, [&ops] { ops.toggle_panel(); });
  QObject::connect(choose_, &QPushButton::clicked, this,
                   [&ops] { ops.pick_and_migrate_models_dir(); });
  QObject::connect(reset_, &QPushButton::clicked, this,
                   [&ops] { ops.reset_and_migrate_models_dir(); });
  QObject::connect(cancel_, &QPushButton::clicked, this, [&ops] { ops.close_panel(); });
  QObject::connect(go_, &QPushButton::clicked, this, [&ops] { ops.start_migrate(); });
  // Shows the same text as cancel_ but does something else: it declines the pending plan, while
  // cancel_ closes the panel.
  QObject::connect(no_, &QPushButton::clicked, this, [&ops] { ops.decline_migrate(); });
}

void Block::sync(const app::Desktop& d) {
  const app::ModelsDirOps& ops = d.get<app::ModelsDirOps>();
  // Both stamps start at the largest uint64_t, so the first call gets through. The look counts as
  // well as the state because the texts and styles are set again below.
  if (ops.revision() == revision_ && d.look_revision() == look_) return;
  revision_ = ops.revision();
  look_ = d.look_revision();
  namespace st = ui::style;
  namespace rules = app::models_dir;
  const app::ModelsDirState& s = ops.state();
  shown_dir_ = s.models_dir;

  title_->setText(qtr("settings.models_dir"));
  st::apply(title_, st::BODY);
  source_->setText(qtr(rules::source_label_key(s.source)));
  st::apply(source_, st::BODY_MUTED);
  open_->setText(qtr("settings.open"));
  open_->setAccessibleName(qtr("settings.models_dir.open"));
  gear_->set_color(theme::MUTED_INK.pick());
  ui::access::set_tip(gear_, qtr("settings.models_dir.gear"));
  for (QPushButton* b : {open_, choose_, reset_, cancel_, go_, no_}) st::apply(b, st::LINK);
  st::apply(gear_, st::CLEAR);
  choose_->setText(qtr("settings.models_dir.choose"));
  reset_->setText(qtr("settings.models_dir.reset"));
  cancel_->setText(qtr("settings.models_dir.cancel"));
  go_->setText(qtr("settings.models_dir.migrate_go"));
  no_->setText(qtr("settings.models_dir.cancel"));
  st::apply(line_, st::NOTE);
  st::apply(confirm_, st::NOTE_INK);
  st::apply(no_space_, st::ERROR_NOTE);
  no_space_->setText(qtr("settings.models_dir.migrate_no_space"));

  const auto view = rules::block_view(s);
  // All flags start false and a case raises just its own, so a part that a case doesn't name is
  // hidden. The title, source, open link and gear have no flag and stay in every view.
  bool line = false, bar = false, confirm = false, no_space = false, actions = false;
  bool choose = false, reset = false, cancel = false, go = false, no = false;
  switch (view) {
    case rules::BlockView::Closed:
      line = s.msg.has_value();
      if (line) line_->setText(qs(s.msg->to_text()));
      break;
    case rules::BlockView::Running: {
      line = bar = true;
      QString text = qtr("settings.models_dir.migrating");
      if (s.migrate.progress && !s.migrate.progress->label.empty())
        text += QStringLiteral(" · ") + qs(s.migrate.progress->label);
      line_->setText(text);
      bar_->set_fraction(static_cast<float>(rules::progress_fraction(s.migrate.progress)));
      break;
    }
    case rules::BlockView::Confirming: {
      // Dereferenced without a test: this relies on block_view answering Confirming only while a
      // plan is pending.
      const app::MigratePlan& plan = *s.migrate.pending;
      confirm = actions = no = true;
      // Too little space takes away go_ and brings up the note, but no_ stays, so the plan can
      // still be declined. A plan of 3 models and 12.34 GB fills in n as 3 and gb as 12.3.
      go = plan.space_ok;
      no_space = !plan.space_ok;
      // Another folder can be chosen (or the default asked for) without declining first: the
      // new choice replaces this plan.
      choose = s.source != "env";
      reset = s.source == "config";
      const auto key = plan.to_default ? "settings.models_dir.migrate_confirm_default"
                                       : "settings.models_dir.migrate_confirm";
      confirm_->setText(qs(i18n::trf(
          key, {{"n", std::to_string(plan.models)}, {"gb", fmt::format("{:.1f}", plan.gb)}})));
      break;
    }
    case rules::BlockView::Idle:
      line = actions = cancel = true;
      line_->setText(qs(rules::idle_line(s).to_text()));
      // With the source "env" neither button is offered, with "config" both are, and any other
      // source gets choose_ without reset_.
      choose = s.source != "env";
      reset = s.source == "config";
      break;
  }
  // A running move keeps 8 px between its lines; the other states 4.
  layout()->setSpacing(view == rules::BlockView::Running ? 8 : 4);
  line_->setVisible(line);
  bar_->setVisible(bar);
  confirm_->setVisible(confirm);
  no_space_->setVisible(no_space);
  actions_->setVisible(actions);
  choose_->setVisible(choose);
  reset_->setVisible(reset);
  cancel_->setVisible(cancel);
  go_->setVisible(go);
  no_->setVisible(no);
}

}  // namespace vestral_desktop::views::models_dir
