// The knowledge-base section of the search page and the estimate's confirm card: one row per
// knowledge base with its status pill, chunk count and buttons, or the running job's progress bar
// and stop button. The rows are painted by one widget, so thousands of knowledge bases cost what a
// screenful does. Reads KbState; every button calls one KbOps operation.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/desktop.h"
#include "app/kb/state.h"
#include "ui/text_blocks.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vestral_desktop::views::kb {

// A small outlined button whose element id is "<name>-<number>".
QPushButton* ghost_btn(const std::string& name, uint64_t number);

class KbSection : public QWidget, public app::View {
 public:
  explicit KbSection(app::Desktop& d);
  void sync(const app::Desktop& d) override;

  // What the rows show: the list as it was read, the rows (indices of each id's first entry) and
  // the running job's fields. Rows are built from it as they come into view.
  struct Shown {
    std::vector<data::kb::KbEntry> kbs;
    std::vector<size_t> rows;
    std::optional<int64_t> indexing;
    bool cancelling = false;
    std::optional<data::kb::KbIndexProgress> progress;
    int64_t chunks = 0;
  };

 private:
  void sync_rows(const app::KbState& s, bool restyled);
  void clicked(const std::string& id);

  app::Desktop& d_;
  QLabel* title_;
  QPushButton* add_;
  QWidget* error_host_;
  QVBoxLayout* error_layout_;
  std::optional<std::string> error_shown_;
  QLabel* empty_;
  ui::TextBlocks* rows_;  // "kb-rows": its targets are the buttons "kb-open-<id>" and the like
  QScrollArea* scroll_;
  bool reader_at_end_ = false;  // the reader scrolled the list down to its last row
  std::shared_ptr<Shown> shown_;
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

// The card that asks before a large or flagged index run.
class ConfirmBanner : public QWidget, public app::View {
 public:
  explicit ConfirmBanner(app::Desktop& d);
  void sync(const app::Desktop& d) override;

 private:
  QLabel* bind_;
  QLabel* body_;
  QPushButton* go_;
  QPushButton* cancel_;
};

}  // namespace vestral_desktop::views::kb
