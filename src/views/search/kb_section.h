// The knowledge-base section of the search page and the estimate's confirm card: one row per
// knowledge base (kept by id) with its status pill, chunk count and buttons, or the running
// job's progress bar and stop button. Reads KbState; every button calls one KbOps operation.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "ui/row_window.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vestral_desktop::views::search {

class KbRow;

// A small outlined button whose element id is "<name>-<number>".
QPushButton* ghost_btn(const std::string& name, uint64_t number);

class KbSection : public QWidget, public app::View {
 public:
  explicit KbSection(app::Desktop& d);
  void sync(const app::Desktop& d) override;

 private:
  app::Desktop& d_;
  QLabel* title_;
  QPushButton* add_;
  QWidget* error_host_;
  QVBoxLayout* error_layout_;
  std::optional<std::string> error_shown_;
  QLabel* empty_;
  QWidget* list_;
  std::unique_ptr<ui::WindowedRows<KbRow>> rows_;
  struct Shown {
    int64_t id;
    size_t index;  // in the list of knowledge bases at the last sync
  };
  std::vector<Shown> shown_;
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

}  // namespace vestral_desktop::views::search
