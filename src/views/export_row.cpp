/*
 * The constructor lays out the label and two buttons once, without text, and sync fills in
 * wording, styles and visibility from the current outcome. The copy of the outcome that sync keeps
 * serves two ends: it lets an unchanged row skip redrawing, and it gives the reveal click its
 * path.
 */
#include "views/export_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/logs/ops.h"
#include "texts/i18n.h"
#include "texts/warning.h"
#include "ui/styles.h"
#include "views/settings/rows.h"
#include "views/text.h"

namespace vestral_desktop::views {

ExportResultRow::ExportResultRow(app::Desktop& d, const std::string& id,
                                 std::function<void()> on_dismiss)
    : d_(d) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  message_ = plain_label();
  message_->setWordWrap(true);
  message_->setMinimumWidth(0);
  // With the width hint ignored, a long path wraps within the space the buttons leave instead of
  // widening the row.
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(message_, 1);
  reveal_ = settings::text_button(qs("reveal-export-" + id));
  dismiss_ = settings::text_button(qs("dismiss-export-" + id));
  row->addWidget(reveal_);
  row->addWidget(dismiss_);
  QObject::connect(reveal_, &QPushButton::clicked, this, [this] {
    // The path of the row as drawn, whatever replaces the outcome later.
    if (shown_)
      if (const auto* done = std::get_if<app::Exported>(&*shown_))
        d_.get<app::LogsOps>().reveal_export(done->path);
  });
  // A click only runs the callback; the row stays up until sync is called with an empty outcome.
  QObject::connect(dismiss_, &QPushButton::clicked, this, std::move(on_dismiss));
  hide();
}

void ExportResultRow::sync(const std::optional<app::ExportOutcome>& outcome) {
  setVisible(outcome.has_value());
  if (!outcome) {
    // Forgetting the drawn outcome makes an equal one that arrives later count as new, so it is
    // drawn in full.
    shown_.reset();
    return;
  }
  // The look revision is compared too, because texts and styles are set only below this line.
  if (shown_ == outcome && look_ == d_.look_revision()) return;
  shown_ = outcome;
  look_ = d_.look_revision();
  namespace st = ui::style;
  if (const auto* done = std::get_if<app::Exported>(&*outcome)) {
    message_->setText(qs(i18n::trf(
        "settings.logs.exported",
        {{"path", dessaro_core::text::isolate(app::file_pick::lossy_text(done->path))}})));
    st::apply(message_, st::NOTE);
    reveal_->show();
  } else {
    // Anything but Exported must be ExportFailed here, as std::get throws on another alternative.
    message_->setText(qs(i18n::warning_line(std::get<app::ExportFailed>(*outcome).message)));
    st::apply(message_, st::ERROR_NOTE);
    reveal_->hide();
  }
  reveal_->setText(qtr("settings.logs.reveal.other"));
  st::apply(reveal_, st::LINK_SMALL);
  dismiss_->setText(qtr("settings.logs.dismiss"));
  st::apply(dismiss_, st::LINK_SMALL_PLAIN);
}

}  // namespace vestral_desktop::views
