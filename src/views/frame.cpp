#include "views/frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/account/ops.h"
#include "app/engine/ops.h"
#include "app/engine/rules.h"
#include "app/settings/ops.h"
#include "app/shell/layers.h"
#include "app/shell/shell.h"
#include "app/update/ops.h"
#include "app/window_size/ops.h"
#include "ui/cards.h"
#include "ui/hold_place.h"
#include "ui/sidebar.h"
#include "ui/styles.h"
#include "ui/widgets.h"
#include "views/click_away.h"
#include "views/dialog_bodies.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

// Brings a stop that Tab or Shift-Tab reaches into view, whole where it fits, in every scroll area
// around it, innermost first. The toolkit brings it only for a key pressed inside the area (not
// for Tab from the sidebar, nor round a dialog's stops), and of a text input only the line of its
// caret. A click, or a page focusing its input as it opens, leaves the page where it is.
class TabIntoView : public QObject {
 public:
  explicit TabIntoView(QWidget* window) : QObject(window), window_(window) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return false;
    auto* now = static_cast<QWidget*>(watched);
    if (now->window() != window_) return false;
    for (QWidget* p = now->parentWidget(); p; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p);
          area && area->widget() && area->widget()->isAncestorOf(now)) {
        const QRect r(now->mapTo(area->widget(), QPoint(0, 0)), now->size());
        if (r.height() + 16 <= area->viewport()->height())
          area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2, r.height() / 2 + 8);
        else
          area->ensureWidgetVisible(now, 0, 8);
      }
    return false;
  }

 private:
  QWidget* window_;
};

// Raises a full-window layer when it comes up. Qt repaints a raised widget in whole even when its
// place among its siblings stays the same, so raising at every render would repaint the window.
bool raise_on_show(QWidget* w) {
  const bool up = w->isVisible();
  const bool raise = up && !w->property("orvalis-raised").toBool();
  if (raise) w->raise();
  w->setProperty("orvalis-raised", up);
  return raise;
}

// A label that calls back on a left click inside it, or on Space or Enter while it has the focus.
// The page's area. The toolkit bounds an area's size hint to 36 × 24 lines of its font and
// asks the font for its line height to know that bound, which loads the window's text face at
// a size the first frame shows nothing in. A line is at least as tall as the font's pixel size,
// so a page whose hint stays within 36 × 24 of those is under the bound whatever the face: the
// hint is then the page's own, as the toolkit would give it, without the question.
class ContentArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

  QSize sizeHint() const override {
    const int px = font().pixelSize();
    const QWidget* page = widget();
    if (px <= 0 || !page || !widgetResizable() ||
        verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
        horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
      return QScrollArea::sizeHint();
    const int f = 2 * frameWidth();
    const QSize hint = page->sizeHint() + QSize(f, f);
    if (hint.width() > 36 * px || hint.height() > 24 * px) return QScrollArea::sizeHint();
    return hint;
  }
};

class ClickLabel : public QLabel, public ui::access::Control {
 public:
  ClickLabel(const char* id, std::function<void()> on_click, QWidget* parent)
      : QLabel(parent), on_click_(std::move(on_click)) {
    setObjectName(id);
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    ui::focus_ring(this, 4);
    ui::access::install();
  }
  ui::access::Facts access_facts() const override { return {.role = QAccessible::Button}; }
  QString access_name() const override {
    return ui::access::says_something(text()) ? text() : QString();
  }
  void access_press() override {
    if (on_click_) on_click_();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click_)
      on_click_();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() != Qt::Key_Space && e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)
      return QLabel::keyPressEvent(e);
    e->accept();
    access_press();
  }

 private:
  std::function<void()> on_click_;
};
}  // namespace

// The engine status: a 7 px dot and the running text with the port, or the stopped text.
class EnginePill : public QWidget {
 public:
  explicit EnginePill(QWidget* parent) : QWidget(parent) {
    setObjectName("engine-pill");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 0, 0);
    row->setSpacing(6);
    dot_ = new QWidget(this);
    dot_->setFixedSize(7, 7);
    row->addWidget(dot_);
    text_ = plain_label();
    text_->setObjectName("engine-pill-text");
    row->addWidget(text_);
  }
  void sync(bool running, uint16_t port) {
    text_->setText(qs(app::engine::engine_pill_text(running, port)));
    ui::style::apply(text_, running ? ui::style::PILL : ui::style::PILL_MUTED);
    ui::style::apply(dot_, running ? ui::style::DOT_ON : ui::style::DOT_OFF);
  }
  QString text() const { return text_->text(); }

 private:
  QWidget* dot_;
  QLabel* text_;
};

