// The Engine tab of the settings page: the service port, sleep when idle, the memory guard, how
// many models stay resident, the default run device and the experimental host mode.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/model_params/rules.h"
#include "views/settings/rows.h"

namespace vestral_desktop::app {
// A forward declaration is enough here, because this header only names Desktop through references;
// code that calls into it needs app/core/desktop.h.
class Desktop;
}

namespace vestral_desktop::views::settings {

class EngineTab : public QWidget {
 public:
  explicit EngineTab(app::Desktop& d);
  ~EngineTab() override;
  // The settings page calls this only while the tab is current and when the settings, look,
  // residents, experimental or engine revision has moved. A state read here from any other feature
  // would not trigger a repaint by itself.
  void sync(const app::Desktop& d);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  // Held by reference, so the Desktop must outlive the tab.
  app::Desktop& d_;
  Section section_;
  QLabel* port_label_;
  QWidget* port_box_;
  QLabel* port_note_;
  QLabel* config_note_;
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
  // A QPointer turns null when the list widget is destroyed, so test it before each use. The raw
  // pointers in `device_rows_` have no such protection.
  QPointer<QWidget> device_list_;
  std::vector<QPushButton*> device_rows_;
  std::vector<app::model_params::SelectOption> device_options_;
  QLabel* device_hint_;

  QWidget* residency_block_;
  QLabel* residency_label_;
  QLabel* residency_status_;
  PillGroup residency_;
  QLabel* residency_hint_;
  QLabel* residency_host_;

  QWidget* exp_block_;
  QLabel* exp_label_;
  Switch* exp_switch_;
  QLabel* exp_hint_;
  QWidget* exp_warning_;
  QLabel* exp_warning_text_;
  QPushButton* exp_confirm_;
  QPushButton* exp_cancel_;
  QWidget* exp_host_row_;
  QLabel* exp_host_;
  QPushButton* exp_reprobe_;
  QLabel* exp_error_;

  void build_residency(QVBoxLayout* col);
  void build_experimental(QVBoxLayout* col);
  void sync_residency(const app::Desktop& d);
  void sync_experimental(const app::Desktop& d);
  void show_device_list(bool open);
  void place_device_list();
};

}  // namespace vestral_desktop::views::settings
