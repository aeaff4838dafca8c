// The line under a capability page's title that names the model serving the page's feature with
// its state (loading, loaded, downloaded, or not downloaded with a download action), the way to
// another model in the library, and the on-device pill. On the writing page the line of the
// current mode's writing slot stands in its place once the engine defaults are known.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/capability/rules.h"
#include "app/core/records.h"

class QLabel;
class QPushButton;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::fit_text {
class FitText;
}

namespace vestral_desktop::views::write_slots {
class SlotsView;
}

namespace vestral_desktop::views::capability {

app::capability::BarPicture bar_picture(const app::Desktop& d, data::domain::Domain cap);

class ModelBar : public QWidget {
 public:
  explicit ModelBar(app::Desktop& d);
  void sync(const app::Desktop& d, data::domain::Domain cap);

 private:
  void sync_slot(const app::Desktop& d, const app::capability::BarPicture& b);
  void sync_download(const app::Desktop& d, const std::optional<std::string>& model);

  app::Desktop& d_;
  data::domain::Domain cap_ = data::domain::Domain::translate;
  QLabel* label_;
  fit_text::FitText* name_;
  QLabel* state_;
  QLabel* not_downloaded_;
  // The download action of a missing model, rebuilt only when what it shows changes.
  QWidget* download_host_;
  QWidget* download_ = nullptr;
  std::vector<uint64_t> download_stamp_;
  QPushButton* change_;
  // Vision and the science tab: the link that opens the slot's picker, the slot's note and the
  // picker itself, rebuilt only when what it lists changes.
  QPushButton* slot_link_;
  std::string slot_;
  QLabel* slot_note_;
  QWidget* picker_host_;
  QWidget* picker_ = nullptr;
  std::vector<uint64_t> picker_stamp_;
  QLabel* on_device_;
  QWidget* row_host_;
  // The writing page shows its slot line (and per-step block) in place of the plain row.
  write_slots::SlotsView* write_slots_;
};

}  // namespace vestral_desktop::views::capability
