#include "views/frame.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/modal.h"
#include "app/shell.h"
#include "app/view_rules.h"
#include "ui/cards.h"
#include "ui/sidebar.h"
#include "ui/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {
constexpr theme::Pair DOT_ON{theme::hex("#1a8a56"), theme::hex("#34c07f")};
constexpr theme::Pair DOT_OFF{theme::hex("#8a857c"), theme::hex("#7a746b")};

// A label that calls back on a left click inside it.
class ClickLabel : public QLabel {
 public:
  ClickLabel(const char* id, std::function<void()> on_click) : on_click_(std::move(on_click)) {
    setObjectName(id);
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click_)
      on_click_();
  }

 private:
  std::function<void()> on_click_;
};
}  // namespace

// The engine status: a 7 px dot and the running text with the port, or the stopped text.
class EnginePill : public QWidget {
 public:
  EnginePill() {
    setObjectName("engine-pill");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 0, 0);
    row->setSpacing(6);
    dot_ = new QWidget;
    dot_->setFixedSize(7, 7);
    row->addWidget(dot_);
    text_ = plain_label();
    text_->setObjectName("engine-pill-text");
    row->addWidget(text_);
  }
  void sync(bool running, uint16_t port) {
    text_->setText(qs(app::rules::engine_pill_text(running, port)));
    paint_label(text_, running ? theme::PRIMARY_ACTIVE : theme::MUTED_INK, 12, 500);
    set_style(dot_, QStringLiteral("background:%1;border-radius:3px;")
                        .arg((running ? DOT_ON : DOT_OFF).pick().name()));
  }
  QString text() const { return text_->text(); }

 private:
  QWidget* dot_;
  QLabel* text_;
};

// A transparent layer over the whole window that closes popups on a click.
class DismissLayer : public QWidget {
 public:
  DismissLayer(const char* id, QWidget* parent, std::function<void()> on_click)
      : QWidget(parent), on_click_(std::move(on_click)) {
    setObjectName(id);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    on_click_();
  }

 private:
  std::function<void()> on_click_;
};

// The layer that holds the open dialogs, in stacking order; Escape closes the topmost.
class ModalLayer : public QWidget {
 public:
  ModalLayer(QWidget* parent, app::Desktop& d) : QWidget(parent), d_(d) {
    setObjectName("modal-layer");
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
  }

  void sync(const app::Desktop& d) {
    const modal::OpenSet open = d.open_modals();
    setVisible(modal::any_open(open));
    if (open != built_) rebuild(open);
    built_ = open;
    for (auto* s : scrims_) s->setGeometry(rect());
    if (isVisible()) raise();
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() != Qt::Key_Escape) return e->ignore();
    const auto top = modal::topmost(d_.open_modals());
    if (top && d_.dismiss_modal(*top, false)) return e->accept();
    e->ignore();
  }
  void resizeEvent(QResizeEvent*) override {
    for (auto* s : scrims_) s->setGeometry(rect());
  }

 private:
  void rebuild(const modal::OpenSet& open) {
    for (auto* s : scrims_) s->deleteLater();
    scrims_.clear();
    for (modal::Modal kind : modal::STACKING) {
      if (!open[size_t(kind)]) continue;
      // The dialogs' bodies come with their features; the host draws a titled card meanwhile.
      auto* dialog = ui::card();
      dialog->setObjectName(QString::fromLatin1(modal::id_of(kind)));
      dialog->setMinimumSize(360, 160);
      auto* col = new QVBoxLayout(dialog);
      col->setContentsMargins(20, 16, 20, 16);
      auto* close = new QPushButton(QStringLiteral("\u2715"));
      close->setObjectName(QStringLiteral("%1-close").arg(modal::id_of(kind)));
      close->setFlat(true);
      QPointer<app::Desktop> weak(&d_);
      QObject::connect(close, &QPushButton::clicked, close, [weak, kind] {
        if (weak && weak->open_modals()[size_t(kind)]) weak->dismiss_modal(kind, true);
      });
      col->addWidget(close, 0, Qt::AlignRight);
      col->addStretch(1);
      auto* scrim = ui::modal_scrim(
          QStringLiteral("%1-scrim").arg(modal::id_of(kind)), dialog,
          [weak, kind] {
            if (weak && weak->open_modals()[size_t(kind)]) weak->dismiss_modal(kind, true);
          },
          this);
      scrim->setGeometry(rect());
      scrim->show();
      scrims_.push_back(scrim);
    }
  }

  app::Desktop& d_;
  modal::OpenSet built_{};
  std::vector<ui::ModalScrim*> scrims_;
};

