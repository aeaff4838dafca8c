// The pieces the settings tabs are built from: the switch of a switch row (click, Space or Enter
// runs the row's operation once), text buttons, segmented pill groups, titled section cards, and
// the one-line export result row (also used by the speed test's dialog).
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "ui/access.h"
#include "ui/paint.h"
#include "ui/styles.h"

namespace vestral_desktop::views::settings {

// The switch of a switch row: a holder with the id "<id>-key" that takes the keyboard focus
// (with the kit's ring) and runs the operation on Space or Enter, around the painted switch with
// the id itself, which runs it on a click. Either way the operation runs once and the switch only
// shows the state it is given.
// Screen readers hear a check box named by the label of its row (`named_by`) and its state.
class Switch : public QWidget, public ui::access::Control {
 public:
  Switch(const char* id, std::function<void()> on_toggle);
  void set_on(bool on);
  bool on() const { return on_; }
  // The label whose words name the switch, in whatever language it shows.
  void named_by(QLabel* label);
  ui::access::Facts access_facts() const override {
    return {.role = QAccessible::CheckBox, .checkable = true, .checked = on_};
  }
  void access_press() override;
  QString access_name() const override;

 protected:
  void keyPressEvent(QKeyEvent*) override;

 private:
  class Knob;
  std::function<void()> on_toggle_;
  Knob* knob_;
  QPointer<QLabel> label_;
  bool on_ = false;
};

// A text button with an id; the caller connects its click.
QPushButton* text_button(const char* id);
QPushButton* text_button(const QString& id);

// A row: the label taking the free width, then `right`.
QHBoxLayout* labelled_row(QLabel* label, QWidget* right);

// A pill track holding one button per id, in order, each with the shadow it casts when chosen.
struct PillGroup {
  QWidget* track = nullptr;
  std::vector<QPushButton*> pills;
  std::vector<ui::CastShadow*> shadows;
};
PillGroup pill_group(const std::vector<std::string_view>& ids);
// Look of pill `i`, chosen or not (a chosen one casts its shadow), compact (engine and storage
// tabs) or normal (general tab).
void style_pill(const PillGroup& group, size_t i, bool selected, bool compact);
// The look of a fully rounded track (general tab): its corners are half its height, so each end
// is a half circle whatever the pills' font makes that height. Call it after style_pill.
void style_round_track(const PillGroup& group);

// A titled section: the muted title above a card holding `body`.
struct Section {
  QWidget* root = nullptr;
  QLabel* title = nullptr;
  QVBoxLayout* body = nullptr;
};
Section section(const char* id);

}  // namespace vestral_desktop::views::settings
