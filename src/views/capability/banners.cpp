/*
 * Shows the engine, model gate and model switch notices at the top of a capability page.
 * banner_picture() gathers what they depend on from several operations into one comparable value,
 * and sync() rebuilds the widgets when that value differs from the one last shown. Clicks call the
 * operations and change no widget here; their effect arrives as a different picture at a later
 * sync(). Anything new that a banner displays must therefore go into the picture, or a change in
 * it will not reach the screen.
 */
#include "views/capability/banners.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/capability/ops.h"
#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/selection/ops.h"
#include "common/profile.h"
#include "ui/banner.h"
#include "ui/styles.h"
#include "ui/styles/capability.h"
#include "views/capability/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::capability {

namespace style = ui::style;
namespace ws = app::capability;
using data::domain::Domain;

// Reads the state and changes nothing. The choice of banners is left to the rule functions, which
// get small structs instead of the desktop.
BannerPicture banner_picture(const app::Desktop& d, Domain root, Domain feature, uint64_t now_ms) {
  const app::EngineState& e = d.get<app::EngineOps>().state();
  const app::SelectionOps& sel = d.get<app::SelectionOps>();
  const auto p = sel.picture();
  ws::EnginePicture ep;
  ep.running = e.running;
  if (e.status) {
    // An unknown CPU state counts as not on the CPU, so no CPU note is raised on a guess. Without
    // any status the fields keep their defaults.
    ep.on_cpu = e.status->on_cpu.value_or(false);
    ep.degraded = e.status->degraded;
    ep.safe_mode = e.status->safe_mode;
    ep.slow = e.status->slow;
  }
  if (e.loaded) {
    ep.loaded_id = e.loaded->id;
    ep.loaded_domain = e.loaded->domain;
  }
  // The rule needs to know only that an error exists; its text is added below if the rule wants it
  // shown.
  ep.restart_error = e.restart_error.has_value();

  BannerPicture out;
  // No banner prints this, but it makes the picture differ after a look or language change, which
  // forces the rebuild that restyles and retranslates everything.
  out.look = d.look_revision();
  out.engine = ws::engine_banners(ep, feature);
  out.restarting = e.engine_restarting;
  // Reading the error here relies on the rule raising this flag only when ep.restart_error was
  // set.
  if (out.engine.restart_error) out.restart_error = e.restart_error->to_text();
  if (out.engine.slow)
    out.slow_model_label = app::selection::model_label(p, out.engine.slow->model);
  // The time enters the picture through this finished line, not as a raw number, so passing
  // milliseconds cause a rebuild only when the wording changes.
  if (out.engine.safe_mode)
    out.safe_mode_line = ws::safe_mode_line(*out.engine.safe_mode, now_ms).to_text();

  const app::DownloadsOps& dl = d.get<app::DownloadsOps>();
  const app::DownloadsState& ds = dl.state();
  ws::GatePicture g;
  g.awaiting = sel.state().gate_awaiting;
  // The gate belongs to the feature that asked for a model. For another feature the details are
  // not gathered and out.gate stays empty.
  if (g.awaiting == feature) {
    g.needs_update = app::selection::gate_needs_engine_update(p, feature);
    g.host_block = app::selection::gate_host_block(p, feature);
    g.ready = app::selection::gate_ready(p, feature);
    g.model = app::selection::gate_model(p, feature);
    g.catalog = d.get<app::CatalogOps>().state().models;
    g.downloading = ds.downloading;
    g.verifying = ds.verifying;
    g.progress = ds.progress;
    g.dest_tail = dl.dest_tail();
    if (ds.error) {
      g.failed_model = ds.error->first;
      g.failure = ds.error->second;
    }
    g.warning = ds.warning;
    out.gate = ws::gate_banner(g, feature);
  }

  const auto& s = sel.state();
  // Matched by page and not by feature: an error raised for one feature also shows on the other
  // features whose domain has the same page root.
  if (s.switch_error && s.switch_error_domain && ws::page_root(*s.switch_error_domain) == root)
    out.switch_error = *s.switch_error;
  return out;
}

Banners::Banners(app::Desktop& d) : d_(d), col_(new QVBoxLayout(this)) {
  setObjectName("cap-banners");
  col_->setContentsMargins(0, 0, 0, 0);
  col_->setSpacing(8);
}