// A transparent layer over the whole window that closes popups on a click. A click on a control
// that opens or switches a popup goes to that control instead. The wheel is no click: it goes on
// to what lies under the layer, so the page beneath an open popup still scrolls (the popups
// follow their controls).
class DismissLayer : public QWidget {
 public:
  DismissLayer(std::string_view id, QWidget* parent, std::function<void()> on_click, bool passes)
      : QWidget(parent), on_click_(std::move(on_click)), passes_(passes) {
    setObjectName(qs(id));
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    QWidget* top = parentWidget();
    const QPoint at = mapTo(top, e->position().toPoint());
    if (QAbstractButton* control = click_away::reached_at(top, at)) {
      control->click();
      return;
    }
    QPointer<QAbstractButton> under = passes_ ? button_under(top, at) : nullptr;
    on_click_();
    if (under && under->isVisible() && under->isEnabled()) under->click();
  }
  void wheelEvent(QWheelEvent* e) override {
    QWidget* top = parentWidget();
    const QPoint at = mapTo(top, e->position().toPoint());
    // Up from the widget under the pointer until one takes it, as a wheel over the page goes.
    for (QWidget* w = widget_under(top, at); w && w != top; w = w->parentWidget()) {
      QWheelEvent passed(w->mapFrom(top, QPointF(at)), e->globalPosition(), e->pixelDelta(),
                         e->angleDelta(), e->buttons(), e->modifiers(), e->phase(), e->inverted(),
                         e->source(), e->pointingDevice());
      passed.setAccepted(false);
      if (QApplication::sendEvent(w, &passed) && passed.isAccepted()) return e->accept();
      if (w->testAttribute(Qt::WA_NoMousePropagation)) break;
    }
    e->ignore();
  }

