#include "views/capability/model_bar.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/kb/ops.h"
#include "app/research/ops.h"
#include "app/selection/ops.h"
#include "app/write/ops.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/styles.h"
#include "ui/styles/capability.h"
#include "views/text.h"
#include "views/write/slots.h"

namespace vestral_desktop::views::capability {

namespace style = ui::style;
namespace ws = app::capability;
using data::domain::Domain;

ws::BarPicture bar_picture(const app::Desktop& d, Domain cap) {
  const app::SelectionOps& sel = d.get<app::SelectionOps>();
  const auto p = sel.picture();
  const app::EngineState& e = d.get<app::EngineOps>().state();
  ws::BarPicture b;
  b.switch_pending = sel.state().switch_pending;
  b.switch_pending_cap = sel.state().switch_pending_cap;
  // Research names the model of its open tab, which is no model at all on a tab whose engine
  // slot has nothing to run, rather than falling back to the deep-research model.
  b.domain_model =
      cap == Domain::research
          ? d.get<app::ResearchOps>().research_tab_model()
          : app::selection::subtask_model(p, cap).value_or(app::selection::model_for(p, cap));
  if (e.loaded) {
    b.loaded_id = e.loaded->id;
    b.loaded_domain = e.loaded->domain;
  }
  b.engine_running = e.running;
  if (e.status && e.status->residents)
    for (const auto& r : *e.status->residents)
      if (r.state == serve::ResidentState::Ready) b.ready_residents.push_back(r.id);
  if (cap == Domain::embed) {
    const app::KbState& kb = d.get<app::KbOps>().state();
    b.kb_scope_models = data::kb::kb_scope_models(kb.kbs, kb.search_scope);
  }
  b.gate_ready = app::selection::gate_ready(p, cap);
  const bool science =
      cap == Domain::research && d.get<app::ConvoOps>().active_convo() == nav::Pane::Science;
  if (cap == Domain::vision || science) {
    const auto& defaults = d.get<app::DefaultsOps>().state().table;
    const app::WriteState& w = d.get<app::WriteOps>().state();
    b.slot_page = true;
    if (cap == Domain::vision) {
      if (const auto it = defaults.ability_slots.find(std::string_view("vision"));
          it != defaults.ability_slots.end())
        b.slot = it->second;
    } else {
      b.slot = defaults.feature_slot("research", "science");
    }
    if (b.slot)
      if (const auto it = w.slot_pending.find(*b.slot); it != w.slot_pending.end()) {
        b.slot_pending = it->second;
        b.slot_pending_installed = d.get<app::WriteOps>().model_installed(it->second);
      }
  }
  b.download_marker = d.get<app::CatalogOps>().state().download_marker;
  b.download_counter = d.get<app::CatalogOps>().state().download_counter;
  b.defaults_download_epoch = d.get<app::DefaultsOps>().state().download_epoch;
  return b;
}

ModelBar::ModelBar(app::Desktop& d)
    : d_(d),
      label_(plain_label()),
      name_(ui::trunc_fit({})),
      state_(plain_label()),
      not_downloaded_(plain_label()),
      download_host_(new QWidget),
      change_(new QPushButton),
      slot_link_(new QPushButton),
      slot_note_(plain_label()),
      picker_host_(new QWidget),
      on_device_(plain_label()),
      row_host_(new QWidget),
      write_slots_(new write_slots::SlotsView(d)) {
  setObjectName("cap-model-bar");
  // The model line (or the writing-slot line and its block), then the on-device pill at the
  // end of the first line whichever of the two is shown.
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(8);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(0);
  lines->addWidget(row_host_);
  lines->addWidget(slot_note_);
  lines->addWidget(picker_host_);
  lines->addWidget(write_slots_);
  outer->addLayout(lines, 1);
  outer->addWidget(on_device_, 0, Qt::AlignTop);
  auto* picker_lay = new QVBoxLayout(picker_host_);
  picker_lay->setContentsMargins(0, 4, 0, 0);
  slot_note_->setObjectName("cap-model-slot-note");
  slot_note_->setWordWrap(true);
  auto* row = new QHBoxLayout(row_host_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // The name takes the room the row leaves it and is cut there, never at a fixed width.
  ui::full_tip(name_, QStringLiteral("cap-model-name"), {});
  name_->setMinimumWidth(40);
  state_->setObjectName("cap-model-state");
  not_downloaded_->setObjectName("cap-model-not-downloaded");
  auto* download_lay = new QHBoxLayout(download_host_);
  download_lay->setContentsMargins(0, 0, 0, 0);
  change_->setObjectName("cap-model-change");
  change_->setCursor(Qt::PointingHandCursor);
  slot_link_->setObjectName("cap-model-slot");
  slot_link_->setCursor(Qt::PointingHandCursor);
  on_device_->setObjectName("cap-on-device");
  for (QWidget* w :
       {static_cast<QWidget*>(label_), static_cast<QWidget*>(name_), static_cast<QWidget*>(state_),
        static_cast<QWidget*>(not_downloaded_), static_cast<QWidget*>(download_host_),
        static_cast<QWidget*>(change_), static_cast<QWidget*>(slot_link_)})
    row->addWidget(w);
  row->addStretch(1);
  connect(change_, &QPushButton::clicked, this,
          [this] { d_.get<app::CatalogOps>().browse_models_for(cap_); });
  connect(slot_link_, &QPushButton::clicked, this, [this] {
    if (!slot_.empty()) d_.get<app::WriteOps>().toggle_slot_picker(slot_);
  });
}

void ModelBar::sync(const app::Desktop& d, Domain cap) {
  cap_ = cap;
  const bool slots = cap == Domain::write && write_slots_->sync(d);
  // The writing page has its slots' line or no bar at all, never the other capabilities' bar.
  setVisible(cap != Domain::write || slots);
  write_slots_->setVisible(slots);
  row_host_->setVisible(!slots);
  on_device_->setText(qtr("cap.badge.on_device"));
  style::apply(on_device_, style::ON_DEVICE_PILL);
  const auto b = bar_picture(d, cap);
  sync_slot(d, slots ? app::capability::BarPicture{} : b);
  if (slots) return;
  const auto shown = ws::shown_model(b, cap);
  label_->setText(qtr("cap.write.model_is"));
  style::apply(label_, style::BAR_LABEL);
  // Each shows at most once per render: hiding and showing it again would repaint it, and every
  // translucent layer beneath it, on every render of the page.
  bool state_shown = false;
  bool not_downloaded_shown = false;
  std::optional<std::string> download;
  if (!shown) {
    name_->set_text(qtr("cap.search.model_per_kb"));
    name_->setToolTip({});
    style::apply(name_, style::BAR_NAME);
  } else if (shown->empty()) {
    name_->set_text(qtr("cap.bar.none"));
    name_->setToolTip({});
    style::apply(name_, style::BAR_NONE);
  } else {
    const auto p = d.get<app::SelectionOps>().picture();
    const QString label = qs(app::selection::model_label(p, *shown));
    name_->set_text(label);
    ui::full_tip(name_, QStringLiteral("cap-model-name"), label);
    style::apply(name_, style::BAR_NAME);
    const auto st = ws::model_state(b, cap, *shown);
    if (st == ws::ModelState::NotDownloaded) {
      not_downloaded_->setText(qtr("cap.write.slots.not_downloaded"));
      style::apply(not_downloaded_, style::NOT_DOWNLOADED_PILL);
      not_downloaded_shown = true;
      download = b.slot_pending ? b.slot_pending : app::selection::gate_model(p, cap);
    } else {
      state_->setText(qtr(st == ws::ModelState::Loading  ? "cap.bar.loading"
                          : st == ws::ModelState::Loaded ? "cap.bar.loaded"
                                                         : "cap.bar.downloaded"));
      style::apply(state_, style::BAR_STATE);
      state_shown = true;
    }
  }
  state_->setVisible(state_shown);
  not_downloaded_->setVisible(not_downloaded_shown);
  sync_download(d, download);
  change_->setVisible(!b.slot_page);
  change_->setText(qtr("cap.write.slots.change"));
  style::apply(change_, style::BAR_LINK);
}

void ModelBar::sync_download(const app::Desktop& d, const std::optional<std::string>& model) {
  download_host_->setVisible(model.has_value());
  if (!model) {
    download_stamp_.clear();
    return;
  }
  // The writing slots' own action, so that both say the same about a model that waits for
  // another download, needs a newer engine or cannot run here; rebuilt only when what it reads
  // changes, so that the pointer over it keeps its hover.
  const bool gate_model =
      app::selection::gate_model(d.get<app::SelectionOps>().picture(), cap_) == model;
  std::vector<uint64_t> stamp{d.look_revision(),
                              d.get<app::CatalogOps>().revision(),
                              d.get<app::DownloadsOps>().revision(),
                              std::hash<std::string>{}(*model),
                              uint64_t(cap_),
                              uint64_t(gate_model)};
  if (download_ && stamp == download_stamp_) return;
  download_stamp_ = std::move(stamp);
  delete download_;
  download_ = write_slots::download_action(d_, QStringLiteral("cap-model-dl"), *model);
  // A note in its place (why the model cannot be downloaded here) wraps in a narrow window.
  if (auto* note = qobject_cast<QLabel*>(download_)) note->setWordWrap(true);
  download_host_->layout()->addWidget(download_);
  // Built after the links that follow it along the row: Tab reaches it before them.
  QWidget::setTabOrder(download_, change_);
  QWidget::setTabOrder(change_, slot_link_);
  // The download's preflight may hold it back for memory, and it may fail: the page's gate banner
  // tells both, with its Download anyway and its retry, once the capability waits for its model.
  // Without it the click would end in silence.
  if (auto* link = qobject_cast<QAbstractButton*>(download_); link && gate_model)
    connect(link, &QAbstractButton::clicked, this,
            [this] { (void)d_.get<app::SelectionOps>().ensure_model_or_prompt(cap_); });
}

void ModelBar::sync_slot(const app::Desktop& d, const app::capability::BarPicture& b) {
  const app::WriteState& w = d.get<app::WriteOps>().state();
  slot_ = b.slot.value_or(std::string());
  const bool open = b.slot && w.slot_picker == b.slot;
  slot_link_->setVisible(b.slot.has_value());
  slot_link_->setText(qtr(open ? "cap.write.slots.collapse" : "cap.write.slots.change"));
  style::apply(slot_link_, style::BAR_LINK);
  const auto note = b.slot ? w.slot_notes.find(*b.slot) : w.slot_notes.end();
  slot_note_->setVisible(note != w.slot_notes.end());
  if (note != w.slot_notes.end()) {
    slot_note_->setText(qs(note->second));
    style::apply(slot_note_, style::ERROR_NOTE);
  }
  picker_host_->setVisible(open);
  if (!open) {
    picker_stamp_.clear();
    return;
  }
  // The current pick: the slot's waiting choice, else the model the bar names.
  const auto shown = app::capability::shown_model(b, cap_);
  const std::string current = b.slot_pending.value_or(shown.value_or(std::string()));
  std::vector<uint64_t> stamp{d.look_revision(),
                              d.get<app::CatalogOps>().revision(),
                              d.get<app::DefaultsOps>().revision(),
                              d.get<app::WriteOps>().revision(),
                              std::hash<std::string>{}(slot_),
                              std::hash<std::string>{}(current)};
  if (picker_ && stamp == picker_stamp_) return;
  picker_stamp_ = std::move(stamp);
  delete picker_;
  picker_ = write_slots::slot_picker(d_, slot_,
                                     current.empty() ? std::nullopt : std::optional(current), 0);
  picker_host_->layout()->addWidget(picker_);
}

}  // namespace vestral_desktop::views::capability
