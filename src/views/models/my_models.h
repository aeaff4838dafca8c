// The "mine" side of the models page: every model on this machine in three tabs (in use,
// downloaded, custom) with their counts, five rows a page with the pager, the downloaded tab's
// disk total and the empty state that sends the user to the discover side. Rows are keyed, so a
// row keeps its widgets while its model stays on the page.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "ui/keyed_rows.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views::models {

class MineRow;
class Pager;
struct ModelsContext;

class MyModels : public QWidget {
 public:
  explicit MyModels(app::Desktop& d, QWidget* parent = nullptr);
  ~MyModels() override;
  void sync(const ModelsContext& ctx);

  // Rows made since the start (tests check that a render reuses them).
  uint64_t rows_made() const { return rows_made_; }

 private:
  app::Desktop& d_;
  QLabel* fault_;  // why the list shown is not the engine's latest
  QWidget* list_;
  QWidget* tab_bar_;
  std::array<QPushButton*, 3> tabs_{};
  QLabel* empty_tab_;
  QVBoxLayout* rows_box_;
  std::unique_ptr<ui::KeyedRows<MineRow>> rows_;
  QLabel* total_;
  Pager* pager_;
  QWidget* empty_;
  QLabel* empty_title_;
  QLabel* empty_hint_;
  QPushButton* empty_cta_;
  uint64_t rows_made_ = 0;
};

}  // namespace vestral_desktop::views::models
