#include "views/notice/modal.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <variant>

#include "app/core/desktop.h"
#include "app/notice/ops.h"
#include "serve/notice.h"
#include "support/text.h"
#include "texts/i18n.h"
#include "ui/cards.h"
#include "ui/widgets.h"
#include "views/models/bits.h"

namespace vestral_desktop::views::notice {

using models::clickable;
using models::RebuiltCard;
using models::text_label;

namespace {

// Only an https address with a plain host is handed to the desktop's URL handler.
void open_url(const std::string& url) {
  if (::notice::is_https_with_host(url)) QDesktopServices::openUrl(QUrl(qs(url)));
}

class NoticeModal : public RebuiltCard<app::NoticeOps> {
 public:
  explicit NoticeModal(app::Desktop& d) : RebuiltCard("modal-notice", 480, 24, 16), d_(d) {}

 private:
  void fill(const app::NoticeState& s) override {
    if (s.prompt) build(*s.prompt);
  }

  void build(const app::NoticePrompt& p) {
    app::Desktop* desk = &d_;
    const ::notice::NoticeText& n = p.notice;
    auto* head = new QHBoxLayout;
    head->addWidget(text_label(qs(n.title), ui::style::MODAL_TITLE), 1);
    head->addWidget(clickable("notice-close", QStringLiteral("\u2715"), ui::style::NOTICE_CLOSE,
                              [desk] { desk->get<app::NoticeOps>().cancel(); }));
    col_->addLayout(head);
    if (!n.notice_accepted) {
      auto* items = new QVBoxLayout;
      items->setSpacing(12);
      for (const auto& [h, body] : n.items) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(text_label(QStringLiteral("\u00b7"), ui::style::BODY_MUTED), 0,
                       Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(4);
        text->addWidget(text_label(qs(h), ui::style::BODY_BOLD));
        if (!body.empty()) text->addWidget(text_label(qs(body), ui::style::BODY_MUTED));
        row->addLayout(text, 1);
        items->addLayout(row);
      }
      col_->addLayout(items);
      auto* footer = new QHBoxLayout;
      footer->setSpacing(0);
      for (const auto& seg : ::notice::footer_segments(n.footer, n.links)) {
        if (const auto* t = std::get_if<::notice::FooterText>(&seg)) {
          footer->addWidget(text_label(qs(t->text), ui::style::BODY));
          continue;
        }
        const size_t i = std::get<::notice::FooterLink>(seg).index;
        const std::string url = n.links[i].second;
        footer->addWidget(clickable(ui::indexed_id(QStringLiteral("notice-link"), unsigned(i)),
                                    qs(n.links[i].first), ui::style::ACCENT_LINK,
                                    [url] { open_url(url); }));
      }
      footer->addStretch(1);
      col_->addLayout(footer);
    }
    if (n.license) {
      const auto& lic = *n.license;
      col_->addWidget(text_label(
          qs(dessaro_core::text::isolate(lic.name) + "\uff08" +
             std::string(i18n::tr("models.notice.license_version")) + " " + lic.version + "\uff09"),
          ui::style::BODY_BOLD));
      col_->addWidget(text_label(qs(lic.text), ui::style::BODY_MUTED));
      const std::string url = lic.url;
      col_->addWidget(
          clickable("notice-license-link", qs(i18n::tr("models.notice.license_full_text")),
                    ui::style::ACCENT_LINK, [url] { open_url(url); }),
          0, Qt::AlignLeft);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(clickable("notice-cancel", qs(i18n::tr("models.notice.btn_cancel")),
                                 ui::style::PILL_CANCEL,
                                 [desk] { desk->get<app::NoticeOps>().cancel(); }));
    auto* agree = ui::cta_button("notice-agree", ui::style::ROW_CTA,
                                 [desk] { desk->get<app::NoticeOps>().agree(); });
    agree->setText(
        qs(i18n::tr(p.generation ? "models.notice.btn_agree_run" : "models.notice.btn_agree")));
    buttons->addWidget(agree);
    col_->addLayout(buttons);
  }

  app::Desktop& d_;
};

}  // namespace

DialogBody* make_notice_modal(app::Desktop& d) { return new NoticeModal(d); }

}  // namespace vestral_desktop::views::notice
