// The sign-in card: starts the device-code sign-in, shows the approval link and the user code
// while the engine waits for the browser, offers cancel, and shows the last failure with a way to
// start again. Holds no state of its own; hosted by the account page while signed out.
#pragma once

#include <QWidget>
#include <cstdint>

#include "ui/cards.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views {

class LoginCard : public ui::Card {
 public:
  explicit LoginCard(app::Desktop& d);
  void sync(const app::Desktop& d);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  app::Desktop& d_;
  QWidget* code_block_;
  QLabel* instruction_;
  QLabel* link_;
  QLabel* code_label_;
  QLabel* code_;
  QLabel* waiting_;
  QVBoxLayout* banner_slot_;
  QWidget* banner_ = nullptr;
  QPushButton* start_;
  QPushButton* preparing_;
  QPushButton* cancel_;
  std::string link_target_;
  uint64_t rev_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace vestral_desktop::views
