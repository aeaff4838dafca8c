// The buttons and pick lists the capability pages share: the filled primary button, the outlined
// button (and the use-example, copy and clear buttons built on it), and the row and panel of a
// pick list. Each is a persistent widget with the workspace's named styles; its state is set
// again on every sync.
#pragma once

#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <cstdint>
#include <functional>

#include "app/core/records.h"

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views::capability {

// The call-to-action button; it has no disabled state (callers leave it out instead).
QPushButton* primary_btn(const QString& id, std::function<void()> on_click);

// The outlined button without a label or click (the caller adds them); `set_outline_active`
// restyles it.
QPushButton* outline_btn(const QString& id, bool active);
void set_outline_active(QPushButton* button, bool active);

// "Use example": an outline button that ignores clicks while built disabled.
class FillExampleButton : public QPushButton {
 public:
  FillExampleButton(const QString& id, std::function<void()> fill);
  void sync(bool disabled);

 private:
  bool disabled_ = false;
};

// Copy: shows "Copy", "Copied" or "Copy failed" by the flash of its id, and keeps its width.
class CopyButton : public QPushButton {
 public:
  CopyButton(app::Desktop& d, const QString& id);
  void sync(const app::Desktop& d, std::string text);
  // The same with the text made when the button is clicked: for a text of megabytes, which a
  // redraw should not build.
  void sync_made(const app::Desktop& d, std::function<std::string()> make);

 private:
  std::string text_;
  std::function<std::string()> make_;
};

// The workspace clear of one capability; id "transform-clear-<display key>". A small chip, or,
// where it stands beside Copy (the writing page), the outlined button Copy is. What a click
// clears and when the button waits both come from the capability's clear row.
class ClearButton : public QPushButton {
 public:
  enum class Look : uint8_t { Chip, Outline };
  ClearButton(app::Desktop& d, data::domain::Domain capability, Look look = Look::Chip);
  void sync(const app::Desktop& d);

 private:
  data::domain::Domain capability_;
  Look look_;
};

// An outline button (as `outline_btn`) for a label from outside, which may be longer than any
// window: where its place is narrower than the label, the label is cut with "…" and shown whole
// as the tooltip. Its label is set with `set_cut_label`.
QPushButton* cut_outline_btn(const QString& id, bool active);
void set_cut_label(QPushButton* button, const QString& label);

// One row of a pick list (the caller connects the click) and the scrolling panel of rows. A
// label longer than the row is cut with "…", the whole of it the row's tooltip.
QPushButton* picker_row(const QString& id, const QString& label, bool selected);
void set_picker_row_label(QPushButton* row, const QString& label);
void set_picker_row_selected(QPushButton* row, bool selected);
// Its rows scroll past this height.
inline constexpr int PICKER_PANEL_MAX_HEIGHT = 320;
QScrollArea* picker_panel(const QString& id);

}  // namespace vestral_desktop::views::capability
