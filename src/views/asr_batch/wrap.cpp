/*
 * Puts the plain transcription tab and the batch panel in one widget and shows one of the two, as
 * the layout rule picks from the batch state. The constructor builds the widgets for both; sync()
 * then sets texts and visibility once the look, the batch revision or the single-file side's busy
 * flag has changed. Clicks and drops go to AsrBatchOps, and their effect comes back through a
 * later sync(), so the handlers here touch no widget themselves. File rows go through a windowed
 * list whose fill step reads the batch state afresh.
 */
#include "views/asr_batch/wrap.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "app/asr/ops.h"
#include "app/asr_batch/ops.h"
#include "app/asr_batch/rules.h"
#include "app/core/file_pick.h"
#include "ui/banner.h"
#include "ui/cards.h"
#include "ui/painted_rows.h"
#include "ui/row_window.h"
#include "ui/styles.h"
#include "ui/styles/voice.h"
#include "views/capability/widgets.h"
#include "views/image/body.h"
#include "views/text.h"

namespace vestral_desktop::views::asr_batch {

namespace style = ui::style;
namespace rules = app::asr_batch;
using app::AsrBatchOps;
using app::AsrBatchState;

namespace {

// Given both to each painted row and to the window that works out which rows are in view, so the
// two must stay equal.
constexpr int ROW_HEIGHT = 28;

// The text format is fixed to plain because a file name or an engine message may hold characters
// that Qt would otherwise take for markup.
QLabel* text_label(const style::Text& look) {
  auto* l = plain_label();
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  style::apply(l, look);
  return l;
}

// Dimming changes the style alone: the button stays enabled and its click still reaches the
// operation.
void apply_outline(QWidget* w, bool dim) {
  style::apply(w, dim ? style::OUTLINE_BTN_DIM : style::OUTLINE_BTN);
}

// The switch names each tone and has no default, so a compiler can warn when a tone is added; a
// value outside the enum falls through to the neutral style.
const style::Text& tone_style(rules::Tone tone) {
  switch (tone) {
    case rules::Tone::Running:
      return style::BATCH_ROW_RUNNING;
    case rules::Tone::Failed:
      return style::BATCH_ROW_FAILED;
    case rules::Tone::Other:
      break;
  }
  return style::BATCH_ROW_OTHER;
}

class WrapImpl : public Wrap {
 public:
  WrapImpl(app::Desktop& d, QWidget* tab) : d_(d), tab_(tab) {
    setObjectName(QStringLiteral("asr-batch-drop"));
    setAcceptDrops(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(tab);

    // The plain layout's entry row.
    entry_ = new QWidget;
    auto* entry = new QHBoxLayout(entry_);
    entry->setContentsMargins(20, 0, 20, 20);
    entry->setSpacing(12);
    batch_btn_ = capability::outline_btn(QStringLiteral("btn-asr-batch"), false);
    // The click handlers hold the desktop by reference and have no guard, so it must outlive this
    // widget.
    QObject::connect(batch_btn_, &QPushButton::clicked, [&d] { d.get<AsrBatchOps>().pick(); });
    entry->addWidget(batch_btn_);
    hint_ = text_label(style::BATCH_HINT);
    entry->addWidget(hint_, 1);
    col->addWidget(entry_);

    // The panel.
    panel_ = new QWidget;
    panel_->setObjectName(QStringLiteral("asr-batch-panel"));
    auto* p = new QVBoxLayout(panel_);
    p->setContentsMargins(20, 20, 20, 20);
    p->setSpacing(12);
    auto* head = new QHBoxLayout;
    title_ = text_label(style::BATCH_TITLE);
    title_->setWordWrap(false);
    head->addWidget(title_, 1);
    stop_ = capability::outline_btn(QStringLiteral("btn-asr-batch-stop"), false);
    QObject::connect(stop_, &QPushButton::clicked, [&d] { d.get<AsrBatchOps>().stop(); });
    head->addWidget(stop_);
    close_ = capability::outline_btn(QStringLiteral("btn-asr-batch-close"), false);
    QObject::connect(close_, &QPushButton::clicked, [&d] { d.get<AsrBatchOps>().close(); });
    head->addWidget(close_);
    p->addLayout(head);
    status_ = text_label(style::BATCH_STATUS);
    status_->setObjectName(QStringLiteral("asr-batch-status"));
    p->addWidget(status_);
    banner_box_ = new QVBoxLayout;
    p->addLayout(banner_box_);
    out_box_ = new QWidget;
    auto* out = new QVBoxLayout(out_box_);
    out->setContentsMargins(0, 0, 0, 0);
    out->setSpacing(4);
    out_label_ = text_label(style::BATCH_HINT);
    out->addWidget(out_label_);
    reveal_ =
        new image::RevealRow(QStringLiteral("asr-batch-reveal"), QStringLiteral("asr-batch-out"));
    out->addWidget(reveal_);
    p->addWidget(out_box_);
    // A batch may hold thousands of files: only the rows in view exist, each a one-row painted
    // list, so a tick costs the rows on screen rather than a copy of the whole list.
    auto* rows_host = new QWidget;
    rows_host->setObjectName(QStringLiteral("asr-batch-rows"));
    auto* rows_layout = new QVBoxLayout(rows_host);
    rows_layout->setContentsMargins(0, 0, 0, 0);
    rows_layout->setSpacing(0);
    p->addWidget(rows_host);
    // The factory ignores the key it is given and returns an empty row; the text comes later from
    // the fill step in sync_rows().
    rows_ = std::make_unique<ui::WindowedRows<ui::PaintedRows>>(
        rows_layout,
        [rows_host](const std::string&) {
          auto* row = new ui::PaintedRows(ROW_HEIGHT);
          row->setParent(rows_host);
          return row;
        },
        ROW_HEIGHT);
    col->addWidget(panel_);
  }

  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<AsrBatchOps>();
    const bool asr_busy = d.get<app::AsrOps>().holds_batch();
    // The busy flag belongs to AsrOps, not to the batch, so it is compared on its own beside the
    // batch revision.
    if (d.look_revision() == look_ && ops.revision() == revision_ && asr_busy == asr_busy_) return;
    // std::exchange stores the new look and returns the old one: with look_ at 3 and the desktop
    // at 4, look_ becomes 4 and look is true. A second call in the same pass would give false.
    const bool look = std::exchange(look_, d.look_revision()) != d.look_revision();
    revision_ = ops.revision();
    asr_busy_ = asr_busy;
    const AsrBatchState& s = ops.state();
    const auto layout = rules::layout(s);
    const bool plain = layout == rules::Layout::Plain;

    tab_->setVisible(plain);
    entry_->setVisible(plain);
    panel_->setVisible(!plain);
    batch_btn_->setText(qtr("cap.batch.btn"));
    apply_outline(batch_btn_, asr_busy);
    hint_->setText(qtr("cap.batch.hint"));
    // In the plain layout the panel is hidden, so its texts are left as they were until a sync
    // finds a panel layout.
    if (plain) return;

    title_->setText(qtr("cap.batch.title"));
    stop_->setText(qtr("cap.btn.stop"));
    close_->setText(qtr("cap.batch.close"));
    stop_->setVisible(layout == rules::Layout::PanelRunning);
    close_->setVisible(layout == rules::Layout::PanelDone);
    apply_outline(stop_, s.stopping);
    style::apply(close_, style::OUTLINE_BTN);
    const std::string status = rules::status_line(s);
    status_->setText(qs(status));
    status_->setVisible(!status.empty());
    sync_banner(rules::error_text(s), look);

    out_box_->setVisible(s.out.has_value());
    out_label_->setText(qtr("cap.batch.out"));
    if (s.out) reveal_->sync(app::file_pick::lossy_text(*s.out));

    sync_rows(s.view.rows.size());
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    // Any URL is accepted here, remote ones too; dropEvent() sorts out the local files.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  // URLs that are not local files are skipped, so a drop of web links alone still calls drop(),
  // with an empty list.
  void dropEvent(QDropEvent* e) override {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : e->mimeData()->urls())
      if (url.isLocalFile()) paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
    e->acceptProposedAction();
    d_.get<AsrBatchOps>().drop(std::move(paths));
  }

