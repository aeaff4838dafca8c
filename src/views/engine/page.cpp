// The engine page (the client's home): start or stop, the stale-engine note, the CUDA backend
// card, the engine card with the sphere and flow dots, the three figures and the resident card.
// Reads the engine, residents, catalog and defaults state; every click calls one operation.
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/engine/rules.h"
#include "app/residents/ops.h"
#include "app/selection/ops.h"
#include "ui/cards.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"
#include "ui/widgets.h"
#include "views/cuda/cuda_card.h"
#include "views/engine/residents_card.h"
#include "views/engine/sphere.h"
#include "views/page_table.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

namespace rules = app::engine;
namespace style = ui::style;

// The "Loaded now" figure, clickable while a loaded model can be opened.
class ClickArea : public QWidget {
 public:
  std::function<void()> on_click;
  bool active = false;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (active && e->button() == Qt::LeftButton && rect().contains(e->pos()) && on_click)
      on_click();
  }
  void keyPressEvent(QKeyEvent* e) override {
    const int k = e->key();
    if (active && on_click && (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space)) {
      on_click();
      e->accept();
      return;
    }
    QWidget::keyPressEvent(e);
  }
};

void open_loaded(app::Desktop& d) {
  app::SelectionOps& selection = d.get<app::SelectionOps>();
  const auto picture = selection.picture();
  const auto in = d.get<app::EngineOps>().loaded_inputs(picture);
  const auto target = rules::loaded_target(in);
  if (!target) return;
  selection.open_capability(
      target->first, app::selection::capability_landing(picture, target->first, target->second));
}

class EnginePage : public FramePage {
 public:
  explicit EnginePage(app::Desktop& d)
      : FramePage(nav::Page::Engine, "engine.title", "engine.subtitle", 1264), d_(d) {
    column()->setSpacing(20);
    int at = 1;
    // Start or stop, right of the heading and level with its top.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    start_ = ui::cta_button("engine-start", style::ROW_CTA,
                            [this] { d_.get<app::EngineOps>().start(); });
    stop_ = new QPushButton;
    stop_->setObjectName("engine-stop");
    stop_->setCursor(Qt::PointingHandCursor);
    connect(stop_, &QPushButton::clicked, this, [this] { d_.get<app::EngineOps>().stop(); });
    actions->addWidget(start_);
    actions->addWidget(stop_);
    head_row()->addLayout(actions);
    head_row()->setAlignment(actions, Qt::AlignTop);

    stale_ = new QWidget;
    stale_->setObjectName("engine-stale-note");
    auto* sl = new QHBoxLayout(stale_);
    sl->setContentsMargins(16, 16, 16, 16);
    sl->setSpacing(12);
    stale_text_ = plain_label();
    stale_text_->setWordWrap(true);
    sl->addWidget(stale_text_, 1);
    stale_restart_ = new QPushButton;
    stale_restart_->setObjectName("engine-stale-restart");
    connect(stale_restart_, &QPushButton::clicked, this,
            [this] { d_.get<app::EngineOps>().restart(); });
    sl->addWidget(stale_restart_, 0);
    column()->insertWidget(at++, stale_);

    // The CUDA backend offer, its download and its failure.
    cuda_ = new CudaCard(d);
    column()->insertWidget(at++, cuda_);

    // The engine card.
    auto* card = ui::card();
    card->setObjectName("engine-card");
    auto* ec = new QVBoxLayout(card);
    ec->setContentsMargins(24, 24, 24, 24);
    ec->setSpacing(20);
    auto* flow_row = new QHBoxLayout;
    flow_row->setSpacing(16);
    sphere_ = new engine::Sphere;
    sphere_->on_click = [this] { open_loaded(d_); };
    flow_row->addWidget(sphere_, 0);
    auto* flow = new QWidget;
    flow->setMinimumWidth(120);
    auto* fl = new QHBoxLayout(flow);
    dots_ = new engine::FlowDots;
    fl->addWidget(dots_, 0, Qt::AlignCenter);
    idle_hint_ = plain_label();
    idle_hint_->setObjectName("engine-idle-note");
    // In a narrow window the hint wraps between the sphere and the caption. It takes the whole
    // box and centres its lines there: a layout that centres its items gives each one the height
    // of one line, which cuts the second.
    idle_hint_->setWordWrap(true);
    idle_hint_->setAlignment(Qt::AlignCenter);
    fl->addWidget(idle_hint_);
    flow_row->addWidget(flow, 1);
    caption_ = plain_label();
    caption_->setWordWrap(true);
    caption_->setMinimumWidth(200);
    caption_->setMaximumWidth(300);
    flow_row->addWidget(caption_);
    ec->addLayout(flow_row);
    auto* privacy = new QHBoxLayout;
    privacy->setSpacing(12);
    pill_ = ui::pill(QString(), theme::ACCENT_TINT.pick(), theme::PRIMARY_ACTIVE.pick());
    privacy->addWidget(pill_);
    privacy_ = plain_label();
    privacy_->setWordWrap(true);
    privacy->addWidget(privacy_, 1);
    ec->addLayout(privacy);
    column()->insertWidget(at++, card);