 private:
  // What the layer covers at `at`: the widget a pointer there would reach without it.
  QWidget* widget_under(QWidget* top, QPoint at) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QWidget* w = top->childAt(at);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    return w;
  }
  // The button the layer covers at `at`, if any.
  QAbstractButton* button_under(QWidget* top, QPoint at) {
    for (QWidget* w = widget_under(top, at); w && w != top; w = w->parentWidget())
      if (auto* b = qobject_cast<QAbstractButton*>(w)) return b;
    return nullptr;
  }

  std::function<void()> on_click_;
  bool passes_;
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
    std::vector<bool> open;
    for (const app::DialogRow& row : app::dialog_rows()) open.push_back(row.is_open(d));
    const bool any = std::find(open.begin(), open.end(), true) != open.end();
    setVisible(any);
    if (open != built_) rebuild(open);
    built_ = open;
    for (auto* body : bodies_) body->sync(d);
    for (auto* s : scrims_) s->setGeometry(rect());
    raise_on_show(this);
  }

  // Whether the keys may stay with `w`: the layer itself or a control of the topmost dialog.
  bool holds(const QWidget* w) const {
    if (!w) return false;
    if (w == this) return true;
    const QWidget* scope = top_scope();
    return scope && (w == scope || scope->isAncestorOf(w));
  }

 protected:
  // Tab and Shift-Tab from anywhere in the layer go round the topmost dialog's controls, never
  // out to the page under the scrim.
  bool focusNextPrevChild(bool next) override {
    // Going away with the focus inside: the window moves it on as usual.
    if (!isVisible()) return QWidget::focusNextPrevChild(next);
    const std::vector<QWidget*> chain = tab_chain();
    if (chain.empty()) {
      setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
    const auto at = std::find(chain.begin(), chain.end(), QApplication::focusWidget());
    size_t i = next ? 0 : chain.size() - 1;
    if (at != chain.end()) {
      const auto here = static_cast<size_t>(at - chain.begin());
      i = next ? (here + 1) % chain.size() : (here + chain.size() - 1) % chain.size();
    }
    chain[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() != Qt::Key_Escape) return e->ignore();
    const app::DialogRow* top = app::topmost_dialog(d_);
    if (top && top->dismiss(d_, false)) return e->accept();
    e->ignore();
  }
  void resizeEvent(QResizeEvent*) override {
    for (auto* s : scrims_) s->setGeometry(rect());
  }

 private:
  void rebuild(const std::vector<bool>& open) {
    for (auto* s : scrims_) s->deleteLater();
    scrims_.clear();
    bodies_.clear();
    const auto rows = app::dialog_rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!open[i]) continue;
      const app::DialogRow* row = &rows[i];
      const QString id = qs(row->id);
      QPointer<app::Desktop> weak(&d_);
      auto dismiss = [weak, row] {
        if (weak && row->is_open(*weak)) row->dismiss(*weak, true);
      };
      if (const DialogBodyRow* made = dialog_body(row->id)) {
        DialogBody* body = made->make(d_);
        bodies_.push_back(body);
        auto* scrim = ui::modal_scrim(qs(made->scrim_id), body, dismiss, this);
        scrim->setGeometry(rect());
        scrim->show();
        scrims_.push_back(scrim);
        continue;
      }
      // Dialogs without a body of their own yet get a titled card.
      auto* dialog = ui::card();
      dialog->setObjectName(id);
      dialog->setMinimumSize(360, 160);
      auto* col = new QVBoxLayout(dialog);
      col->setContentsMargins(20, 16, 20, 16);
      auto* close = new QPushButton(QStringLiteral("\u2715"));
      close->setObjectName(id + QStringLiteral("-close"));
      close->setAccessibleName(qtr("ui.close"));
      close->setFlat(true);
      QObject::connect(close, &QPushButton::clicked, close, dismiss);
      col->addWidget(close, 0, Qt::AlignRight);
      col->addStretch(1);
      auto* scrim = ui::modal_scrim(id + QStringLiteral("-scrim"), dialog, dismiss, this);
      scrim->setGeometry(rect());
      scrim->show();
      scrims_.push_back(scrim);
    }
  }

  // The dialogs are built in stacking order: the last lies on top.
  QWidget* top_scope() const { return scrims_.empty() ? nullptr : scrims_.back(); }

  // The topmost dialog's controls that Tab stops at, in the window's focus order.
  std::vector<QWidget*> tab_chain() const {
    std::vector<QWidget*> out;
    QWidget* scope = top_scope();
    if (!scope) return out;
    for (QWidget* w = scope->nextInFocusChain(); w && w != scope; w = w->nextInFocusChain())
      if (scope->isAncestorOf(w) && w->isVisibleTo(scope) && w->isEnabled() && !w->focusProxy() &&
          (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
        out.push_back(w);
    return out;
  }

  app::Desktop& d_;
  std::vector<bool> built_;
  std::vector<ui::ModalScrim*> scrims_;
  std::vector<DialogBody*> bodies_;
};

MainWindow::MainWindow(app::Desktop& d) : d_(d) {
  setObjectName("main-window");
  // Before the window is first shown: a Wayland compositor learns it when the window is mapped
  // and takes the name and icon from the entry. The icon X11 docks show is set once the first
  // frame is out (paintEvent): it is no part of that frame, and the window manager follows it.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(DESKTOP_ENTRY));
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  // The window's widgets are made inside their parents. Under the application's style sheet, a
  // widget given a new parent has its style handed down once more through all it holds: a row
  // built apart and then placed would pay for its styles again at every level it is moved into.
  auto* title = new QWidget(this);
  title->setObjectName("title-bar");
  title->setFixedHeight(38);
  auto* trow = new QHBoxLayout(title);
  trow->setContentsMargins(14, 0, 14, 0);
  trow->setSpacing(8);
  trow->addWidget(new ui::BrandLogo(16, title));
  brand_ = plain_label();
  brand_->setObjectName("title-brand");
  trow->addWidget(brand_);
  pill_ = new EnginePill(title);
  trow->addWidget(pill_);
  trow->addStretch(1);
  restart_ = new QWidget(title);
  restart_->setObjectName("update-restart-pill");
  auto* rrow = new QHBoxLayout(restart_);
  rrow->setContentsMargins(12, 4, 8, 4);
  rrow->setSpacing(4);
  restart_text_ = new ClickLabel(
      "update-restart", [this] { d_.get<app::UpdateOps>().restart_for_update(); }, restart_);
  restart_dismiss_ = new ClickLabel(
      "update-restart-dismiss", [this] { d_.get<app::UpdateOps>().dismiss_restart_pill(); },
      restart_);
  rrow->addWidget(restart_text_);
  rrow->addWidget(restart_dismiss_);
  restart_->hide();
  trow->addWidget(restart_);
  main->addWidget(title);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  sidebar_ = new sidebar::Sidebar([this](nav::Page page) { d_.navigate(page); }, this);
  body->addWidget(sidebar_);
  scroll_ = new ContentArea(this);
  scroll_->setObjectName("content");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Tab goes to the page's controls, never to the area itself (it shows no focus); the area
  // still brings each control that takes the focus into view.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  page_host_ = new QWidget(scroll_->viewport());
  page_host_->setObjectName("content-host");
  page_host_->setAutoFillBackground(false);
  page_layout_ = new QVBoxLayout(page_host_);
  page_layout_->setContentsMargins(0, 0, 0, 0);
  scroll_->setWidget(page_host_);
  // setWidget turns the background fill on; the backdrop must show through the content.
  page_host_->setAutoFillBackground(false);
  ui::style::apply(scroll_, ui::style::CLEAR);
  ui::style::apply(page_host_, ui::style::CLEAR);
  body->addWidget(scroll_, 1);
  main->addLayout(body, 1);

  for (const app::ClickAwayRow& row : app::click_away_rows()) {
    const app::ClickAwayRow* r = &row;
    click_aways_.push_back(new DismissLayer(
        row.id, this, [this, r] { r->dismiss(d_); }, row.passes_clicks));
  }
  modal_layer_ = new ModalLayer(this, d_);
  new TabIntoView(this);
  // While a dialog is open, a focus that lands outside it (a page control taking it on its own)
  // goes back into the dialogs, so no key reaches the page under the scrim.
  focus_watch_ =
      QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == this && !in_floating_panel(now)) focus_outside_popups_ = now;
        if (!modal_was_open_ || !now || now->window() != this || modal_layer_->holds(now)) return;
        QPointer<ModalLayer> layer = modal_layer_;
        QMetaObject::invokeMethod(
            this,
            [this, layer] {
              if (layer && modal_was_open_ && !layer->holds(QApplication::focusWidget()))
                layer->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
      });
  QObject::connect(&d_, &app::Desktop::content_to_top, this, [this] {
    scroll_->verticalScrollBar()->setValue(0);
    scroll_->horizontalScrollBar()->setValue(0);
  });
  QObject::connect(&d_, &app::Desktop::reading_place_wanted, this,
                   [this] { remember_reading_place(); });
  QScrollBar* bar = scroll_->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    reader_at_end_ = app::reading_place::at_end(value, bar->maximum());
  });
  QObject::connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    app::reading_place::follow_range(reading_anchor_, max);
    if (restoring_) app::reading_place::follow_range(*restoring_, max);
    // A reader at the end of a text that grows follows it; one whose place is about to be put
    // back at its share of the page is left to that.
    if (reader_at_end_ && !restoring_ && !reading_anchor_.present) bar->setValue(max);
  });
  // A reader elsewhere keeps the same lines in sight while rows above them come or go; the
  // reader at the end follows the end, and a place being put back is left to that.
  new ui::HoldPlace(scroll_, page_host_,
                    [this] { return !reader_at_end_ && !restoring_ && !reading_anchor_.present; });
  d_.add_view(this);
}

