#include "views/selfcheck/modal.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "app/core/desktop.h"
#include "app/selfcheck/ops.h"
#include "app/selfcheck/rules.h"
#include "texts/i18n.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/styles/models.h"
#include "ui/widgets.h"
#include "views/models/bits.h"
#include "views/settings/rows.h"

namespace vestral_desktop::views::selfcheck {

using models::clear_layout;
using models::clickable;
using models::text_label;

namespace {

namespace rules = app::selfcheck;
using serve::jobs::VolumeChoice;

QString t(std::string_view key) { return qs(i18n::tr(key)); }

QLabel* muted_pill(const QString& text) {
  auto* l = plain_label(text);
  ui::style::apply(l, ui::style::ROW_PILL_MUTED);
  return l;
}

QPushButton* cta(const QString& id, const QString& text, std::function<void()> on_click) {
  auto* b = ui::cta_button(id, ui::style::ROW_CTA, std::move(on_click));
  b->setText(text);
  return b;
}

QLabel* marker(const QString& glyph, const ui::style::Text& look) {
  auto* l = plain_label(glyph);
  ui::style::apply(l, look);
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  return l;
}

QLabel* marker_of(rules::Marker m) {
  switch (m) {
    case rules::Marker::Pending:
      return marker(QStringLiteral("\u25cb"), ui::style::CHECK_MARK_PENDING);
    case rules::Marker::Passed:
      return marker(QStringLiteral("\u2713"), ui::style::CHECK_MARK_OK);
    case rules::Marker::Failed:
      break;
  }
  return marker(QStringLiteral("\u2717"), ui::style::CHECK_MARK_FAIL);
}

// A check: an optional marker, then the label over the engine's message (when it has one).
QHBoxLayout* check_row(QLabel* mark, const QString& label, const std::string& message) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  if (mark) row->addWidget(mark, 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  col->addWidget(text_label(label, ui::style::CHECK_LABEL));
  if (!message.empty()) col->addWidget(text_label(qs(message), ui::style::NOTE));
  row->addLayout(col, 1);
  return row;
}

// A row that runs its action on a left click released inside it.
class ClickRow : public QWidget {
 public:
  explicit ClickRow(std::function<void()> on_click) : on_click_(std::move(on_click)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) on_click_();
  }

 private:
  std::function<void()> on_click_;
};

const app::SelfCheckItem* find_check(const app::SelfCheckState& s, std::string_view id) {
  for (const auto& c : s.checks)
    if (c.id == id) return &c;
  return nullptr;
}

constexpr int CARD_WIDTH = 440;
constexpr int CARD_PAD = 20;
constexpr int GAP = 16;
// The least of the body a small window still shows: a few rows, with the rest a wheel away.
constexpr int BODY_MIN_HEIGHT = 96;
// The room kept above and below the card in a window too low for all of it.
constexpr int WINDOW_MARGIN = 16;

// The self-check's middle: as tall as its rows at the card's width while the window has room,
// shrinking and scrolling when it has not, so the title and the buttons keep their height in
// the smallest window. A control that takes the focus is scrolled into view.
class BodyScroll : public QScrollArea {
 public:
  BodyScroll() {
    setObjectName(QStringLiteral("selfcheck-body-scroll"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("selfcheck-body"));
    col_ = new QVBoxLayout(content);
    col_->setContentsMargins(0, 0, 0, 0);
    col_->setSpacing(GAP);
    setWidget(content);
    // setWidget turns the content's fill on, and the viewport fills too: both would paint over
    // the card's own background.
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    content->installEventFilter(this);
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      if (!now || !widget()->isAncestorOf(now)) return;
      kept_.reset();
      ensureWidgetVisible(now, 0, 8);
    });
    QScrollBar* bar = verticalScrollBar();
    // Rebuilt rows are measured as they show, over several turns of the event loop: each new
    // height takes the kept place again, until the user scrolls.
    QObject::connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
      reserve_bar(max > 0);
      if (kept_) bar->setValue(std::min(*kept_, max));
    });
    reserve_bar(false);
    QObject::connect(bar, &QScrollBar::actionTriggered, this, [this] { kept_.reset(); });
  }

  QVBoxLayout* rows() const { return col_; }
  // The width of the bar beside the rows. The body is that much wider than its rows and keeps
  // the room empty while nothing scrolls, so the rows have one width whether the bar shows or
  // not, and the bar never lies over their ends.
  int bar_width() const { return verticalScrollBar()->sizeHint().width(); }
  // Where the body stands: the place it keeps through a rebuild, else the bar's.
  int place() const { return kept_.value_or(verticalScrollBar()->value()); }
  void keep_place(int value) {
    kept_ = value;
    verticalScrollBar()->setValue(value);
  }

  QSize sizeHint() const override {
    const int width = CARD_WIDTH - 2 * CARD_PAD;
    const QWidget* content = widget();
    const int h = content->hasHeightForWidth() ? content->heightForWidth(width)
                                               : content->sizeHint().height();
    return {width + bar_width(), h};
  }
  QSize minimumSizeHint() const override {
    return {0, std::min(sizeHint().height(), BODY_MIN_HEIGHT)};
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }

 private:
  void reserve_bar(bool shown) {
    const int right = shown ? 0 : bar_width();
    if (viewportMargins().right() != right) setViewportMargins(0, 0, right, 0);
  }

  QVBoxLayout* col_;
  std::optional<int> kept_;
};

