// The models-folder block of the storage settings: where downloaded models live and where that
// comes from, the folder's reveal link, and behind the gear the panel that chooses a new folder or
// the default, confirms the engine's estimate and follows a running move. Reads ModelsDirState;
// its clicks call ModelsDirOps.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vestral_desktop::app {
class Desktop;
}
namespace vestral_desktop::ui {
class GearButton;
class ProgressBar;
}  // namespace vestral_desktop::ui

namespace vestral_desktop::views::models_dir {

class Block : public QWidget {
 public:
  explicit Block(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d);

 private:
  QLabel* title_;
  QLabel* source_;
  QPushButton* open_;
  ui::GearButton* gear_;
  QLabel* line_;  // the message, the idle line or the migrating line
  QLabel* confirm_;
  QLabel* no_space_;
  ui::ProgressBar* bar_;
  QWidget* actions_;
  QPushButton* choose_;
  QPushButton* reset_;
  QPushButton* cancel_;
  QPushButton* go_;
  QPushButton* no_;
  std::string shown_dir_;  // what "md-open" reveals: the folder as last drawn
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace vestral_desktop::views::models_dir
