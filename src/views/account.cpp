// Page 22: the signed-in account (avatar letter, name, address), the last account error and the
// sign-out button. Reads the sign-in status only.
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/view_rules.h"
#include "ui/banner.h"
#include "ui/cards.h"
#include "views/pages.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

// A disc of fixed size drawn by hand, with one short text centred on it. set_letter stores the
// text and asks for a repaint, and paintEvent reads it back.
class Avatar : public QWidget {
 public:
  Avatar() {
    setObjectName("account-avatar");
    setFixedSize(48, 48);
  }
  void set_letter(const QString& l) {
    // The page's sync passes the letter again on each run with a known account, so an equal one
    // returns here and no repaint is asked for.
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
    // The disc is filled with no pen to keep an outline off it. Text is drawn with the pen, so
    // without this line the letter would not show.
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
      : FramePage("page-account", "account.title", "account.subtitle", 1264), d_(d) {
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
    name_ = plain_label();
    name_->setObjectName("account-name");
    email_ = plain_label();
    email_->setObjectName("account-email");
    names->addWidget(name_);
    names->addWidget(email_);
    names->addStretch(1);
    row->addLayout(names, 1);
    right_ = new QVBoxLayout;
    right_->setSpacing(8);
    right_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    logout_ = new QPushButton;
    logout_->setObjectName("btn-logout");
    logout_->setCursor(Qt::PointingHandCursor);
    // Signing out runs the engine tool's sign-out with the account work; the button is in place.
    right_->addWidget(logout_, 0, Qt::AlignRight);
    row->addLayout(right_);
    col->addWidget(row_);
    column()->insertWidget(1, card_);
  }

  void sync(const app::Desktop& d) override {
    FramePage::sync(d);
    const bool known = d.account.auth.has_value();
    loading_->setVisible(!known);
    row_->setVisible(known);
    loading_->setText(qtr("account.loading"));
    paint_label(loading_, theme::MUTED_INK, 14);
    // auth is dereferenced below, so nothing past this point may run without it. The hidden row
    // keeps its old texts and banner until the status is back.
    if (!known) return;
    const std::string& email = d.account.auth->email;
    avatar_->set_letter(qs(app::rules::account_letter(email)));
    name_->setText(qs(app::rules::account_display_name(email)));
    paint_label(name_, theme::INK, 20, 700);
    email_->setText(qs(email));
    paint_label(email_, theme::MUTED_INK, 14);
    logout_->setText(qtr("account.logout"));
    // HexArgb keeps the alpha of the border colour, which a plain name() would drop.
    set_style(logout_, QStringLiteral("QPushButton{border:1px solid %1;background:%2;color:%3;"
                                      "border-radius:8px;padding:8px 16px;font-size:14px;}")
                           .arg(theme::HAIRLINE.pick().name(QColor::HexArgb),
                                theme::SURFACE.pick().name(), theme::INK.pick().name()));
    const bool show_err = d.account.login_error.has_value();
    // With "A" on screen, another sync with "A" leaves the banner alone and one with "B" replaces
    // it. Deleting a null pointer does nothing, so the first error takes the same path.
    if (show_err && (!banner_ || banner_detail_ != *d.account.login_error)) {
      delete banner_;
      banner_detail_ = *d.account.login_error;
      banner_ = ui::Banner(qtr("account.err"), ui::BannerTone::Warn)
                    .detail(qs(banner_detail_))
                    .dismiss("account-login-err-dismiss",
                             [this] {
                               // The error is cleared before notify, so that a sync it leads to
                               // finds none and takes the banner down. The member d_ is used
                               // because sync's own d is const.
                               d_.account.login_error.reset();
                               d_.notify();
                             })
                    .build();
      right_->insertWidget(0, banner_);
    } else if (!show_err && banner_) {
      // A dismiss click may still be running inside this banner, so it is deleted once control is
      // back in the event loop. The pointer is cleared at once, so a new error builds a fresh
      // banner.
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
  QLabel* name_;
  QLabel* email_;
  QVBoxLayout* right_;
  QPushButton* logout_;
  QWidget* banner_ = nullptr;
  // The text stays here after the banner goes, so it counts only while banner_ is set.
  std::string banner_detail_;
};

}  // namespace

std::unique_ptr<Page> make_account(app::Desktop& d) { return std::make_unique<AccountPage>(d); }

}  // namespace vestral_desktop::views
