// The pieces the settings tabs are built from: the switch of a switch row (click, Space or Enter
// runs the row's operation once), text buttons, segmented pill groups, titled section cards, and
// the one-line export result row (also used by the speed test's dialog).
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "ui/styles.h"

namespace vestral_desktop::views::settings {

class Switch : public QWidget {
 public:
  Switch(const char* id, std::function<void()> on_toggle);
  void set_on(bool on);
  bool on() const { return on_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  std::function<void()> on_toggle_;
  bool on_ = false;
};

// A text button with an id; the caller connects its click.
QPushButton* text_button(const char* id);
QPushButton* text_button(const QString& id);

// A row: the label taking the free width, then `right`.
QHBoxLayout* labelled_row(QLabel* label, QWidget* right);

// A pill track holding one button per id, in order.
struct PillGroup {
  QWidget* track = nullptr;
  std::vector<QPushButton*> pills;
};
PillGroup pill_group(const std::vector<std::string_view>& ids);
// Selected look, compact (engine and storage tabs) or normal (general tab).
void style_pill(QPushButton* pill, bool selected, bool compact);

// A titled section: the muted title above a card holding `body`.
struct Section {
  QWidget* root = nullptr;
  QLabel* title = nullptr;
  QVBoxLayout* body = nullptr;
};
Section section(const char* id);

}  // namespace vestral_desktop::views::settings