// The clock is read at each call, so a banner with a time in it moves on only as often as sync()
// is called.
void Banners::sync(const app::Desktop& d, Domain root, Domain feature) {
  const auto p = banner_picture(d, root, feature, kelvarn_common::now_millis());
  if (shown_ == p) return;
  rebuild(p);
  shown_ = p;
}

// While a restart runs, the button is dimmed and gets no click handler, so it cannot ask for a
// second one. The restarting flag is part of the picture, so the end of the restart rebuilds it as
// a live button.
QWidget* Banners::restart_btn(const QString& id, bool restarting) {
  auto* b = new QPushButton(qtr(restarting ? "cap.degraded.restarting" : "cap.degraded.restart"));
  b->setObjectName(id);
  style::apply(b, restarting ? style::RESTART_BUTTON_BUSY : style::RESTART_BUTTON);
  if (restarting) {
    auto* dim = new QGraphicsOpacityEffect(b);
    dim->setOpacity(0.5);
    // The button takes ownership of the effect.
    b->setGraphicsEffect(dim);
  } else {
    b->setCursor(Qt::PointingHandCursor);
    QObject::connect(b, &QPushButton::clicked, b, [this] { d_.get<app::EngineOps>().restart(); });
  }
  return b;
}

// Puts the note about a failed restart right under the banner whose button offers the restart.
QWidget* Banners::restart_stack(QWidget* banner, const BannerPicture& p) {
  auto* stack = new QWidget;
  auto* col = new QVBoxLayout(stack);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  col->addWidget(banner);
  if (p.engine.restart_error)
    col->addWidget(ui::Banner(qtr("cap.degraded.restart_err"), ui::BannerTone::Error)
                       .detail(qs(p.restart_error))
                       .dismiss("engine-restart-err-dismiss",
                                [this] { d_.get<app::EngineOps>().dismiss_restart_error(); })
                       .build());
  return stack;
}

// Stacks title, optional detail, optional failure and a row of buttons chosen by the gate state.
QWidget* Banners::gate_box(const ws::GateBanner& g) {
  auto* box = new QFrame;
  box->setObjectName("model-gate");
  auto* col = new QVBoxLayout(box);
  // The box style pads it already.
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto* title = plain_label(qs(g.title));
  title->setObjectName("model-gate-title");
  title->setWordWrap(true);
  style::apply(title, style::GATE_TITLE);
  col->addWidget(title);
  if (g.detail) {
    auto* detail = plain_label(qs(*g.detail));
    detail->setObjectName("model-gate-detail");
    detail->setWordWrap(true);
    style::apply(detail, style::GATE_DETAIL);
    col->addWidget(detail);
  }
  if (g.failure) {
    auto* fail = plain_label(qs(*g.failure));
    fail->setObjectName("model-gate-failed");
    fail->setWordWrap(true);
    style::apply(fail, style::GATE_FAILURE);
    col->addWidget(fail);
  }
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  // The click handlers outlive this function. Capturing this reference is sound because it names
  // the object held by the desktop, not a local, so the desktop must outlive the buttons.
  app::CapabilityOps& ws_ops = d_.get<app::CapabilityOps>();
  // This helper and the next two append to the row as they are called, so the order of calls in
  // the switch is the order from left to right.
  auto ghost = [&](const char* id, std::string_view key, std::function<void()> click) {
    auto* b = new QPushButton(qtr(key));
    b->setObjectName(id);
    b->setCursor(Qt::PointingHandCursor);
    style::apply(b, style::GATE_GHOST);
    QObject::connect(b, &QPushButton::clicked, b, std::move(click));
    row->addWidget(b);
  };
  auto primary = [&](const char* id, std::string_view key, std::function<void()> click) {
    auto* b = primary_btn(id, std::move(click));
    b->setText(qtr(key));
    row->addWidget(b);
  };
  // outline_btn() is given no click handler, so it is connected here, whereas primary_btn() above
  // takes the handler itself.
  auto outline = [&](const char* id, std::string_view key, std::function<void()> click) {
    auto* b = outline_btn(id, false);
    b->setText(qtr(key));
    QObject::connect(b, &QPushButton::clicked, b, std::move(click));
    row->addWidget(b);
  };
  switch (g.state) {
    case ws::GateState::NeedsUpdate:
      primary("model-gate-update", "cap.model_gate.check_update",
              [&ws_ops] { ws_ops.check_update_from_gate(); });
      outline("model-gate-dismiss", "cap.model_gate.dismiss", [&ws_ops] { ws_ops.dismiss_gate(); });
      break;
    case ws::GateState::HostBlock:
      outline("model-gate-dismiss", "cap.model_gate.dismiss", [&ws_ops] { ws_ops.dismiss_gate(); });
      break;
    // A running download offers no button, so the row stays empty and is dropped below.
    case ws::GateState::Downloading:
      break;
    case ws::GateState::MemoryWarning:
      primary("model-gate-dl-force", "models.dl_warn_force",
              [&ws_ops] { ws_ops.download_anyway(); });
      ghost("model-gate-warn-cancel", "models.dl_warn_cancel",
            [&ws_ops] { ws_ops.dismiss_memory_warning(); });
      break;
    case ws::GateState::Prompt:
      primary("model-gate-dl", "cap.model_gate.download",
              [&ws_ops] { ws_ops.confirm_model_download(); });
      ghost("model-gate-cancel", "cap.model_gate.cancel", [&ws_ops] { ws_ops.dismiss_gate(); });
      break;
  }
  if (row->count() > 0) {
    row->addStretch(1);
    col->addLayout(row);
  } else {
    // A layout that was never added to another has no owner, so it must be deleted by hand;
    // addLayout() in the other branch hands it to col.
    delete row;
  }
  style::apply(box, style::GATE_BOX);
  return box;
}