MainWindow::MainWindow(app::Desktop& d) : d_(d) {
  setObjectName("main-window");
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  auto* title = new QWidget;
  title->setObjectName("title-bar");
  title->setFixedHeight(38);
  auto* trow = new QHBoxLayout(title);
  trow->setContentsMargins(14, 0, 14, 0);
  trow->setSpacing(8);
  trow->addWidget(ui::brand_logo(16));
  brand_ = plain_label();
  brand_->setObjectName("title-brand");
  trow->addWidget(brand_);
  pill_ = new EnginePill;
  trow->addWidget(pill_);
  trow->addStretch(1);
  restart_ = new QWidget;
  restart_->setObjectName("update-restart-pill");
  auto* rrow = new QHBoxLayout(restart_);
  rrow->setContentsMargins(12, 4, 8, 4);
  rrow->setSpacing(4);
  restart_text_ = new ClickLabel("update-restart", [] { /* self-update: restart_for_update */ });
  restart_dismiss_ =
      new ClickLabel("update-restart-dismiss", [this] { d_.dismiss_restart_pill(); });
  restart_dismiss_->setText(QStringLiteral("\u2715"));
  rrow->addWidget(restart_text_);
  rrow->addWidget(restart_dismiss_);
  restart_->hide();
  trow->addWidget(restart_);
  main->addWidget(title);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  sidebar_ = new sidebar::Sidebar([this](uint8_t page) { d_.navigate(page); });
  body->addWidget(sidebar_);
  scroll_ = new QScrollArea;
  scroll_->setObjectName("content");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  page_host_ = new QWidget;
  page_host_->setObjectName("content-host");
  page_host_->setAutoFillBackground(false);
  page_layout_ = new QVBoxLayout(page_host_);
  page_layout_->setContentsMargins(0, 0, 0, 0);
  scroll_->setWidget(page_host_);
  // setWidget turns the background fill on; the backdrop must show through the content.
  page_host_->setAutoFillBackground(false);
  set_style(
      scroll_,
      QStringLiteral("QScrollArea#content, QScrollArea#content > QWidget > QWidget#content-host "
                     "{background: transparent;}"));
  body->addWidget(scroll_, 1);
  main->addLayout(body, 1);

  models_dismiss_ =
      new DismissLayer("models-popup-dismiss", this, [this] { d_.dismiss_models_popup(); });
  device_dismiss_ =
      new DismissLayer("settings-device-dismiss", this, [this] { d_.dismiss_device_menu(); });
  cap_dismiss_ = new DismissLayer("cap-popup-dismiss", this, [this] { d_.dismiss_cap_popups(); });
  modal_layer_ = new ModalLayer(this, d_);
  d_.modal_focus = modal_layer_;
  d_.content_scroll = scroll_;
  d_.scroll_content_to_top = [scroll = QPointer<QScrollArea>(scroll_)] {
    if (!scroll) return;
    scroll->verticalScrollBar()->setValue(0);
    scroll->horizontalScrollBar()->setValue(0);
  };
  d_.add_view(this);
}

MainWindow::~MainWindow() {
  d_.remove_view(this);
  d_.scroll_content_to_top = nullptr;
  // Inputs placed in pages belong to the state, not to the pages.
  for (size_t i = 0; i < app::INPUT_COUNT; ++i)
    if (auto* in = d_.input(static_cast<app::InputId>(i)); in && in->window() == this)
      in->setParent(nullptr);
}

