#include "views/notice/modal.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <variant>

#include "app/core/desktop.h"
#include "app/notice/ops.h"
#include "serve/notice.h"
#include "support/text.h"
#include "texts/i18n.h"
#include "ui/access.h"
#include "ui/cards.h"
#include "ui/flow_layout.h"
#include "ui/styles/models.h"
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

constexpr int CARD_WIDTH = 480;
constexpr int CARD_PAD = 24;
constexpr int GAP = 16;
// The least of the terms a small window still shows, with the rest a wheel away.
constexpr int BODY_MIN_HEIGHT = 96;
// The room kept above and below the card in a window too low for all of it.
constexpr int WINDOW_MARGIN = 16;

// The heading and the terms above the buttons: as tall as their text at the card's width while
// the window has room, scrolling when it has not, so that long terms never push the buttons out
// of the window.
class TermsScroll : public QScrollArea {
 public:
  explicit TermsScroll(QWidget* content) {
    setObjectName(QStringLiteral("notice-body-scroll"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(content);
    // setWidget turns the content's fill on, and the viewport fills too: both would paint over
    // the card's own background.
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    content->installEventFilter(this);
    QObject::connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
                     [this](int, int max) { make_room(max > 0); });
  }

  QSize sizeHint() const override {
    const int width = CARD_WIDTH - 2 * CARD_PAD;
    const QWidget* content = widget();
    const int h = content->hasHeightForWidth() ? content->heightForWidth(width)
                                               : content->sizeHint().height();
    return {width, h};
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
  // While it scrolls, the text stands clear of the bar.
  void make_room(bool scrolls) {
    const int right = scrolls ? verticalScrollBar()->sizeHint().width() : 0;
    if (viewportMargins().right() != right) setViewportMargins(0, 0, right, 0);
  }
};

// Whether a line may break before and after `c` without a space: the characters of scripts
// written without spaces between words.
bool breaks_alone(QChar c) { return c.unicode() >= 0x2E80 && !c.isLowSurrogate(); }

// The widest piece of the footer: a link's label or a word longer than this is cut to it, so the
// footer still wraps in the narrowest card.
constexpr int PIECE_MAX = (CARD_WIDTH - 2 * CARD_PAD) / 3;

QLabel* footer_piece(const QString& text) {
  auto* piece = plain_label(text);
  ui::style::apply(piece, ui::style::BODY);
  piece->ensurePolished();
  return piece;
}

// Adds the words of a footer run to the flow, one piece each, with the run's spaces kept as room
// on the piece before them (or, at the run's start, on the piece after them). A word wider than
// a piece may be goes on in further pieces, as a line breaks inside a word that fills it.
void add_words(ui::FlowLayout* flow, const QString& text) {
  QString word;
  bool space_before = false;
  const auto put = [&](bool space_after) {
    if (word.isEmpty()) return;
    QLabel* piece = footer_piece(word);
    const QFontMetrics fm = piece->fontMetrics();
    const int space = fm.horizontalAdvance(QLatin1Char(' '));
    std::vector<QLabel*> pieces{piece};
    if (fm.horizontalAdvance(word) > PIECE_MAX) {
      pieces.clear();
      delete piece;
      QString part;
      for (qsizetype i = 0; i < word.size(); ++i) {
        QString next = word.mid(i, word[i].isHighSurrogate() ? 2 : 1);
        if (!part.isEmpty() && fm.horizontalAdvance(part + next) > PIECE_MAX) {
          pieces.push_back(footer_piece(part));
          part.clear();
        }
        part += next;
        if (next.size() == 2) ++i;
      }
      pieces.push_back(footer_piece(part));
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      const bool first = i == 0, last = i + 1 == pieces.size();
      pieces[i]->setContentsMargins(first && space_before ? space : 0, 0,
                                    last && space_after ? space : 0, 0);
      flow->addWidget(pieces[i]);
    }
    word.clear();
    space_before = false;
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isSpace()) {
      if (word.isEmpty() && flow->count() == 0) continue;
      if (word.isEmpty()) {
        space_before = true;
      } else {
        put(true);
      }
      continue;
    }
    if (breaks_alone(c)) put(false);
    word += c;
    if (c.isHighSurrogate() && i + 1 < text.size()) word += text[++i];
    if (breaks_alone(c)) put(false);
  }
  put(false);
}

// The footer's flow: as tall as its lines at the width it is given. The flow's own least size is
// its height with one word a line, which would hold the row that tall at every width.
class FooterFlow : public QWidget {
 public:
  QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), 0}; }
};

class NoticeModal : public RebuiltCard<app::NoticeOps> {
 public:
  explicit NoticeModal(app::Desktop& d)
      : RebuiltCard("modal-notice", CARD_WIDTH, CARD_PAD, GAP), d_(d) {
    keep_within_window(this, WINDOW_MARGIN);
  }

 private:
  void fill(const app::NoticeState& s) override {
    if (s.prompt) build(*s.prompt);
  }

  void build(const app::NoticePrompt& p) {
    app::Desktop* desk = &d_;
    const ::notice::NoticeText& n = p.notice;
    // The heading scrolls with the terms (a title can be as long as they are); the buttons
    // below stay in sight.
    auto* terms = new QWidget;
    auto* terms_col = new QVBoxLayout(terms);
    terms_col->setContentsMargins(0, 0, 0, 0);
    terms_col->setSpacing(GAP);
    col_->addWidget(new TermsScroll(terms), 1);
    auto* head = new QHBoxLayout;
    head->addWidget(text_label(qs(n.title), ui::style::MODAL_TITLE), 1);
    head->addWidget(clickable("notice-close", QStringLiteral("\u2715"), ui::style::NOTICE_CLOSE,
                              [desk] { desk->get<app::NoticeOps>().cancel(); }));
    terms_col->addLayout(head);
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
      terms_col->addLayout(items);
      // The footer reads as one line of text that wraps, its links standing in it where their
      // labels are: each word of the text is a piece of the flow, so no run holds more width
      // than its words take.
      auto* footer = new FooterFlow;
      footer->setObjectName(QStringLiteral("notice-footer"));
      auto* flow = new ui::FlowLayout(footer, 0);
      for (const auto& seg : ::notice::footer_segments(n.footer, n.links)) {
        if (const auto* t = std::get_if<::notice::FooterText>(&seg)) {
          add_words(flow, qs(t->text));
          continue;
        }
        const size_t i = std::get<::notice::FooterLink>(seg).index;
        const std::string url = n.links[i].second;
        auto* link =
            clickable(ui::indexed_id(QStringLiteral("notice-link"), unsigned(i)),
                      qs(n.links[i].first), ui::style::ACCENT_LINK, [url] { open_url(url); });
        // A label longer than a third of the card is cut at its end, whole in the tooltip.
        link->ensurePolished();
        const QString label = link->text();
        const QString shown = link->fontMetrics().elidedText(label, Qt::ElideRight, PIECE_MAX);
        if (shown != label) {
          link->setText(shown);
          ui::access::set_tip(link, label);
          link->setAccessibleName(label);
        }
        flow->addWidget(link);
      }
      terms_col->addWidget(footer);
    }
    if (n.license) {
      const auto& lic = *n.license;
      terms_col->addWidget(text_label(
          qs(dessaro_core::text::isolate(lic.name) + "\uff08" +
             std::string(i18n::tr("models.notice.license_version")) + " " + lic.version + "\uff09"),
          ui::style::BODY_BOLD));
      terms_col->addWidget(text_label(qs(lic.text), ui::style::BODY_MUTED));
      const std::string url = lic.url;
      terms_col->addWidget(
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
