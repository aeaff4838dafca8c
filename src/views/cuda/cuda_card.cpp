/*
 * Offers the CUDA backend for download and follows the download through progress, failure and
 * retry. The constructor builds the widgets and connects the two buttons to CudaOps. Texts, styles
 * and visibility are all set in sync(), which runs through only when the operation's revision or
 * the look has changed.
 */
#include "views/cuda/cuda_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/cuda/ops.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"
#include "ui/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace st = ui::style;

CudaCard::CudaCard(app::Desktop& d) : d_(d) {
  setObjectName("cuda-card");
  // An offer rather than a section: the muted surface inside an accent frame.
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 16, 16, 16);
  col->setSpacing(8);
  auto* top = new QHBoxLayout;
  title_ = plain_label();
  top->addWidget(title_, 1);
  close_ = new QPushButton(QStringLiteral("\u2715"));
  close_->setObjectName("cuda-close");
  close_->setFlat(true);
  close_->setCursor(Qt::PointingHandCursor);
  top->addWidget(close_);
  col->addLayout(top);
  desc_ = plain_label();
  desc_->setWordWrap(true);
  col->addWidget(desc_);
  // The state line: the progress or the failure, then the button that downloads or retries.
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  status_ = plain_label();
  status_->setObjectName("cuda-status");
  status_->setWordWrap(true);
  row->addWidget(status_, 0);
  // Both click handlers hold this guarded pointer, which turns null when the desktop is destroyed,
  // so a late click does nothing.
  QPointer<app::Desktop> weak(&d_);
  download_ = ui::cta_button("cuda-dl", st::ROW_CTA, [weak] {
    if (!weak) return;
    auto& ops = weak->get<app::CudaOps>();
    // The offer is looked up at the click and not when the button was drawn, since it may have
    // gone in between.
    if (ops.state().offer) ops.download(*ops.state().offer);
  });
  download_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(download_, 0);
  row->addStretch(1);
  col->addLayout(row);

  QObject::connect(close_, &QPushButton::clicked, this, [weak] {
    if (weak) weak->get<app::CudaOps>().dismiss();
  });
}

void CudaCard::sync(const app::Desktop& d) {
  const auto& ops = d.get<app::CudaOps>();
  // Both stored revisions start at the largest value, so the first call goes through.
  if (ops.revision() == revision_ && d.look_revision() == look_) return;
  revision_ = ops.revision();
  look_ = d.look_revision();
  const app::CudaState& s = ops.state();
  // An error alone keeps the card up, so a failure can still be read after the offer has gone.
  setVisible(s.offer.has_value() || s.error.has_value());
  st::apply(this, st::CUDA_CARD);
  title_->setText(qtr("engine.cuda_card_title"));
  st::apply(title_, st::BODY);
  desc_->setText(qtr("engine.cuda_card_desc"));
  st::apply(desc_, st::NOTE);
  // After a failure the button retries; with no recommendation left it stays on the card but
  // takes no click, since there is nothing to download.
  download_->setVisible(!s.downloading);
  download_->setEnabled(s.offer.has_value());
  download_->setText(qtr(s.error ? "engine.cuda_retry" : "engine.cuda_action"));
  st::apply(download_, st::ROW_CTA);
  close_->setVisible(!s.downloading);
  close_->setAccessibleName(qtr("ui.close"));
  st::apply(close_, st::SMALL_LINK);
  QString status;
  // A running download comes before an error, so a retry shows its progress even if the last
  // failure is still in the state. Until the first progress values arrive, a text without numbers
  // stands in.
  if (s.downloading) {
    status = s.progress ? qtr("engine.cuda_dl_pct")
                              .replace("{pct}", qs(s.progress->first))
                              .replace("{speed}", qs(s.progress->second))
                        : qtr("engine.cuda_downloading");
    st::apply(status_, st::NOTE);
  } else if (s.error) {
    // An error with a key is shown in the interface language; one without a key shows the text it
    // carries.
    const QString e = s.error->key.empty() ? breakable(qs(s.error->text)) : qtr(s.error->key);
    status = qtr("engine.cuda_card_err").replace("{e}", e);
    st::apply(status_, st::ERROR_NOTE);
  }
  status_->setText(status);
  // With nothing to report the label is hidden, so the button moves to the start of the row.
  status_->setVisible(!status.isEmpty());
}

}  // namespace vestral_desktop::views