MainWindow::~MainWindow() {
  QObject::disconnect(focus_watch_);
  d_.remove_view(this);
  // Inputs placed in pages belong to the state, not to the pages.
  for (app::TextInput* in : d_.inputs())
    if (in && in->window() == this) in->setParent(nullptr);
}

Page* MainWindow::page_widget(nav::Page page) const {
  auto it = pages_.find(nav::fold(page));
  return it == pages_.end() ? nullptr : it->second.get();
}

void MainWindow::show_page(const app::Desktop& d) {
  if (page_waits_ && !drew_) return;
  const nav::Page key = d.page();  // already folded
  auto it = pages_.find(key);
  if (it == pages_.end()) {
    auto made = make_page(key, d_);
    if (!made) return;
    made->hide();
    page_layout_->addWidget(made.get());
    it = pages_.emplace(key, std::move(made)).first;
  }
  if (shown_ != it->second.get()) {
    if (shown_) shown_->hide();
    shown_ = it->second.get();
    shown_->show();
    std::erase(recent_, key);
    recent_.insert(recent_.begin(), key);
    drop_left_pages();
  }
  shown_->sync(d);
}

namespace {

// The pages that keep a conversation's transcript: one built again lays every answer out anew,
// and the transcript would not come back as the reader left it.
bool holds_transcripts(nav::Page page) {
  return page == nav::Page::Chat || page == nav::Page::Ocr || page == nav::Page::Research;
}

}  // namespace

