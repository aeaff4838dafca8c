// The writing page's model line and its per-step block: the model of the current mode with its
// download and change actions, and, while expanded, one row per writing step with its source,
// waiting note, slot note, actions and the step's model picker (groups of sizes, GB/MB/KB meta,
// why a model cannot run here). Drawn inside the capability model bar.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/desktop.h"
#include "data/write_mode.h"
#include "ui/painted_rows.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vestral_desktop::views::write_slots {

// A small clickable text in the accent colour.
QPushButton* link(const QString& id, const QString& label, std::function<void()> on_click);

// The row with the actions appended, separated by a muted "·".
void with_acts(QWidget* row, const std::vector<QWidget*>& actions);

// A download link for the model, or the state text while it cannot be downloaded now.
QWidget* download_action(app::Desktop& d, const QString& id, const std::string& model);

// The picker panel of one slot.
QWidget* slot_picker(app::Desktop& d, const std::string& slot,
                     const std::optional<std::string>& shown, int inset);
// Its rows: a group row keyed "write-slot-group-<slot>-<group>", a model row keyed
// "write-slot-pick-<slot>-<model>"; a click on a row toggles the group or chooses the model.
std::vector<ui::PaintedRow> picker_rows(const app::Desktop& d, const std::string& slot,
                                        const std::optional<std::string>& shown);

class SlotsView : public QWidget {
 public:
  explicit SlotsView(app::Desktop& d);
  // False when nothing is drawn (defaults not loaded, or no slot for the current mode).
  bool sync(const app::Desktop& d);

 private:
  // What the line and the block show, the open picker aside: opening, closing or unfolding a
  // picker leaves the block's widgets as they are and only places the picker.
  struct BlockInputs {
    std::vector<uint64_t> revisions;
    data::write_mode::WriteMode mode{};
    std::map<std::string, std::string> pending;
    std::map<std::string, std::string> notes;
    bool open = false;
    bool operator==(const BlockInputs&) const = default;
  };
  void rebuild(const app::Desktop& d);
  void place_picker(const app::Desktop& d);

  app::Desktop& d_;
  QVBoxLayout* col_;
  std::optional<BlockInputs> block_;
  bool shown_ = false;
  // Each step row's column (where its picker goes) and the model the row shows.
  std::map<std::string, std::pair<QVBoxLayout*, std::optional<std::string>>> step_rows_;
  // The picker last built, kept (hidden when closed) until the block is rebuilt.
  QPointer<QWidget> picker_;
  std::string picker_slot_;
  std::optional<std::string> picker_group_;
  ui::PaintedRows* picker_rows_ = nullptr;
};

}  // namespace vestral_desktop::views::write_slots
