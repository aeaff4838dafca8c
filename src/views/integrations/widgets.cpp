/*
 * Builds rows that pair a caption and an address with a button that copies the address, in two
 * layouts around one shared button. Constructors fix the layout, the object names and the copy id,
 * while the text and the outcome of the last copy arrive through sync(). A click passes the id and
 * text to LogsOps, and the caller brings the result back as a CopyState, so nothing here remembers
 * it. A row therefore needs a sync() before its button has anything to copy.
 */
#include "views/integrations/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/logs/ops.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/styles/settings.h"
#include "views/text.h"

namespace vestral_desktop::views::integrations {

namespace st = ui::style;

CopyPill::CopyPill(app::Desktop& d, const QString& id) {
  setObjectName(id);
  setCursor(Qt::PointingHandCursor);
  // Keeps the pill from shrinking below this width as its text changes between copy, copied and
  // failed.
  setMinimumWidth(92);
  QPointer<app::Desktop> weak(&d);
  const std::string key = id.toStdString();
  QObject::connect(this, &QPushButton::clicked, this, [this, weak, key] {
    // The text is read at the moment of the click, so the latest set_copy_text() counts, while the
    // id was fixed at construction.
    if (weak) weak->get<app::LogsOps>().do_copy(key, text_);
  });
}

// A failed copy differs from the resting state only in its wording; the highlighted style is kept
// for success.
void CopyPill::sync_state(CopyState state) {
  setText(qtr(state == CopyState::Copied   ? "connect.copied"
              : state == CopyState::Failed ? "copy.failed"
                                           : "connect.copy"));
  st::apply(this, state == CopyState::Copied ? st::COPY_PILL_ON : st::COPY_PILL);
}

CopyPill* copy_pill(app::Desktop& d, const QString& id) { return new CopyPill(d, id); }

// The plain id goes to the pill, and the other names are derived from it: "ep-openai" gives the
// row "ep-openai-row" and the address "ep-openai-address".
EndpointRow::EndpointRow(app::Desktop& d, const QString& id) {
  setObjectName(id + QStringLiteral("-row"));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(12);
  label_ = plain_label();
  label_->setFixedWidth(150);
  h->addWidget(label_);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  address_ = ui::trunc_cell({});
  address_->setObjectName(id + QStringLiteral("-address"));
  col->addWidget(address_);
  note_ = plain_label();
  col->addWidget(note_);
  h->addLayout(col, 1);
  pill_ = copy_pill(d, id);
  h->addWidget(pill_);
}

void EndpointRow::sync(const QString& label, const QString& address, const QString& note,
                       CopyState state, const std::string& copy) {
  label_->setText(label);
  st::apply(label_, st::BODY_MUTED);
  address_->set_text(address);
  st::apply(address_, st::CODE);
  // An empty note is hidden, so it leaves no blank line under the address.
  note_->setVisible(!note.isEmpty());
  note_->setText(note);
  st::apply(note_, st::FAINT_NOTE);
  pill_->set_copy_text(copy);
  pill_->sync_state(state);
}

EndpointRow* endpoint_row(app::Desktop& d, const QString& id) { return new EndpointRow(d, id); }

ApiRow::ApiRow(app::Desktop& d, const QString& id) {
  setObjectName(id + QStringLiteral("-row"));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(12);
  // A label longer than its column wraps rather than losing its end.
  label_ = plain_label();
  label_->setObjectName(id + QStringLiteral("-label"));
  label_->setFixedWidth(250);
  label_->setWordWrap(true);
  h->addWidget(label_);
  path_ = ui::trunc_cell({});
  h->addWidget(path_, 1);
  pill_ = copy_pill(d, id);
  h->addWidget(pill_);
}

void ApiRow::sync(const QString& label, const QString& path, const std::string& full,
                  CopyState state) {
  label_->setText(label);
  st::apply(label_, st::BODY_MUTED);
  path_->set_text(path);
  st::apply(path_, st::CODE);
  pill_->set_copy_text(full);
  pill_->sync_state(state);
}

ApiRow* api_row(app::Desktop& d, const QString& id) { return new ApiRow(d, id); }

// The style is applied once, at creation. A caller that must follow a change of look applies it
// again, as the integrations page does in its sync().
QPushButton* action_btn(const QString& id, const QString& label, const st::Box& colour) {
  auto* b = new QPushButton(label);
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  st::apply(b, colour);
  return b;
}

}  // namespace vestral_desktop::views::integrations
