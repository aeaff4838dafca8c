// The "Models in memory" card of the engine page: one keyed row per resident with its unload
// button, the note of the last unload and the unload-all button. Shown while the engine is up and
// reports a resident list that is not empty, or while an unload note lasts.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/core/desktop.h"
#include "ui/keyed_rows.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vestral_desktop::views::engine {

class ResidentRow;

class ResidentsCard : public QWidget {
 public:
  explicit ResidentsCard(app::Desktop& d);
  ~ResidentsCard() override;
  void sync(const app::Desktop& d);

 private:
  app::Desktop& d_;
  QLabel* title_;
  QVBoxLayout* rows_layout_;
  std::unique_ptr<ui::KeyedRows<ResidentRow>> rows_;
  QVBoxLayout* notes_;
  std::vector<QLabel*> note_labels_;
  QWidget* footer_;
  QPushButton* all_;
  uint64_t engine_rev_ = ~uint64_t(0), res_rev_ = ~uint64_t(0), look_ = ~uint64_t(0);
};

}  // namespace vestral_desktop::views::engine