    // The figures.
    auto* figures = new QHBoxLayout;
    figures->setSpacing(16);
    loaded_area_ = new ClickArea;
    auto* la = new QVBoxLayout(loaded_area_);
    la->setContentsMargins(0, 0, 0, 0);
    // The card takes the pointer for its hover border; its presses and releases, which it leaves
    // alone, reach the area around it.
    loaded_ = ui::stat_card_noted(QString(), QString(), QString(), QString());
    la->addWidget(loaded_);
    loaded_area_->on_click = [this] { open_loaded(d_); };
    ui::focus_ring(loaded_area_, 16);
    abilities_ = ui::stat_card(QString(), QString(), QString());
    abilities_->setObjectName("engine-stat-abilities");
    port_ = ui::stat_card(QString(), QString(), QString());
    port_->setObjectName("engine-stat-port");
    figures->addWidget(loaded_area_, 1);
    figures->addWidget(abilities_, 1);
    figures->addWidget(port_, 1);
    column()->insertLayout(at++, figures);

    residents_ = new engine::ResidentsCard(d);
    auto* res_card = ui::card();
    auto* rl = new QVBoxLayout(res_card);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->addWidget(residents_);
    res_frame_ = res_card;
    column()->insertWidget(at++, res_card);

    // 20 frames a second, every third refresh of a 60 Hz screen, so that each frame stays up as
    // long as the last (25 alternated two and three refreshes): the rings grow by under 2 px a
    // frame, still smooth, and every frame costs.
    clock_.setInterval(50);
    connect(&clock_, &QTimer::timeout, this, [this] { tick(); });
    elapsed_.start();
  }

  void sync(const app::Desktop& d) override {
    FramePage::sync(d);
    const auto& ops = d.get<app::EngineOps>();
    residents_->sync(d);
    cuda_->sync(d);
    res_frame_->setVisible(residents_->isVisibleTo(res_frame_));
    const auto revs = std::tuple{ops.revision(), d.get<app::CatalogOps>().revision(),
                                 d.get<app::DefaultsOps>().revision(), d.look_revision(),
                                 d.get<app::SelectionOps>().revision()};
    if (revs == revs_) return;
    revs_ = revs;
    const app::EngineState& s = ops.state();
    const bool up = s.running;

    start_->setVisible(!up);
    stop_->setVisible(up);
    start_->setText(qtr("engine.start"));
    stop_->setText(qtr("engine.stop"));
    style::apply(stop_, style::ENGINE_STOP);
    style::apply(start_, style::ROW_CTA);

    const auto started = s.status ? s.status->started_at : std::nullopt;
    stale_->setVisible(rules::stale_engine(up, started, d.started_wall_s));
    style::apply(stale_, style::STALE_NOTE);
    stale_text_->setText(qtr("engine.stale_note"));
    style::apply(stale_text_, style::NOTE);
    stale_restart_->setText(
        qtr(s.engine_restarting ? "cap.degraded.restarting" : "cap.degraded.restart"));
    stale_restart_->setEnabled(!s.engine_restarting);
    stale_restart_->setCursor(s.engine_restarting ? Qt::ArrowCursor : Qt::PointingHandCursor);
    style::apply(stale_restart_, style::STALE_RESTART);

    const auto picture = d.get<app::SelectionOps>().picture();
    const auto in = d.get<app::EngineOps>().loaded_inputs(picture);
    const auto [title, detail] = rules::loaded_labels(in);
    const bool target = rules::loaded_target(in).has_value();
    sphere_->set_content(up, qtr(up ? "engine.sphere.flowing" : "engine.sphere.idle"), qs(title),
                         qs(detail), target);
    dots_->setVisible(up);
    idle_hint_->setVisible(!up);
    const auto idle =
        rules::idle_note(d.get<app::CatalogOps>().list_error(), s.start_failed, s.port_refusal);
    idle_hint_->setText(qs(idle.text.to_text()));
    style::apply(idle_hint_, idle.failed ? style::ERROR_NOTE : style::PINNED_NOTE);
    caption_->setText(qtr("engine.flow_caption"));
    style::apply(caption_, style::BODY_MUTED);
    pill_->set_text(qtr("engine.on_device"));
    pill_->set_colors(theme::ACCENT_TINT.pick(), theme::PRIMARY_ACTIVE.pick());
    privacy_->setText(qtr("engine.privacy_note"));
    style::apply(privacy_, style::BODY_MUTED);

    loaded_->label()->setText(qtr("engine.stat.loaded_now"));
    loaded_->set_value(qs(title));
    loaded_->set_sub(qs(detail));
    loaded_->set_note(
        s.avg_speed ? qs(i18n::trf("engine.stat.avg_speed",
                                   {{"v", std::to_string(rules::rounded_speed(*s.avg_speed))}}))
                    : QString());
    loaded_area_->active = target;
    loaded_->set_hover_border(target ? std::optional(style::ACCENT_BORDER) : std::nullopt);
    loaded_area_->setObjectName(target ? "loaded-now-card" : "");
    loaded_area_->setCursor(target ? Qt::PointingHandCursor : Qt::ArrowCursor);
    loaded_area_->setFocusPolicy(target ? Qt::TabFocus : Qt::NoFocus);
    const app::SelectionState& ready = d.get<app::SelectionOps>().state();
    abilities_->label()->setText(qtr("engine.stat.abilities_ready"));
    // Until the installed list and the engine's defaults have been read, a count would claim
    // that nothing is ready; a read that failed ends the wait all the same, and the count says
    // what is known (the port is known once the configuration has been read).
    const app::CatalogState& catalog = d.get<app::CatalogOps>().state();
    const app::DefaultsState& defaults = d.get<app::DefaultsOps>().state();
    const bool counted = (catalog.installed_known || catalog.installed_error) &&
                         (defaults.table.loaded || defaults.answered);
    abilities_->set_value(counted ? QString("%1 / %2").arg(ready.ready_count).arg(ready.ready_total)
                                  : qtr("cap.bar.loading"));
    abilities_->set_sub(qtr("engine.stat.default_downloaded"));
    port_->label()->setText(qtr("engine.stat.port"));
    port_->set_value(s.port ? QString::number(s.port) : qtr("cap.bar.loading"));
    port_->set_sub(qtr("engine.stat.local_endpoint"));
    run_clock();
  }

 protected:
  void showEvent(QShowEvent* e) override {
    FramePage::showEvent(e);
    // A minimised window keeps its widgets visible: its state changes are watched instead.
    if (window() != this) window()->installEventFilter(this);
    run_clock();
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == window() && e->type() == QEvent::WindowStateChange) run_clock();
    return FramePage::eventFilter(watched, e);
  }
  void hideEvent(QHideEvent* e) override {
    FramePage::hideEvent(e);
    clock_.stop();
  }

 private:
  // The animation clock runs only while the engine is up and the page is on screen.
  void run_clock() {
    const bool want =
        isVisible() && !window()->isMinimized() && d_.get<app::EngineOps>().state().running;
    if (want && !clock_.isActive())
      clock_.start();
    else if (!want)
      clock_.stop();
  }
  void tick() {
    const double t = elapsed_.elapsed() / 1000.0;
    sphere_->set_clock(t);
    dots_->set_clock(t);
  }

  app::Desktop& d_;
  QPushButton* start_;
  QPushButton* stop_;
  QWidget* stale_;
  QLabel* stale_text_;
  QPushButton* stale_restart_;
  CudaCard* cuda_;
  engine::Sphere* sphere_;
  engine::FlowDots* dots_;
  QLabel* idle_hint_;
  QLabel* caption_;
  ui::Pill* pill_;
  QLabel* privacy_;
  ClickArea* loaded_area_;
  ui::StatCard* loaded_;
  ui::StatCard* abilities_;
  ui::StatCard* port_;
  engine::ResidentsCard* residents_;
  QWidget* res_frame_;
  QTimer clock_;
  QElapsedTimer elapsed_;
  std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t> revs_{~0ull, ~0ull, ~0ull, ~0ull,
                                                                     ~0ull};
};

}  // namespace

std::unique_ptr<Page> make_engine(app::Desktop& d) { return std::make_unique<EnginePage>(d); }

}  // namespace vestral_desktop::views
