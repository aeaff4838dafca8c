// The page bodies of the content area. Each is a persistent widget with sync(Desktop); the content
// area creates a page the first time it is shown and keeps it.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "app/desktop.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vestral_desktop::ui {
class PageHead;
}

namespace vestral_desktop::views {

class Page : public QWidget, public app::View {
 public:
  using QWidget::QWidget;
};

// A centred column with the page heading, for pages whose bodies come with later work.
class FramePage : public Page {
 public:
  FramePage(const char* id, std::string_view title_key, std::string_view subtitle_key,
            int max_width);
  void sync(const app::Desktop& d) override;

 protected:
  QVBoxLayout* column() const { return column_; }

 private:
  std::string_view title_key_;
  std::string_view subtitle_key_;
  ui::PageHead* head_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  bool was_en_ = false;
  bool first_ = true;
};

// The capability workspace frame of pages 0 to 15: its title follows the root capability.
class WorkspacePage : public Page {
 public:
  WorkspacePage();
  void sync(const app::Desktop& d) override;

 private:
  QLabel* back_;
  QLabel* title_;
};

std::unique_ptr<Page> make_page(uint8_t page, app::Desktop& d);

std::unique_ptr<Page> make_capabilities(app::Desktop& d);
std::unique_ptr<Page> make_account(app::Desktop& d);
std::unique_ptr<Page> make_settings(app::Desktop& d);

}  // namespace vestral_desktop::views