Page* MainWindow::page_widget(uint8_t page) const {
  auto it = pages_.find(page < 16 ? 0 : page);
  return it == pages_.end() ? nullptr : it->second.get();
}

void MainWindow::show_page(const app::Desktop& d) {
  const uint8_t key = d.page < 16 ? 0 : d.page;  // one workspace widget serves pages 0 to 15
  auto it = pages_.find(key);
  if (it == pages_.end()) {
    auto made = make_page(d.page, d_);
    if (!made) return;
    made->hide();
    page_layout_->addWidget(made.get());
    it = pages_.emplace(key, std::move(made)).first;
  }
  if (shown_ != it->second.get()) {
    if (shown_) shown_->hide();
    shown_ = it->second.get();
    shown_->show();
  }
  shown_->sync(d);
}

void MainWindow::sync(const app::Desktop& d) {
  brand_->setText(qtr("brand.name"));
  paint_label(brand_, theme::INK, 14, 700);
  setWindowTitle(qtr("brand.name"));
  pill_->sync(d.engine.running, d.engine.port);
  restart_->setVisible(d.update.restart_pending.has_value());
  restart_text_->setText(qtr("update.restart_pill"));
  paint_label(restart_text_, theme::PRIMARY_ACTIVE, 12, 500);
  paint_label(restart_dismiss_, theme::MUTED_INK, 12);
  set_style(restart_, QStringLiteral("#update-restart-pill{background:%1;border-radius:12px;}")
                          .arg(theme::ACCENT_TINT.pick().name(QColor::HexArgb)));
  sidebar_->sync(d.page, sidebar::Account{d.account.auth.has_value(),
                                          d.account.auth ? qs(d.account.auth->email) : QString()});
  show_page(d);

  const auto layers = app::rules::dismiss_layers({
      .model_popup_open = d.popups.model_popup.has_value(),
      .page = d.page,
      .settings_tab = d.settings_tab,
      .device_menu_open = d.popups.device_menu_open,
      .translate_picker_open = d.popups.translate_picker != app::TranslatePicker::None,
      .active_history_open = d.popups.history_open[d.active_pane],
      .tts_lang_picker_open = d.popups.tts_lang_picker_open,
  });
  models_dismiss_->setVisible(layers.models_popup);
  device_dismiss_->setVisible(layers.settings_device);
  cap_dismiss_->setVisible(layers.cap_popup);
  layout_overlays();
  modal_layer_->sync(d);
  update();
}

void MainWindow::layout_overlays() {
  for (QWidget* w : {static_cast<QWidget*>(models_dismiss_), static_cast<QWidget*>(device_dismiss_),
                     static_cast<QWidget*>(cap_dismiss_), static_cast<QWidget*>(modal_layer_)}) {
    w->setGeometry(rect());
    if (w->isVisible()) w->raise();
  }
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF all = rect();
  p.fillRect(all, theme::bg_grad().brush(all));
  p.setPen(Qt::NoPen);
  const QRectF aqua(20, -180, 620, 620);
  p.setBrush(theme::glow_aqua_grad().brush(aqua));
  p.drawEllipse(aqua);
  const QRectF warm(all.width() + 120 - 900, all.height() + 260 - 820, 900, 820);
  p.setBrush(theme::glow_warm_grad().brush(warm));
  p.drawEllipse(warm);
  if (!drew_) {
    drew_ = true;
    app::shell::first_frame_drawn();
  }
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layout_overlays();
  d_.on_window_resized(width(), height());
}

void MainWindow::closeEvent(QCloseEvent* e) {
  if (allow_close_) return e->accept();
  e->ignore();
  app::shell::close_to_tray(this, &d_, tray_available_);
}

void MainWindow::keyPressEvent(QKeyEvent* e) { e->ignore(); }

}  // namespace vestral_desktop::views