// Clears everything and builds anew in a fixed order: degraded, safe mode, slow or CPU note, gate,
// switch error.
void Banners::rebuild(const BannerPicture& p) {
  while (QLayoutItem* item = col_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once, so a lookup by id finds only what is shown now.
      w->hide();
      w->setParent(nullptr);
      // The delete waits for the event loop, so a button still inside its own click handler is not
      // destroyed under it.
      w->deleteLater();
    }
    delete item;
  }
  if (p.engine.degraded) {
    QWidget* b = ui::Banner(qtr("cap.degraded.msg"), ui::BannerTone::Error)
                     .action(restart_btn("engine-degraded-restart", p.restarting))
                     .build();
    b->setObjectName("engine-degraded");
    col_->addWidget(restart_stack(b, p));
  }
  if (p.engine.safe_mode) {
    QWidget* b = ui::Banner(qs(p.engine.safe_mode->message), ui::BannerTone::Warn)
                     .detail(qs(p.safe_mode_line))
                     .build();
    b->setObjectName("engine-safe-mode");
    col_->addWidget(b);
  }
  if (p.engine.slow) {
    // Any kind other than the CPU fallback gets the offload wording, so a new kind would need its
    // own case here.
    const bool cpu = p.engine.slow->kind == serve::SlowKind::CpuFallback;
    QWidget* b =
        ui::Banner(qs(i18n::trf(cpu ? "cap.slow.cpu" : "cap.slow.offload",
                                {{"model", dessaro_core::text::isolate(p.slow_model_label)}})),
                   ui::BannerTone::Warn)
            .detail(qtr(cpu ? "cap.slow.cpu_detail" : "cap.slow.offload_detail"))
            .action(restart_btn("engine-slow-restart", p.restarting))
            .build();
    b->setObjectName("engine-slow");
    // The slow banner takes precedence: the quiet CPU note shows only when there is no such
    // banner.
    col_->addWidget(restart_stack(b, p));
  } else if (p.engine.cpu_note) {
    auto* note = plain_label(qtr("cap.cpu_slow_hint"));
    note->setObjectName("engine-cpu-note");
    note->setWordWrap(true);
    style::apply(note, style::CPU_NOTE_ROW);
    col_->addWidget(note);
  }
  if (p.gate) col_->addWidget(gate_box(*p.gate));
  if (p.switch_error) {
    auto* holder = new QWidget;
    holder->setObjectName("switch-err");
    auto* h = new QVBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(ui::Banner(qtr("models.switch_err"), ui::BannerTone::Error)
                     .detail(qs(*p.switch_error))
                     .dismiss("switch-err-dismiss",
                              [this] { d_.get<app::SelectionOps>().dismiss_switch_error(); })
                     .build());
    col_->addWidget(holder);
  }
  // With nothing to show the whole widget hides, so the page's layout keeps no room for it.
  setVisible(col_->count() > 0);
}

}  // namespace vestral_desktop::views::capability