void MainWindow::drop_left_pages() {
  // A page left for another is kept, so going back is instant; one left before that gives its
  // widgets back and is built again from the state if it is shown again.
  if (recent_.size() > 2) recent_.resize(2);
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (std::ranges::find(recent_, it->first) != recent_.end() || holds_transcripts(it->first)) {
      ++it;
      continue;
    }
    Page* page = it->second.release();
    it = pages_.erase(it);
    // Inputs placed in pages belong to the state: the page built next time takes them back.
    for (app::TextInput* in : d_.inputs())
      if (in && page->isAncestorOf(in)) in->setParent(nullptr);
    page_layout_->removeWidget(page);
    page->hide();
    // Out of the window at once; deleted later, as this runs while the state's views are being
    // brought in line.
    page->setParent(nullptr);
    page->deleteLater();
  }
}

bool MainWindow::put_away() const {
  // Only a window that has been on screen: one not yet shown is still being set up (and tests
  // drive windows they never show).
  return drew_ && (isHidden() || isMinimized());
}

void MainWindow::catch_up() {
  if (std::exchange(behind_, false)) d_.notify();
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!isMinimized()) catch_up();
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange && !put_away()) catch_up();
}

void MainWindow::sync(const app::Desktop& d) {
  // The polls go on while the window is put away; their renders would lay out and repaint pages
  // nobody sees (a minimised window keeps its widgets visible and may still be drawn).
  if (put_away()) {
    behind_ = true;
    return;
  }
  brand_->setText(qtr("brand.name"));
  ui::style::apply(brand_, ui::style::BRAND);
  setWindowTitle(qtr("brand.name"));
  const app::EngineState& engine = d.get<app::EngineOps>().state();
  pill_->sync(engine.running, engine.port);
  const bool restart_shown = d.get<app::UpdateOps>().state().installed.has_value();
  restart_->setVisible(restart_shown);
  // The pill's labels take the focus, so each text set on them is laid out as a document: only
  // a pill on show is given its texts (most starts never show it).
  if (restart_shown) {
    restart_text_->setText(qtr("update.restart_pill"));
    restart_dismiss_->setText(QStringLiteral("\u2715"));
    // Heard as what it puts away: "Close" alone would say the window.
    restart_dismiss_->setAccessibleName(qtr("update.restart_pill_dismiss"));
    ui::style::apply(restart_text_, ui::style::PILL);
    ui::style::apply(restart_dismiss_, ui::style::NOTE);
    ui::style::apply(restart_, ui::style::RESTART_PILL);
  }
  const auto& auth = d.get<app::AccountOps>().state().auth;
  sidebar_->sync(d.page(), sidebar::Account{auth.has_value(), auth ? qs(auth->email) : QString()});
  show_page(d);

  const auto rows = app::click_away_rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool up = rows[i].shown(d);
    // The control that opened the popup had the focus last outside the popups' own panels (a
    // panel may have taken it for its search box meanwhile): Escape gives it back there.
    if (up && !click_aways_[i]->isVisible()) popup_opener_ = focus_outside_popups_;
    click_aways_[i]->setVisible(up);
  }
  layout_overlays();
  modal_layer_->sync(d);
  sync_modal_focus(d);
  restore_reading_place();
  // The window paints only its background, which changes with the look; the pages repaint
  // themselves, so a render that changed nothing else must not repaint the whole window.
  if (std::exchange(painted_look_, d.look_revision()) != d.look_revision()) update();
}

