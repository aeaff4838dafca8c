// The page bodies of the content area. Each is a persistent widget with sync(Desktop); the content
// area creates a page from the page table when it is shown and keeps it while it is in recent use.
#pragma once

#include <QWidget>
#include <memory>
#include <span>
#include <string_view>

#include "app/core/desktop.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace vestral_desktop::ui {
class PageHead;
}

namespace vestral_desktop::views {

class Page : public QWidget, public app::View {
 public:
  using QWidget::QWidget;
};

// A centred column with the page heading; the heading follows the language. `max_width` is the
// column's whole width with its own room at the sides (`side`) and above and below (`end`), so
// the content inside is at most `max_width` less both sides; `gap` lies between its children.
class FramePage : public Page {
 public:
  FramePage(nav::Page page, std::string_view title_key, std::string_view subtitle_key,
            int max_width, int side = 32, int end = 28, int gap = 24);
  void sync(const app::Desktop& d) override;

 protected:
  QVBoxLayout* column() const { return column_; }
  // The row of the heading, for actions drawn right of it.
  QHBoxLayout* head_row() const { return head_row_; }
  // The heading itself, for pages whose inner steps carry their own header.
  QWidget* head() const;

 private:
  std::string_view title_key_;
  std::string_view subtitle_key_;
  ui::PageHead* head_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QHBoxLayout* head_row_ = nullptr;
  uint64_t look_ = ~uint64_t(0);
};

// One row of the page table: the page and how its widget is made. Every page the content area
// can show has a row; capability pages that fold onto a workspace share its widget.
struct PageView {
  nav::Page page;
  std::unique_ptr<Page> (*make)(app::Desktop& d);
};
std::span<const PageView> page_views();

// The widget for a (folded) page, or null when the table has no row for it.
std::unique_ptr<Page> make_page(nav::Page page, app::Desktop& d);

}  // namespace vestral_desktop::views
