// The digest panel under the chat knowledge-base picker: the per-document digests of every target
// knowledge base as last listed for a chat model, with their counts, at most 200 rows per
// knowledge base and a line that tells how to list the rest, the stale line after a change of the
// chat model, and the close chip. A library of many knowledge bases is laid out a page of blocks
// at a time, with a pager below the box.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <string>

#include "app/core/desktop.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vestral_desktop::views::models {
class Pager;
}

namespace vestral_desktop::views::convo::kb {

// The chip that closes the viewer ("chat-kb-view-close").
QPushButton* close_chip(app::Desktop& d);
// The heading line of one knowledge base's block.
QLabel* title(const QString& text);

class DigestPanel : public QWidget {
 public:
  explicit DigestPanel(app::Desktop& d);
  // Rebuilds only when the listing, the knowledge-base names, the choice, the chat model or the
  // look changed.
  void sync(const app::Desktop& d);

  // Knowledge-base blocks laid out at once; the rest wait on the pager's other pages.
  static constexpr size_t BLOCKS_PER_PAGE = 20;

 private:
  app::Desktop& d_;
  std::string key_;
  QWidget* loading_ = nullptr;
  QScrollArea* box_ = nullptr;  // "chat-kb-view"
  QVBoxLayout* col_ = nullptr;
  QVBoxLayout* loading_row_ = nullptr;
  models::Pager* pager_ = nullptr;  // "chat-kb-pages-…"
  uint64_t page_ = 0;
  uint64_t page_seq_ = 0;  // the listing `page_` belongs to
};

}  // namespace vestral_desktop::views::convo::kb
