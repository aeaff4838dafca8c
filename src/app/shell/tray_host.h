// The tray's view of the client: tray::Host implemented over the Desktop state, the main window
// and the engine client. Created by main after the window exists; lives until the application
// object goes.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/core/desktop.h"
#include "tray/host.h"

namespace vestral_desktop::app {

class TrayHost : public tray::Host {
 public:
  TrayHost(Desktop& desktop, QWidget* window);

  tray::Snapshot snapshot() const override;
  bool engine_up() const override;
  tray::UpdatePhase update_phase() const override;
  bool settings_tab_is_about() const override;
  bool has_main_window() const override;
  void show_main_window() override;
  void close_to_tray() override;
  void navigate(std::uint8_t page) override;
  void select_about_tab() override;
  void restart_for_update() override;
  void install_update() override;
  void download_update() override;
  void check_update() override;
  void start_engine() override;
  void stop_engine() override;
  void unload_all_residents() override;
  void poll_engine() override;
  std::optional<std::string> selected_ft_path(std::uint8_t domain) const override;
  std::optional<std::string> selected_imported_path(std::uint8_t domain) const override;
  std::string domain_model(std::uint8_t domain) const override;
  bool open_capability_landing(std::uint8_t domain, const std::string& model) override;
  bool ensure_model_or_prompt(std::uint8_t domain) override;
  std::optional<std::uint8_t> awaiting_model() const override;
  bool download_running() const override;
  void confirm_model_download() override;
  void set_engine_user_stopped(bool stopped) override;
  void stop_engine_when_idle() override;
  void stop_engine_now() override;
  void quit_application() override;

 private:
  QPointer<Desktop> desktop_;
  QPointer<QWidget> window_;
};

}  // namespace vestral_desktop::app