// The card: the title, the scrolling body and the footer, drawn anew from the state whenever it
// or the look changes. The body's scroll position outlives the redraws, so ticking the risk
// switch at the bottom of a long body leaves it where the user scrolled.
class SelfCheckModal : public DialogBody {
 public:
  explicit SelfCheckModal(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("modal-selfcheck"));
    setAttribute(Qt::WA_StyledBackground);
    ui::style::apply(this, ui::style::MODAL_CARD);
    setFixedWidth(CARD_WIDTH);
    keep_within_window(this, WINDOW_MARGIN);
    body_ = new BodyScroll;
    // The body's bar stands in the card's right padding; the title and the footer keep the
    // whole padding.
    const int bar = std::min(body_->bar_width(), CARD_PAD);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(CARD_PAD, CARD_PAD, CARD_PAD - bar, CARD_PAD);
    col->setSpacing(GAP);
    head_ = new QVBoxLayout;
    head_->setContentsMargins(0, 0, bar, 0);
    col->addLayout(head_);
    col->addWidget(body_, 1);
    foot_ = new QVBoxLayout;
    foot_->setContentsMargins(0, 0, bar, 0);
    foot_->setSpacing(8);
    col->addLayout(foot_);
  }

  void sync(const app::Desktop& d) override {
    const app::SelfCheckOps& ops = d.get<app::SelfCheckOps>();
    if (ops.revision() == revision_ && d.look_revision() == look_) return;
    revision_ = ops.revision();
    look_ = d.look_revision();
    ui::style::apply(this, ui::style::MODAL_CARD);
    const int at = body_->place();
    clear_layout(head_);
    clear_layout(body_->rows());
    clear_layout(foot_);
    const app::SelfCheckState& s = ops.state();
    if (s.model) build(s);
    // The new rows are measured only as they show; the body keeps its place meanwhile.
    body_->keep_place(at);
  }

 private:
  app::SelfCheckOps& ops() { return d_.get<app::SelfCheckOps>(); }

  QWidget* volume_row(const app::SelfCheckState& s, const VolumeChoice& v) {
    const bool online = v.status == "online";
    const bool selected = s.selected == v.id;
    const bool internal = v.id == "internal";
    // Only another usable drive takes a click.
    QWidget* row = nullptr;
    if (online && !selected) {
      auto* click = new ClickRow([this, id = v.id] { ops().select_frontier_volume(id); });
      click->setObjectName(QStringLiteral("vol-") + qs(v.id));
      click->setCursor(Qt::PointingHandCursor);
      row = click;
    } else {
      row = new QWidget;
    }
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    if (selected)
      line->addWidget(marker(QStringLiteral("\u25c9"), ui::style::CHECK_MARK_OK));
    else
      line->addWidget(marker(QStringLiteral("\u25cb"),
                             online ? ui::style::CHECK_MARK_PENDING : ui::style::CHECK_MARK_OFF));
    // Its whole width while the row has room; a drive name too long for the card gives way last,
    // cut with "…" (the tooltip holds it whole), after the mount point.
    const QString name = internal ? t("models.selfcheck.vol_internal") : qs(v.label);
    auto* label = ui::trunc_fit(name);
    label->setToolTip(name);
    ui::style::apply(label, online ? ui::style::CHECK_LABEL : ui::style::CHECK_LABEL_OFF);
    line->addWidget(label);
    QString detail;
    if (!internal)
      detail = qs(v.mount_point);
    else if (s.builtin_free_bytes)
      detail = qs(i18n::trf("models.selfcheck.vol_free",
                            {{"gb", rules::gigabytes(*s.builtin_free_bytes)}}));
    // The mount point gives way first, cut with "…" and whole in its tooltip.
    auto* detail_label = ui::trunc_cell(detail);
    detail_label->setToolTip(detail);
    ui::style::apply(detail_label, ui::style::NOTE);
    line->addWidget(detail_label, 1);
    if (!online) {
      auto* tag = plain_label(t(rules::volume_status_key(v.status)));
      ui::style::apply(tag, ui::style::ERROR_NOTE);
      line->addWidget(tag);
    }
    return row;
  }

  void build(const app::SelfCheckState& s) {
    const rules::ModalView view = rules::modal_view(s);
    head_->addWidget(text_label(qs(i18n::trf("models.selfcheck.title", {{"m", *s.model}})),
                                ui::style::MODAL_TITLE));
    QVBoxLayout* rows = body_->rows();
    if (const auto* mem = find_check(s, "memory"))
      rows->addLayout(check_row(
          marker_of(rules::marker_of(*mem)),
          t(s.discrete_gpu ? "models.selfcheck.check_vram_mem" : "models.selfcheck.check_memory"),
          mem->message));

    auto* storage = new QVBoxLayout;
    storage->setSpacing(8);
    storage->addWidget(text_label(t("models.selfcheck.preview_title"), ui::style::CHECK_HEADING));
    if (s.volumes.empty())
      storage->addWidget(text_label(t("models.selfcheck.vol_empty"), ui::style::BODY_MUTED));
    for (const auto& v : s.volumes) storage->addWidget(volume_row(s, v));
    if (s.selected == "internal")
      storage->addWidget(text_label(qs(i18n::trf("models.selfcheck.internal_note",
                                                 {{"gb", rules::gigabytes(s.model_size_bytes)}})),
                                    ui::style::NOTE));
    if (s.checking)
      storage->addWidget(muted_pill(t("models.selfcheck.vol_checking")), 0, Qt::AlignLeft);
    else
      storage->addWidget(cta("selfcheck-pick-volume", t("models.selfcheck.vol_register"),
                             [this] { ops().pick_frontier_volume(); }),
                         0, Qt::AlignLeft);
    if (view.volume_result) {
      if (view.volume_result->empty())
        storage->addLayout(
            check_row(marker_of(rules::Marker::Passed), t("models.selfcheck.vol_ok"), {}));
      else
        storage->addLayout(check_row(marker_of(rules::Marker::Failed),
                                     t("models.selfcheck.vol_bad"),
                                     rules::failure_text(*view.volume_result)));
    }
    if (s.probing)
      storage->addWidget(muted_pill(t("models.selfcheck.probing_speed")), 0, Qt::AlignLeft);
    else if (s.volume_ok)
      storage->addWidget(cta("selfcheck-speed-probe", t("models.selfcheck.probe_speed"),
                             [this] { ops().probe_disk_speed(); }),
                         0, Qt::AlignLeft);
    else
      storage->addWidget(muted_pill(t("models.selfcheck.probe_speed")), 0, Qt::AlignLeft);
    if (!s.checking && s.speed_probed) {
      if (const auto* w = find_check(s, "download_eligible"))
        storage->addLayout(
            check_row(nullptr, t("models.selfcheck.check_download_eligible"), w->message));
      if (const auto* r = find_check(s, "runtime_profile"))
        storage->addLayout(
            check_row(nullptr, t("models.selfcheck.check_runtime_profile"), r->message));
    }
    storage->addWidget(text_label(t("models.selfcheck.preview_note"), ui::style::NOTE));
    rows->addLayout(storage);

    if (s.error) rows->addWidget(text_label(qs(s.error->to_text()), ui::style::ERROR_NOTE));

    auto* risk = new QHBoxLayout;
    risk->setSpacing(8);
    risk->addWidget(text_label(t(s.experimental_model ? "models.selfcheck.risk_desc"
                                                      : "models.selfcheck.risk_desc_stable"),
                               ui::style::BODY),
                    1);
    // The switch flips the acknowledgement whatever it shows.
    auto* ack = new settings::Switch("selfcheck-risk-ack", [this] {
      const auto& st = ops().state();
      if (st.model) ops().set_risk_ack(!st.risk_ack);
    });
    ack->set_on(s.risk_ack);
    risk->addWidget(ack, 0, Qt::AlignVCenter);
    rows->addLayout(risk);

    if (view.hint) foot_->addWidget(text_label(t(*view.hint), ui::style::ERROR_NOTE));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    if (view.download_enabled)
      buttons->addWidget(cta("selfcheck-download", t("models.selfcheck.btn_download"),
                             [this] { ops().confirm_selfcheck_download(); }));
    else
      buttons->addWidget(muted_pill(t("models.selfcheck.btn_download")));
    buttons->addWidget(clickable("selfcheck-cancel", t("models.selfcheck.btn_cancel"),
                                 ui::style::PILL_CANCEL, [this] { ops().close(); }));
    buttons->addStretch(1);
    foot_->addLayout(buttons);
  }

  app::Desktop& d_;
  QVBoxLayout* head_;
  BodyScroll* body_;
  QVBoxLayout* foot_;
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace

DialogBody* make_selfcheck_modal(app::Desktop& d) { return new SelfCheckModal(d); }

}  // namespace vestral_desktop::views::selfcheck
