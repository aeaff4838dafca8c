// The General tab of the settings page: appearance (theme and language pills), system (launch
// at login, the terminal command) and the locations block (data folder, export location).
#pragma once

#include <QWidget>

#include "views/settings/rows.h"

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::ui {
class GearButton;
}

namespace vestral_desktop::fit_text {
class FitText;
}

namespace vestral_desktop::views::settings {

class GeneralTab : public QWidget {
 public:
  explicit GeneralTab(app::Desktop& d);
  void sync(const app::Desktop& d);

 private:
  void build_locations(app::Desktop& d);
  void sync_locations(const app::Desktop& d);

  Section appear_;
  QLabel* theme_label_;
  PillGroup themes_;
  QLabel* lang_label_;
  PillGroup langs_;
  QLabel* prefs_note_;

  Section system_;
  QLabel* autostart_label_;
  Switch* autostart_;
  QLabel* cli_label_;
  QLabel* cli_status_;
  QPushButton* cli_install_;
  QLabel* cli_hint_;
  QWidget* cli_msg_row_;
  QLabel* cli_msg_;
  QPushButton* cli_dismiss_;

  Section locations_;
  QLabel* data_label_;
  QPushButton* data_open_;
  fit_text::FitText* data_path_;
  QLabel* export_label_;
  QLabel* export_source_;
  QPushButton* export_open_;
  ui::GearButton* export_gear_;
  fit_text::FitText* export_path_;
  QWidget* menu_row_;
  QPushButton* export_pick_;
  QPushButton* export_reset_;
  fit_text::FitText* export_error_;
};

}  // namespace vestral_desktop::views::settings
