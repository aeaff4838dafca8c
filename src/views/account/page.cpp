// The account page: the signed-in account (avatar letter, name, address, a notice while the
// details are unknown), the last account error and the sign-out button; the sign-in card once the
// sign-in state is known to be signed out. Reads the sign-in state only.
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/account/ops.h"
#include "app/account/rules.h"
#include "ui/banner.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/sidebar.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"
#include "views/account/login_card.h"
#include "views/page_table.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

// Past this width a failure message wraps, so the account's name keeps its room.
constexpr int BANNER_MAX_WIDTH = 360;

// A banner's text column asks for no width of its own, and the column beside the sign-out button
// takes its children's natural width: the banner is given the width its longest line needs, up to
// the bound, or its words would be cut to a sliver.
int banner_width(const QWidget* banner) {
  int text = 0;
  for (const QLabel* l : banner->findChildren<QLabel*>()) {
    if (!l->wordWrap()) continue;
    for (const QString& line : l->text().split(QLatin1Char('\n')))
      text = std::max(text, l->fontMetrics().horizontalAdvance(line) + 2);
  }
  return std::min(banner->sizeHint().width() + text, BANNER_MAX_WIDTH);
}

class Avatar : public QWidget {
 public:
  Avatar() {
    setObjectName("account-avatar");
    setFixedSize(48, 48);
  }
  void set_letter(const QString& l) {
    if (l == letter_) return;
    letter_ = l;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::coral_grad().brush(rect()));
    p.drawEllipse(rect());
    p.setPen(Qt::white);
    p.setFont(theme::ui_font(24, 700));
    p.drawText(rect(), Qt::AlignCenter, letter_);
  }

 private:
  QString letter_;
};

class AccountPage : public FramePage {
 public:
  explicit AccountPage(app::Desktop& d)
      : FramePage(nav::Page::Account, "account.title", "account.subtitle", 1264, 32, 28, 20),
        d_(d) {
    card_ = ui::card();
    card_->setObjectName("account-card");
    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(24, 24, 24, 24);
    loading_ = plain_label();
    loading_->setObjectName("account-loading");
    col->addWidget(loading_);
    row_ = new QWidget;
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    avatar_ = new Avatar;
    row->addWidget(avatar_, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    // An address is outside text of any length: both lines shorten to the column, so the
    // sign-out button beside them stays in the window.
    name_ = ui::trunc_block({});
    name_->setObjectName("account-name");
    email_ = ui::trunc_block({});
    email_->setObjectName("account-email");
    notice_ = plain_label();
    notice_->setObjectName("account-notice");
    notice_->setWordWrap(true);
    names->addWidget(name_);
    names->addWidget(email_);
    names->addWidget(notice_);
    names->addStretch(1);
    row->addLayout(names, 1);
    right_ = new QVBoxLayout;
    right_->setSpacing(8);
    right_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    logout_ = new QPushButton;
    logout_->setObjectName("btn-logout");
    logout_->setCursor(Qt::PointingHandCursor);
    QObject::connect(logout_, &QPushButton::clicked,
                     [this] { d_.get<app::AccountOps>().logout(); });
    right_->addWidget(logout_, 0, Qt::AlignRight);
    row->addLayout(right_);
    col->addWidget(row_);
    column()->insertWidget(1, card_);
    login_ = new LoginCard(d);
    // In a row of its own: a column asks an aligned item its height at the column's width, not
    // at the card's fixed one, and the card's wrapped lines would be cut.
    auto* login_row = new QHBoxLayout;
    login_row->setContentsMargins(0, 0, 0, 0);
    login_row->addWidget(login_);
    login_row->addStretch(1);
    column()->insertLayout(2, login_row);
  }

  void sync(const app::Desktop& d) override {
    FramePage::sync(d);
    const app::AccountState& account = d.get<app::AccountOps>().state();
    const auto body = app::account::account_body(account);
    using Body = app::account::AccountBody;
    card_->setVisible(body != Body::SignIn);
    login_->setVisible(body == Body::SignIn);
    if (body == Body::SignIn) login_->sync(d);
    const bool known = body == Body::Account;
    loading_->setVisible(!known);
    row_->setVisible(known);
    loading_->setText(qtr("account.loading"));
    ui::style::apply(loading_, ui::style::BODY_MUTED);
    if (!known) return;
    const auto notice = app::account::account_notice(account);
    notice_->setVisible(notice.has_value());
    if (notice) notice_->setText(qtr(*notice));
    ui::style::apply(notice_, ui::style::NOTE);
    const std::string& email = account.auth->email;
    avatar_->set_letter(sidebar::avatar_text({true, qs(email)}));
    const QString name = qs(app::account::account_display_name(email));
    name_->set_text(name);
    ui::full_tip(name_, QStringLiteral("account-name"), name);
    ui::style::apply(name_, ui::style::ACCOUNT_NAME);
    email_->set_text(qs(email));
    ui::full_tip(email_, QStringLiteral("account-email"), qs(email));
    ui::style::apply(email_, ui::style::BODY_MUTED);
    logout_->setText(qtr("account.logout"));
    ui::style::apply(logout_, ui::style::GHOST_BUTTON);
    const bool show_err = account.login_msg.has_value();
    if (show_err && (!banner_ || banner_detail_ != account.login_msg->to_text() ||
                     banner_look_ != d.look_revision())) {
      delete banner_;
      banner_detail_ = account.login_msg->to_text();
      banner_look_ = d.look_revision();
      banner_ = ui::Banner(qtr("account.err"), ui::BannerTone::Warn)
                    .detail(qs(banner_detail_))
                    .dismiss("account-login-err-dismiss",
                             [this] { d_.get<app::AccountOps>().dismiss_login_error(); })
                    .build();
      banner_->setFixedWidth(banner_width(banner_));
      right_->insertWidget(0, banner_);
    } else if (!show_err && banner_) {
      banner_->deleteLater();
      banner_ = nullptr;
    }
  }

 private:
  app::Desktop& d_;
  ui::Card* card_;
  QLabel* loading_;
  QWidget* row_;
  Avatar* avatar_;
  fit_text::FitText* name_;
  fit_text::FitText* email_;
  QLabel* notice_;
  LoginCard* login_;
  QVBoxLayout* right_;
  QPushButton* logout_;
  QWidget* banner_ = nullptr;
  std::string banner_detail_;
  uint64_t banner_look_ = 0;
};

}  // namespace

std::unique_ptr<Page> make_account(app::Desktop& d) { return std::make_unique<AccountPage>(d); }

}  // namespace vestral_desktop::views