void MainWindow::sync_modal_focus(const app::Desktop& d) {
  const bool open = d.any_modal_open();
  if (open) {
    QWidget* focused = QApplication::focusWidget();
    if (!modal_was_open_) before_modal_ = focused;
    QPointer<QWidget> target = modal_layer_;
    if (!modal_layer_->holds(focused)) {
      QPointer<app::Desktop> desk(&d_);
      QMetaObject::invokeMethod(
          this,
          [desk, target] {
            if (desk && target && desk->any_modal_open()) target->setFocus(Qt::OtherFocusReason);
          },
          Qt::QueuedConnection);
    }
  } else if (modal_was_open_) {
    QPointer<QWidget> back = std::exchange(before_modal_, nullptr);
    if (back)
      QMetaObject::invokeMethod(
          this,
          [back] {
            if (back) back->setFocus(Qt::OtherFocusReason);
          },
          Qt::QueuedConnection);
  }
  modal_was_open_ = open;
}

void MainWindow::remember_reading_place() {
  const QScrollBar* bar = scroll_->verticalScrollBar();
  reading_anchor_ = app::reading_place::record_anchor(bar->value(), bar->maximum());
}

void MainWindow::restore_reading_place() {
  if (!std::exchange(reading_anchor_.present, false)) return;
  restoring_ = reading_anchor_;
  // The new layout is known only after this frame: restore on the next turn.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!restoring_) return;
        // The new layout may still wait in posted layout requests: nested layouts post one per
        // level, and a page nests a dozen deep. The range is only right once they all ran.
        for (int i = 0; i < 16; ++i)
          QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const app::reading_place::Anchor anchor = *std::exchange(restoring_, std::nullopt);
        QScrollBar* bar = scroll_->verticalScrollBar();
        if (auto to = app::reading_place::restore_offset(anchor, bar->maximum(), bar->value()))
          bar->setValue(static_cast<int>(std::lround(*to)));
      },
      Qt::QueuedConnection);
}

void MainWindow::layout_overlays() {
  // Once one layer goes up, those listed after it go up again so their order holds: the
  // click-away layers, the popup panels that float above them, then the dialogs.
  bool raised = false;
  for (QWidget* w : click_aways_) {
    w->setGeometry(rect());
    if (raised && w->isVisible()) w->raise();
    raised = raise_on_show(w) || raised;
  }
  if (raised)
    for (QObject* child : children())
      if (auto* w = qobject_cast<QWidget*>(child);
          w && w->isVisible() && click_away::floats_above(w))
        w->raise();
  modal_layer_->setGeometry(rect());
  if (raised && modal_layer_->isVisible()) modal_layer_->raise();
  raise_on_show(modal_layer_);
}

void MainWindow::paint_backdrop(QPainter& p) const {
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
}

void MainWindow::draw_backdrop() {
  const qreal scale = devicePixelRatioF();
  backdrop_ = QPixmap(size() * scale);
  backdrop_.setDevicePixelRatio(scale);
  backdrop_light_ = theme::light();
  QPainter p(&backdrop_);
  paint_backdrop(p);
}

void MainWindow::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  if (drew_) {
    if (backdrop_.deviceIndependentSize().toSize() != size() || backdrop_light_ != theme::light() ||
        backdrop_.devicePixelRatio() != devicePixelRatioF())
      draw_backdrop();
    const QRect dirty = e->rect();
    p.drawPixmap(dirty, backdrop_,
                 QRectF(QPointF(dirty.topLeft()) * backdrop_.devicePixelRatio(),
                        QSizeF(dirty.size()) * backdrop_.devicePixelRatio()));
  } else {
    paint_backdrop(p);
    drew_ = true;
    app::shell::first_frame_drawn();
    QMetaObject::invokeMethod(
        this, [this] { setWindowIcon(QIcon(QPixmap::fromImage(ui::logo()))); },
        Qt::QueuedConnection);
    run_after_first_frame();
    if (std::exchange(page_waits_, false)) d_.notify();
  }
}

