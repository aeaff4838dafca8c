// The About tab of the settings page: the program's name and version (a click copies it), the
// self-update row, the diagnostic logs row with its export result, and the links.
#pragma once

#include <QWidget>
#include <string_view>
#include <vector>

#include "views/settings/rows.h"

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views {
class ExportResultRow;
}

namespace vestral_desktop::views::settings {

// The licences page address from the embedded summary: its top-level "url" when that is a text,
// else empty. Exposed for tests.
std::string licenses_url_from(std::string_view summary);

class AboutTab : public QWidget {
 public:
  explicit AboutTab(app::Desktop& d);
  void sync(const app::Desktop& d);

 private:
  // Moves the name, the version and the flash down onto one text baseline.
  void align_name_row();

  Section section_;
  QLabel* name_;
  QVBoxLayout* version_col_;
  QPushButton* version_;
  QLabel* flash_;
  QLabel* tagline_;
  std::vector<QWidget*> rules_;
  QLabel* update_label_;
  QLabel* update_status_;
  QLabel* update_dot_;
  QPushButton* update_button_;
  QLabel* logs_label_;
  QPushButton* logs_open_;
  QPushButton* logs_export_;
  ExportResultRow* export_row_;
  std::vector<QPushButton*> links_;
  std::vector<QLabel*> dots_;
  QLabel* built_by_;
};

}  // namespace vestral_desktop::views::settings
