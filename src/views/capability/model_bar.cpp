#include "views/capability/model_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/desktop.h"
#include "app/downloads/ops.h"
#include "app/downloads/rules.h"
#include "app/engine/ops.h"
#include "app/kb/ops.h"
#include "app/selection/ops.h"
#include "ui/styles.h"
#include "views/text.h"
#include "views/write/slots.h"

namespace vestral_desktop::views::capability {

namespace style = ui::style;
namespace ws = app::workspace;
using data::domain::Domain;

ws::BarPicture bar_picture(const app::Desktop& d, Domain cap) {
  const app::SelectionOps& sel = d.get<app::SelectionOps>();
  const auto p = sel.picture();
  const app::EngineState& e = d.get<app::EngineOps>().state();
  ws::BarPicture b;
  b.switch_pending = sel.state().switch_pending;
  b.switch_pending_cap = sel.state().switch_pending_cap;
  b.domain_model =
      app::selection::subtask_model(p, cap).value_or(app::selection::model_for(p, cap));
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
  b.download_counter = d.get<app::CatalogOps>().state().download_counter;
  b.defaults_download_epoch = d.get<app::DefaultsOps>().state().download_epoch;
  return b;
}

ModelBar::ModelBar(app::Desktop& d)
    : d_(d),
      label_(plain_label()),
      name_(plain_label()),
      state_(plain_label()),
      not_downloaded_(plain_label()),
      download_(new QPushButton),
      needs_update_(plain_label()),
      change_(new QPushButton),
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
  lines->addWidget(write_slots_);
  outer->addLayout(lines, 1);
  outer->addWidget(on_device_, 0, Qt::AlignTop);
  auto* row = new QHBoxLayout(row_host_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  name_->setObjectName("cap-model-name");
  name_->setMinimumWidth(40);
  name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  state_->setObjectName("cap-model-state");
  not_downloaded_->setObjectName("cap-model-not-downloaded");
  download_->setObjectName("cap-model-dl");
  download_->setCursor(Qt::PointingHandCursor);
  needs_update_->setObjectName("cap-model-needs-update");
  change_->setObjectName("cap-model-change");
  change_->setCursor(Qt::PointingHandCursor);
  on_device_->setObjectName("cap-on-device");
  for (QWidget* w :
       {static_cast<QWidget*>(label_), static_cast<QWidget*>(name_), static_cast<QWidget*>(state_),
        static_cast<QWidget*>(not_downloaded_), static_cast<QWidget*>(download_),
        static_cast<QWidget*>(needs_update_), static_cast<QWidget*>(change_)})
    row->addWidget(w);
  row->addStretch(1);
  connect(change_, &QPushButton::clicked, this,
          [this] { d_.get<app::CatalogOps>().browse_models_for(cap_); });
  connect(download_, &QPushButton::clicked, this, [this] {
    if (!dl_model_.empty())
      d_.get<app::DownloadsOps>().download_model_inner(dl_model_, false, false, std::nullopt);
  });
}

void ModelBar::sync(const app::Desktop& d, Domain cap) {
  cap_ = cap;
  const bool slots = cap == Domain::write && write_slots_->sync(d);
  write_slots_->setVisible(slots);
  row_host_->setVisible(!slots);
  on_device_->setText(qtr("cap.badge.on_device"));
  style::apply(on_device_, style::ON_DEVICE_PILL);
  if (slots) return;
  const auto b = bar_picture(d, cap);
  const auto shown = ws::shown_model(b, cap);
  label_->setText(qtr("cap.write.model_is"));
  style::apply(label_, style::BAR_LABEL);
  state_->hide();
  not_downloaded_->hide();
  download_->hide();
  needs_update_->hide();
  dl_model_.clear();
  if (!shown) {
    name_->setText(qtr("cap.search.model_per_kb"));
    name_->setToolTip({});
    style::apply(name_, style::BAR_NAME);
  } else if (shown->empty()) {
    name_->setText(qtr("cap.bar.none"));
    name_->setToolTip({});
    style::apply(name_, style::BAR_NONE);
  } else {
    const auto p = d.get<app::SelectionOps>().picture();
    const QString label = qs(app::selection::model_label(p, *shown));
    name_->setText(name_->fontMetrics().elidedText(label, Qt::ElideRight, 360));
    name_->setToolTip(label);
    style::apply(name_, style::BAR_NAME);
    const auto st = ws::model_state(b, cap, *shown);
    if (st == ws::ModelState::NotDownloaded) {
      not_downloaded_->setText(qtr("cap.write.slots.not_downloaded"));
      style::apply(not_downloaded_, style::NOT_DOWNLOADED_PILL);
      not_downloaded_->show();
      if (const auto gm = app::selection::gate_model(p, cap)) {
        const auto& catalog = d.get<app::CatalogOps>().state().models;
        const auto& dl = d.get<app::DownloadsOps>().state();
        if (app::download::needs_engine_update(catalog, *gm)) {
          needs_update_->setText(qtr("models.tip_needs_engine_update"));
          style::apply(needs_update_, style::QUIET_NOTE);
          needs_update_->show();
        } else {
          dl_model_ = *gm;
          const bool mine = dl.downloading == *gm;
          download_->setText(qtr(mine             ? "cap.write.slots.downloading"
                                 : dl.downloading ? "cap.write.slots.download_wait"
                                                  : "cap.write.slots.download"));
          download_->setEnabled(!dl.downloading);
          style::apply(download_, style::BAR_LINK);
          download_->show();
        }
      }
    } else {
      state_->setText(qtr(st == ws::ModelState::Loading  ? "cap.bar.loading"
                          : st == ws::ModelState::Loaded ? "cap.bar.loaded"
                                                         : "cap.bar.downloaded"));
      style::apply(state_, style::BAR_STATE);
      state_->show();
    }
  }
  change_->setText(qtr("cap.write.slots.change"));
  style::apply(change_, style::BAR_LINK);
}

}  // namespace vestral_desktop::views::capability