 private:
  // Only the built rows are filled; a row whose text is unchanged is not repainted.
  void sync_rows(size_t count) {
    // The key is the position in the list, so a built row stands for a place and not for a file:
    // the row with key "5" shows whatever file is sixth at the time.
    rows_->sync(
        count, [](size_t i) { return std::to_string(i); },
        [this](size_t i, ui::PaintedRows* row) {
          const auto& rows = d_.get<AsrBatchOps>().state().view.rows;
          // The state may have moved on since the last sync; its own sync follows.
          if (i >= rows.size()) return;
          row->set_rows({painted_row(rows[i])});
        });
  }

  // The visible name and status come from row_text(), while the tooltip carries the whole input,
  // so files with the same short name can be told apart.
  static ui::PaintedRow painted_row(const serve::batch_events::Row& r) {
    const auto t = rules::row_text(r);
    ui::PaintedRow row;
    row.key = r.input;
    row.left = {{qs(t.name), style::BATCH_NAME}};
    row.right = {{qs(t.status), tone_style(t.tone)}};
    row.tooltip = qs(app::file_pick::lossy_text(r.input));
    return row;
  }

  // An unchanged error keeps its banner unless the look has changed; an empty error clears the box
  // and adds nothing.
  void sync_banner(const std::string& error, bool look) {
    if (!look && error == banner_text_) return;
    banner_text_ = error;
    // takeAt() hands over the layout item but does not delete the widget in it, so both are
    // released here.
    while (QLayoutItem* item = banner_box_->takeAt(0)) {
      if (QWidget* w = item->widget()) w->deleteLater();
      delete item;
    }
    if (!error.empty())
      banner_box_->addWidget(ui::Banner(qs(error), ui::BannerTone::Error).build());
  }

  app::Desktop& d_;
  QWidget* tab_;
  QWidget* entry_;
  QPushButton* batch_btn_;
  QLabel* hint_;
  QWidget* panel_;
  QLabel* title_;
  QPushButton* stop_;
  QPushButton* close_;
  QLabel* status_;
  QVBoxLayout* banner_box_;
  QWidget* out_box_;
  QLabel* out_label_;
  image::RevealRow* reveal_;
  // Held by value of a smart pointer, unlike the widgets, which their Qt parents own. As a member
  // it goes before the base class deletes the child widgets, so its layout still exists at that
  // point.
  std::unique_ptr<ui::WindowedRows<ui::PaintedRows>> rows_;
  // Differs from an empty error, so the first comparison in sync_banner() cannot match by chance.
  std::string banner_text_ = "\x01";
  // The highest value stands for "not synced yet", so the first sync() goes past its early return.
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
  bool asr_busy_ = false;
};

}  // namespace

// The result has no parent yet: the caller must place it in a layout or own it.
Wrap* wrap(app::Desktop& d, QWidget* tab) { return new WrapImpl(d, tab); }

}  // namespace vestral_desktop::views::asr_batch
