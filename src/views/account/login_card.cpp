#include "views/account/login_card.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/account/ops.h"
#include "app/account/rules.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "ui/banner.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"
#include "ui/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

// The code block's inner width: the card's 440 px less its 2 rem and the block's 1 rem padding.
constexpr int CODE_BLOCK_WIDTH = 440 - 2 * 32 - 2 * 16;

// The engine's code or address wider than its room may hold no place to break (a token of
// letters and digits): a zero-width space after each character lets it wrap anywhere while it
// reads as it came.
QString breakable(const QLabel* label, const QString& text, int room) {
  if (label->fontMetrics().horizontalAdvance(text) <= room) return text;
  QString out;
  out.reserve(text.size() * 2);
  for (qsizetype i = 0; i < text.size(); ++i) {
    out += text[i];
    if (!text[i].isHighSurrogate()) out += QChar(0x200B);
  }
  return out;
}

QPushButton* button(const char* id) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}
}  // namespace

LoginCard::LoginCard(app::Desktop& d) : d_(d) {
  setObjectName("login-card");
  setFixedWidth(440);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(32, 32, 32, 32);
  col->setSpacing(12);

  code_block_ = new QWidget;
  code_block_->setObjectName("login-code-block");
  auto* block = new QVBoxLayout(code_block_);
  block->setContentsMargins(16, 16, 16, 16);
  block->setSpacing(8);
  instruction_ = plain_label();
  instruction_->setWordWrap(true);
  link_ = plain_label();
  link_->setObjectName("login-verify-uri");
  link_->setCursor(Qt::PointingHandCursor);
  link_->setWordWrap(true);
  link_->installEventFilter(this);
  code_label_ = plain_label();
  code_ = plain_label();
  code_->setObjectName("login-user-code");
  code_->setTextInteractionFlags(Qt::NoTextInteraction);
  // The code is the engine's text: one longer than the box wraps inside the card, whole, since the
  // user types it in; a short one keeps the box to its own width.
  code_->setWordWrap(true);
  code_->setMaximumWidth(CODE_BLOCK_WIDTH);
  waiting_ = plain_label();
  waiting_->setWordWrap(true);
  block->addWidget(instruction_);
  block->addWidget(link_);
  block->addWidget(code_label_);
  block->addWidget(code_, 0, Qt::AlignLeft);
  block->addWidget(waiting_);
  col->addWidget(code_block_);

  banner_slot_ = new QVBoxLayout;
  banner_slot_->setContentsMargins(0, 0, 0, 0);
  col->addLayout(banner_slot_);

  start_ = button("btn-login-start");
  start_->setProperty("radius", 12);
  ui::cta(start_);
  // Full width like the preparing button that takes its place.
  start_->setSizePolicy(QSizePolicy::Expanding, start_->sizePolicy().verticalPolicy());
  // The same call-to-action at 60 % while the code is made; it takes no click and no hover.
  preparing_ = button("btn-login-preparing");
  preparing_->setCursor(Qt::ArrowCursor);
  preparing_->setProperty("radius", 12);
  ui::cta(preparing_);
  preparing_->setSizePolicy(QSizePolicy::Expanding, preparing_->sizePolicy().verticalPolicy());
  preparing_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* faded = new QGraphicsOpacityEffect(preparing_);
  faded->setOpacity(0.6);
  preparing_->setGraphicsEffect(faded);
  cancel_ = button("btn-login-cancel");
  col->addWidget(start_);
  col->addWidget(preparing_);
  col->addWidget(cancel_, 0, Qt::AlignHCenter);
  QObject::connect(start_, &QPushButton::clicked,
                   [this] { d_.get<app::AccountOps>().start_device_login(); });
  QObject::connect(cancel_, &QPushButton::clicked,
                   [this] { d_.get<app::AccountOps>().cancel_login(); });
}

bool LoginCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == link_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    app::open_web_address(link_target_);
    return true;
  }
  return ui::Card::eventFilter(watched, event);
}

void LoginCard::sync(const app::Desktop& d) {
  const auto& ops = d.get<app::AccountOps>();
  if (ops.revision() == rev_ && d.look_revision() == look_) return;
  rev_ = ops.revision();
  look_ = d.look_revision();
  const app::AccountState& s = ops.state();
  const bool has_code = s.login_user_code.has_value();

  code_block_->setVisible(has_code);
  if (has_code) {
    instruction_->setText(qtr("login.device.instruction"));
    link_->setVisible(s.login_uri.has_value());
    link_target_ = s.login_uri_complete.value_or(s.login_uri.value_or(""));
    // An address that is not http(s) stays plain text: nothing to click.
    link_->setCursor(app::is_web_address(link_target_) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    code_label_->setText(qtr("login.device.code_label"));
    waiting_->setText(qtr("login.device.waiting"));
    ui::style::apply(code_block_, ui::style::LOGIN_PANEL);
    ui::style::apply(instruction_, ui::style::LOGIN_TEXT);
    ui::style::apply(link_, ui::style::LOGIN_LINK);
    link_->setText(breakable(link_, qs(s.login_uri.value_or("")), CODE_BLOCK_WIDTH));
    link_->setAccessibleName(qs(s.login_uri.value_or("")));
    ui::style::apply(code_label_, ui::style::LOGIN_SMALL);
    ui::style::apply(code_, ui::style::LOGIN_CODE);
    // The box's own 1 rem on each side.
    code_->setText(breakable(code_, qs(*s.login_user_code), CODE_BLOCK_WIDTH - 2 * 16));
    code_->setAccessibleName(qs(*s.login_user_code));
    ui::style::apply(waiting_, ui::style::LOGIN_SMALL);
  }

  // The banner is rebuilt when its text or the look changes (its words come from the message).
  if (banner_) {
    banner_->hide();
    banner_->deleteLater();
    banner_ = nullptr;
  }
  if (s.login_msg) {
    banner_ = ui::Banner(qtr("login.err"), ui::BannerTone::Error)
                  .detail(qs(s.login_msg->to_text()))
                  .dismiss("login-err-dismiss",
                           [this] { d_.get<app::AccountOps>().dismiss_login_error(); })
                  .build();
    banner_slot_->addWidget(banner_);
  }

  const auto buttons = app::account::login_buttons(s.logging_in, has_code);
  start_->setVisible(buttons.cta == app::account::LoginCta::Start);
  preparing_->setVisible(buttons.cta == app::account::LoginCta::Preparing);
  cancel_->setVisible(buttons.cancel);
  start_->setText(qtr("login.device.start"));
  preparing_->setText(qtr("login.device.preparing"));
  cancel_->setText(qtr("login.device.cancel"));
  ui::style::apply(start_, ui::style::CTA_BUTTON);
  ui::style::apply(preparing_, ui::style::CTA_BUTTON);
  ui::style::apply(cancel_, ui::style::GHOST_BUTTON);
}

}  // namespace vestral_desktop::views
