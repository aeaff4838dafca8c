// The Storage tab of the settings page.
#pragma once

#include <QWidget>
#include <vector>

#include "views/settings/rows.h"

class QLabel;
class QPushButton;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::views::models_dir {
class Block;
}

namespace vestral_desktop::views::settings {

class StorageTab : public QWidget {
 public:
  explicit StorageTab(app::Desktop& d);
  // The class keeps no Desktop member, so the caller passes it in on each call, here as const.
  void sync(const app::Desktop& d);

 private:
  QLabel* title_;
  QLabel* label_;
  QLabel* saving_;
  // Held by value, so this header needs its full definition; the pointer members get by with
  // declarations.
  PillGroup pills_;
  QLabel* error_;
  QLabel* note_;
  QLabel* copy_label_;
  Switch* switch_;
  QLabel* copy_hint_;
  models_dir::Block* models_dir_;
};

}  // namespace vestral_desktop::views::settings
