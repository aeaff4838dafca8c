// The Engine tab of the settings page: the service port, sleep when idle, the memory guard and
// the default run device.
#pragma once

#include <QWidget>

#include "views/settings/rows.h"

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views::settings {

class EngineTab : public QWidget {
 public:
  explicit EngineTab(app::Desktop& d);
  void sync(const app::Desktop& d);

 private:
  app::Desktop& d_;
  Section section_;
  QLabel* port_label_;
  QWidget* port_box_;
  QLabel* port_note_;
  QLabel* idle_label_;
  Switch* idle_;
  QLabel* guard_label_;
  QLabel* guard_status_;
  PillGroup guard_;
  QLabel* guard_custom_;
  QLabel* guard_hint_;
  QWidget* device_block_;
  QLabel* device_label_;
  QPushButton* device_button_;
  QWidget* device_list_;
  std::vector<QPushButton*> device_rows_;
  std::vector<std::string> device_values_;
  QLabel* device_hint_;
};

}  // namespace vestral_desktop::views::settings