void MainWindow::run_after_first_frame() {
  if (!after_first_frame_) return;
  // Queued: the frame reaches the screen before the work starts.
  QMetaObject::invokeMethod(this, std::exchange(after_first_frame_, {}), Qt::QueuedConnection);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layout_overlays();
  d_.get<app::WindowSizeOps>().on_resized(width(), height());
}

void MainWindow::closeEvent(QCloseEvent* e) {
  if (allow_close_) return e->accept();
  e->ignore();
  app::shell::close_to_tray(this, &d_);
  run_after_first_frame();
}

bool MainWindow::in_floating_panel(const QWidget* w) const {
  for (; w && w != this; w = w->parentWidget())
    if (click_away::floats_above(w)) return true;
  return false;
}

std::vector<QWidget*> MainWindow::popup_tab_chain() const {
  std::vector<QWidget*> out;
  if (std::none_of(click_aways_.begin(), click_aways_.end(),
                   [](const QWidget* layer) { return layer->isVisible(); }))
    return out;
  // A popup's panel floats above the layers, or lies on its own click-away layer.
  const auto in_popup = [this](const QWidget* w) {
    return in_floating_panel(w) ||
           std::any_of(click_aways_.begin(), click_aways_.end(), [w](const QWidget* layer) {
             return layer->isVisible() && layer->isAncestorOf(w);
           });
  };
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (w->isVisible() && w->isEnabled() && !w->focusProxy() &&
        (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && in_popup(w))
      out.push_back(w);
  if (out.empty()) return out;
  // In the order they read, top to bottom and left to right along a row: a panel's rows are
  // made as its list changes, so the order they were made in is not the order they stand in.
  const auto box = [this](const QWidget* w) {
    return QRect(w->mapTo(this, QPoint(0, 0)), w->size());
  };
  std::stable_sort(out.begin(), out.end(), [&](const QWidget* a, const QWidget* b) {
    const QRect ra = box(a), rb = box(b);
    // Two stops share a row when more than half of the lower one lies beside the other.
    const int overlap = std::min(ra.bottom(), rb.bottom()) - std::max(ra.top(), rb.top()) + 1;
    if (overlap * 2 > std::min(ra.height(), rb.height())) return ra.left() < rb.left();
    return ra.top() < rb.top();
  });
  if (QWidget* opener = popup_opener_.data();
      opener && opener->isVisible() && opener->isEnabled() && !in_popup(opener))
    out.insert(out.begin(), opener);
  return out;
}

bool MainWindow::focusNextPrevChild(bool next) {
  // Tab and Shift-Tab go round an open popup's rows and the control that opened it: the page
  // under its click-away layer is out of reach of the pointer, and so of the keys, until it
  // closes. A dialog's layer keeps its own round.
  if (!d_.any_modal_open()) {
    const std::vector<QWidget*> chain = popup_tab_chain();
    if (!chain.empty()) {
      const auto at = std::find(chain.begin(), chain.end(), QApplication::focusWidget());
      size_t i = next ? 0 : chain.size() - 1;
      if (at != chain.end()) {
        const auto here = static_cast<size_t>(at - chain.begin());
        i = next ? (here + 1) % chain.size() : (here + chain.size() - 1) % chain.size();
      }
      chain[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return QWidget::focusNextPrevChild(next);
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
  // Escape that no control took closes the topmost open popup, as a click away from it does, and
  // the focus goes back to the control that opened it; a popup that closes by a click only keeps
  // it open. A dialog's layer takes Escape first.
  if (e->key() == Qt::Key_Escape && !d_.any_modal_open()) {
    const auto rows = app::click_away_rows();
    for (size_t i = rows.size(); i-- > 0;) {
      if (!rows[i].shown(d_)) continue;
      if (!rows[i].escape_closes) break;
      QPointer<QWidget> back = std::exchange(popup_opener_, nullptr);
      rows[i].dismiss(d_);
      if (back && back->isVisible() && back->isEnabled()) back->setFocus(Qt::PopupFocusReason);
      return e->accept();
    }
  }
  e->ignore();
}

}  // namespace vestral_desktop::views
