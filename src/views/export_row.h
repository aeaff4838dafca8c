// The one-line outcome of an export: "Exported to <path>" with a reveal button, or the failure
// with a warning sign; and a dismiss button. The caller decides what dismissing clears; reveal
// asks the engine to show the file in the file manager.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/logs/state.h"

class QLabel;
class QPushButton;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views {

class ExportResultRow : public QWidget {
 public:
  // Ids: "reveal-export-<id>" and "dismiss-export-<id>".
  ExportResultRow(app::Desktop& d, const std::string& id, std::function<void()> on_dismiss);
  // Hidden without an outcome.
  void sync(const std::optional<app::ExportOutcome>& outcome);

 private:
  app::Desktop& d_;
  QLabel* message_;
  QPushButton* reveal_;
  QPushButton* dismiss_;
  std::optional<app::ExportOutcome> shown_;
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace vestral_desktop::views
