/*
 * Lays out the heading and centred column that framed pages share, renews the heading's words when
 * the look changes, and makes a page by searching the page table.
 */
#include "views/pages.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/cards.h"
#include "views/text.h"

namespace vestral_desktop::views {

// The keys are kept as views and read again on each language change, so their text must outlive
// the page, as string literals do.
FramePage::FramePage(nav::Page page, std::string_view title_key, std::string_view subtitle_key,
                     int max_width, int side, int end, int gap)
    : title_key_(title_key), subtitle_key_(subtitle_key) {
  setObjectName(qs(nav::row(page).element_id));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget;
  inner->setMaximumWidth(max_width);
  column_ = new QVBoxLayout(inner);
  column_->setContentsMargins(side, end, side, end);
  column_->setSpacing(gap);
  head_ = ui::page_head(qtr(title_key_), qtr(subtitle_key_));
  head_row_ = new QHBoxLayout;
  head_row_->setSpacing(12);
  head_row_->addWidget(head_, 1, Qt::AlignTop);
  column_->addLayout(head_row_);
  outer->addWidget(inner);
  // The stretch holds the content at the top. Widgets meant to stand above it must be inserted
  // before this last entry, not appended.
  column_->addStretch(1);
}

QWidget* FramePage::head() const { return head_; }

void FramePage::sync(const app::Desktop& d) {
  if (std::exchange(look_, d.look_revision()) == d.look_revision()) return;
  head_->title()->set_text(qtr(title_key_));
  head_->subtitle()->set_text(qtr(subtitle_key_));
}

std::unique_ptr<Page> make_page(nav::Page page, app::Desktop& d) {
  for (const PageView& v : page_views())
    if (v.page == page) return v.make(d);
  return nullptr;
}

}  // namespace vestral_desktop::views
